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

std::string describe(const QRect& rect) {
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " at " +
           std::to_string(rect.x()) + "," + std::to_string(rect.y());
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
            << "frame " << describe(window.frameGeometry()) << " on a work area of " << describe(area);
        EXPECT_GE(window.frameGeometry().top(), area.top()) << "the title bar can be taken hold of";
        EXPECT_LT(window.height(), 560) << "the content leaves the frame its room";
    }
}

// The place the window is closed at is its frame's, and it opens there again at the same size,
// whatever frame the window manager draws: a window reopened day after day does not creep.
TEST(QtPreferencesWindowOnX11, TheWindowOpensWhereAndAsLargeAsItWasLeft) {
    testsupport::Rig rig("x-session.sh", {"--screen", "1024x768x24"});
    ORVANTA_REQUIRE_RIG(rig);
    qttest::XcbArguments arguments(rig.value("DISPLAY"));
    QApplication application(arguments.argc, arguments.argv);

    QRect left(120, 90, 700, 520);
    for (int opening = 0; opening < 2; ++opening) {
        QtPreferencesWindow window;
        window.place(WindowFrame{left.x(), left.y(), left.width(), left.height()});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() != window.geometry(); }, 10000))
            << "the window manager framed the window";
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() == left; }, 10000))
            << "opening " << opening << ": frame " << describe(window.frameGeometry()) << ", left as "
            << describe(left);
        left = window.frameGeometry();
    }
}

}  // namespace
