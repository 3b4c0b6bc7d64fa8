#pragma once

#include <QTest>

#include <functional>

#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"

namespace qttest {

// Shows `window` and waits, with `settle` turning the main loop and the GUI, until the desktop
// shows it; false when it did not within ten seconds.
inline bool showPreferencesWindow(orvanta::PreferencesWindowController& window,
                                  orvanta::QtApplicationShell& shell, const std::function<void()>& settle) {
    window.showWindow();
    return QTest::qWaitFor(
        [&] {
            settle();
            return shell.preferencesWindow() && shell.preferencesWindow()->isVisible();
        },
        10000);
}

// The same for the pairing window, once it is on the screen.
inline bool showPairingWindow(orvanta::PairingWindowController& window, orvanta::QtApplicationShell& shell,
                              const std::function<void()>& settle) {
    window.showWindow();
    return QTest::qWaitFor(
        [&] {
            settle();
            return shell.pairingWindow() && shell.pairingWindow()->isOnScreen();
        },
        10000);
}

}  // namespace qttest
