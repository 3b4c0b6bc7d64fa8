// The status item in a real tray: Xvfb with trayer as the tray host. The icon docks, a right click
// opens its menu, a chosen row reaches the main loop, and a left click opens the same menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtStatusMenu.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"
#include "XcbArguments.hpp"

namespace {

using namespace orvanta;

StatusMenuRow row(std::string title, StatusMenuAction action, bool enabled = true) {
    return StatusMenuRow{.title = std::move(title), .action = action, .enabled = enabled};
}

// The centre of this program's icon docked in the tray: its one small visible window, with its
// place on the screen as the X server gives it.
std::optional<QPoint> dockedIconCentre(const std::string& display) {
    const auto command = "DISPLAY=" + display + " xdotool search --onlyvisible --class '^" +
                         QCoreApplication::applicationName().toStdString() +
                         "$' getwindowgeometry --shell %@ 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return std::nullopt;
    int x = 0, y = 0, width = 0, value = 0;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get())) {
        if (std::sscanf(line, "X=%d", &value) == 1) x = value;
        if (std::sscanf(line, "Y=%d", &value) == 1) y = value;
        if (std::sscanf(line, "WIDTH=%d", &value) == 1) width = value;
        if (std::sscanf(line, "HEIGHT=%d", &value) == 1 && width > 0 && width <= 64 && value <= 64)
            return QPoint(x + width / 2, y + value / 2);
    }
    return std::nullopt;
}

TEST(QtStatusMenuOnX11, TheTrayIconOpensItsMenuWithEitherButtonAndItsRowsAct) {
    testsupport::Rig rig("x-session.sh", {"--tray"});
    ORVANTA_REQUIRE_RIG(rig);
    qttest::XcbArguments arguments(rig.value("DISPLAY"));
    const auto& display = arguments.display;
    QApplication application(arguments.argc, arguments.argv);
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

    testsupport::VirtualLoop v;
    QtApplicationShell shell{v.loop, true};
    std::vector<StatusMenuAction> chosen;
    int opened = 0;
    StatusMenuSnapshot snapshot;
    snapshot.toolTip = "Orvanta";
    snapshot.rows = {row("No phone connected", StatusMenuAction::none, false),
                     StatusMenuRow{.kind = StatusMenuRow::Kind::separator},
                     row("Settings", StatusMenuAction::showSettings), row("Quit", StatusMenuAction::quitApp)};
    shell.showStatusMenu(snapshot, ApplicationShell::StatusMenuIntents{
                                       .chosen = [&](StatusMenuAction action) { chosen.push_back(action); },
                                       .willOpen = [&] { ++opened; },
                                   });
    const auto settle = [&] {
        v.poll();
        QCoreApplication::processEvents();
    };
    const auto xdotool = [&](const std::string& arguments) {
        const auto command = "DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    QtStatusMenu* status = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            status = shell.statusMenu();
            return status && status->trayIcon() && status->trayIcon()->isVisible() &&
                   status->trayIcon()->geometry().width() > 0;
        },
        10000))
        << "the icon docks into the tray";
    // Qt gives the icon's place within the tray; the X server knows where that is on the screen.
    std::optional<QPoint> docked;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settle(), (docked = dockedIconCentre(display)).has_value(); }, 10000));
    const auto icon = *docked;
    const auto clickIcon = [&](int button) {
        return xdotool("mousemove " + std::to_string(icon.x()) + " " + std::to_string(icon.y()) + " click " +
                       std::to_string(button));
    };
    const auto menuOpen = [&] {
        settle();
        return status->menu()->isVisible();
    };

    ASSERT_TRUE(clickIcon(3));
    ASSERT_TRUE(QTest::qWaitFor(menuOpen, 10000)) << "a right click opens the menu";
    EXPECT_TRUE(QTest::qWaitFor([&] { return settle(), opened >= 1; }, 5000));
    auto* settings = status->action("Settings");
    ASSERT_NE(settings, nullptr);
    const auto target = status->menu()->mapToGlobal(status->menu()->actionGeometry(settings).center());
    ASSERT_TRUE(
        xdotool("mousemove " + std::to_string(target.x()) + " " + std::to_string(target.y()) + " click 1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return settle(), !chosen.empty(); }, 10000));
    EXPECT_EQ(chosen, std::vector<StatusMenuAction>{StatusMenuAction::showSettings});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menuOpen(); }, 5000));

    ASSERT_TRUE(clickIcon(1));
    EXPECT_TRUE(QTest::qWaitFor(menuOpen, 10000)) << "a left click opens the same menu";
    xdotool("key Escape");
    shell.quit(0);
    settle();
}

}  // namespace
