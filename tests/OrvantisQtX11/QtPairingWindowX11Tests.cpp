// The pairing window on a real X server: whatever happens to its X window, the tray can open it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>

#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"
#include "XWindowKiller.hpp"
#include "XcbArguments.hpp"

// Fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

using namespace orvanta;

TEST(QtPairingWindowOnX11, AWindowDestroyedFromOutsideOpensAgain) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::XcbArguments arguments(rig.value("DISPLAY"));
    const auto& display = arguments.display;
    QApplication application(arguments.argc, arguments.argv);

    testsupport::VirtualLoop v;
    QtApplicationShell shell{v.loop, true};
    PairingWindowController controller{v.loop, shell, nullptr};
    const auto settle = [&] {
        v.poll();
        QCoreApplication::processEvents();
    };
    const auto onScreen = [&] {
        settle();
        return shell.pairingWindow() && shell.pairingWindow()->isOnScreen();
    };

    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitFor(onScreen, 10000));
    const auto id = shell.pairingWindow()->windowHandle()->winId();

    // Another client destroys the window, as a window killer or a crashed manager would.
    ASSERT_TRUE(destroyWindowFromOutside(display, id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onScreen(); }, 10000));

    controller.showWindow();  // the tray's menu item
    EXPECT_TRUE(QTest::qWaitFor(onScreen, 10000)) << "the window is made anew";
    EXPECT_NE(shell.pairingWindow()->windowHandle()->winId(), id);
    shell.quit(0);
    settle();
}

}  // namespace
