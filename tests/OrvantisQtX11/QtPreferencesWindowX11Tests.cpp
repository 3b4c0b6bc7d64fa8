// The settings window under a real window manager, whose frame exists only once the window shows:
// on a screen smaller than the window's wish, the whole frame, title bar first, stays on the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Support/Rig.hpp"
#include "XcbArguments.hpp"

namespace {

using namespace orvanta;

std::string describe(const QRect& frame, const QRect& area) {
    return "frame " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " +
           std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " on a work area of " +
           std::to_string(area.width()) + "x" + std::to_string(area.height());
}

TEST(QtPreferencesWindowOnX11, TheFramedWindowFitsAScreenSmallerThanItsWish) {
    testsupport::Rig rig("x-session.sh", {"--screen", "800x560x24"});
    ORVANTA_REQUIRE_RIG(rig);
    qttest::XcbArguments arguments(rig.value("DISPLAY"));
    QApplication application(arguments.argc, arguments.argv);

    // Centred, and at a place the user left it in the screen's top left corner.
    for (const std::optional<WindowFrame> frame :
         {std::optional<WindowFrame>{}, std::optional{WindowFrame{0, 0, 820, 600}}}) {
        QtPreferencesWindow window;
        window.place(frame);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() != window.geometry(); }, 10000))
            << "the window manager framed the window";
        const QRect area = window.screen()->availableGeometry();
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window.frameGeometry()); }, 10000))
            << describe(window.frameGeometry(), area);
        EXPECT_GE(window.frameGeometry().top(), area.top()) << "the title bar can be taken hold of";
        EXPECT_LT(window.height(), 560) << "the content leaves the frame its room";
    }
}

}  // namespace
