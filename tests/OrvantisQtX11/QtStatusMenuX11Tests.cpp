// The status item in a real tray: Xvfb with trayer as the tray host. The icon docks, a right click
// opens its menu, a chosen row reaches the main loop, and a left click opens the same menu. The
// open menu as a screen reader finds it on the accessibility bus: an on/off row says it can be
// checked and whether it is.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "AccessibleTreeReader.hpp"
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

TEST(QtStatusMenuOnAtspi, AnOnOffRowIsReadAsCheckableWithItsStateAndAPlainRowIsNot) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    testsupport::VirtualLoop v;
    QtApplicationShell shell{v.loop, true};
    const auto settle = [&] {
        v.poll();
        QCoreApplication::processEvents();
    };
    StatusMenuSnapshot snapshot;
    snapshot.toolTip = "Orvanta";
    auto on = row("Keep Awake", StatusMenuAction::none);
    on.check = StatusMenuCheck::on;
    auto off = row("Bluetooth Unlock", StatusMenuAction::none);
    off.check = StatusMenuCheck::off;
    snapshot.rows = {on, off, StatusMenuRow{.kind = StatusMenuRow::Kind::separator},
                     row("Settings", StatusMenuAction::showSettings)};
    shell.showStatusMenu(snapshot, {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shell.statusMenu() != nullptr;
        },
        10000));
    auto* menu = shell.statusMenu()->menu();
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return menu->isVisible();
        },
        10000));
    // A screen reader meets a popup menu's rows as the keyboard walks them.
    const auto lines = qttest::readFocusedAccessibles(settle, [&] {
        // Twice round: the first row can be focused before the reader hears of the menu.
        for (auto* action : menu->actions() + menu->actions()) {
            if (action->isSeparator()) continue;
            menu->setActiveAction(action);
            for (int round = 0; round < 20; ++round) {
                settle();
                QTest::qWait(10);
            }
        }
    });
    const auto item = [&](const std::string& name) -> qttest::AccessibleLine {
        for (const auto& line : lines)
            if (line.name == name &&
                (line.role.find("menu item") != std::string::npos || line.role == "check box"))
                return line;
        std::string read;
        for (const auto& line : lines)
            read += "\n  " + line.role + " \"" + line.name + "\" [" + line.states + "]";
        ADD_FAILURE() << "no menu row \"" << name << "\" on the bus, which reads:" << read;
        return {};
    };
    struct Expected {
        const char* name;
        bool checkable;
        bool checked;
    };
    for (const auto& [name, checkable, checked] :
         {Expected{"Keep Awake", true, true}, Expected{"Bluetooth Unlock", true, false},
          Expected{"Settings", false, false}}) {
        const auto line = item(name);
        // A reader says "not checked" of a row whose role or state says it can be checked.
        EXPECT_EQ(line.role == "check menu item" || line.role == "check box" || line.hasState("checkable"),
                  checkable)
            << name << ": " << line.role << " [" << line.states << "]";
        EXPECT_EQ(line.hasState("checked"), checked)
            << name << ": " << line.role << " [" << line.states << "]";
    }
    menu->hide();
    shell.quit(0);
    settle();
}

}  // namespace
