// The General page as a screen reader hears it while the desktop's consent dialog is answered: on
// a real X server with the accessibility bus, the input row's words and the Authorize button follow
// each answer in the open window, without reopening it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>

#include "AccessibleTreeReader.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "ShownPreferencesWindow.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;
using platform::RemoteInputConsent;

// Publishes one consent state after another to a settings window that stays open, and after each
// reads the accessibility tree for the row's label and the Authorize button. The consent value is
// the only service given to the window, and the loop's clock is moved by hand.
TEST(QtPreferencesWindowOnAtspi, TheInputRowIsReadAsTheDesktopsDialogIsAnswered) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    testsupport::VirtualLoop v;
    // Declared before the window, which keeps a pointer to it, and so destroyed after it.
    base::Published<std::optional<RemoteInputConsent>> consent{RemoteInputConsent::notAsked};
    QtApplicationShell shell{v.loop, true};
    PreferencesWindowController window(
        preferencesTabGeneral,
        PreferencesWindowCollaborators{
            .clock = v.clock, .shell = shell, .services = {.remoteInputConsent = &consent}});
    const auto settle = [&] {
        v.poll();
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(qttest::showPreferencesWindow(window, shell, settle));
    // Moves the clock past the view model's delay after showing, before the first state is set.
    v.advance(PreferencesViewModel::pollAfterShow + 1);

    const InterfaceTexts texts;
    // The first state equals the initial one, so the first pass reads the window as it opened.
    for (const auto state : {RemoteInputConsent::notAsked, RemoteInputConsent::asking,
                             RemoteInputConsent::allowed, RemoteInputConsent::ended}) {
        const std::string name(platform::remoteInputConsentName(state));
        SCOPED_TRACE(name);
        const bool allowed = state == RemoteInputConsent::allowed;
        consent = state;
        settle();
        QTest::qWait(200);
        const auto lines = qttest::readAccessibleTree(settle);
        // The allowed state has a text of its own; for the others, the key ends in the state's
        // name.
        const auto detail =
            texts(allowed ? "prefs.permissions.granted" : "prefs.permissions.remoteInput." + name);
        EXPECT_TRUE(std::ranges::any_of(
            lines,
            [&](const qttest::AccessibleLine& line) { return line.role == "label" && line.name == detail; }))
            << "no label reads \"" << detail << '"';
        // Checked both ways: the button must be gone when input is allowed and present in the
        // other three states, including after consent has ended.
        EXPECT_EQ(qttest::findAccessible(lines, "push button", texts("common.authorize")).has_value(),
                  !allowed);
    }
    window.teardown(std::nullopt);
    shell.quit(0);
    settle();
}

}  // namespace
