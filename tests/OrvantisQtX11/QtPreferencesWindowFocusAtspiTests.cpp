// The settings window worked from the keyboard and by a screen reader on a real X server with the
// accessibility bus: the focus stays on the control the user worked (a switch, a sidebar entry,
// the language menu, the folder button once its dialog closes), and the sidebar reads as a list of
// page tabs, one selected, whose action opens the page.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include "AccessibleTreeReader.hpp"
#include "KeyboardPresses.hpp"
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Orvantis/Localization/StringCatalog.hpp"
#include "Orvantis/UI/EveryPageServices.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtFolderPanel.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "ShownPreferencesWindow.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;

// The settings window with the services its General page changes, on the rig's display.
struct FocusedWindowFixture {
    explicit FocusedWindowFixture(testsupport::Rig& rig) : application(rig) {
        services.startAll(settle);
        access.setChooser(YoukuPlaybackAccess::Chooser{
            .panel =
                makeQtFolderPanel(v.loop, QtFolderPanelTexts{.title = [] { return std::string("Folder"); },
                                                             .message = {},
                                                             .prompt = {}}),
            .toMain = [this](std::function<void()> job) { v.loop.post(std::move(job)); },
        });
    }
    ~FocusedWindowFixture() {
        window.teardown(std::nullopt);
        shell.quit(0);
        settle();
        services.service.stop();
        settle();
    }

    QtPreferencesWindow& shown() { return *shell.preferencesWindow(); }
    bool open() {
        if (!qttest::showPreferencesWindow(window, shell, settle)) return false;
        shown().activateWindow();
        return QTest::qWaitFor(
            [&] {
                settle();
                return QApplication::activeWindow() == &shown();
            },
            10000);
    }
    // Tab, as the user presses it, until the control named `name` has the focus.
    bool tabTo(const QString& name) {
        for (int press = 0; press < 80; ++press) {
            auto* focused = QApplication::focusWidget();
            if (focused && focused->objectName() == name) return true;
            qttest::pressKey(focused ? focused : &shown(), Qt::Key_Tab);
            settle();
        }
        return false;
    }
    void press(Qt::Key key) {
        auto* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        qttest::pressKey(focused, key);
        for (int round = 0; round < 20; ++round) settle();
        QTest::qWait(100);
        settle();
    }
    // What the screen reader finds focused, as role and name.
    std::vector<std::string> focusedOnTheBus() {
        std::vector<std::string> focused;
        for (const auto& line : qttest::readAccessibleTree(settle))
            if (line.hasState("focused")) focused.push_back(line.role + " \"" + line.name + "\"");
        return focused;
    }
    std::string accessible(const QWidget* widget, const char* role) {
        return std::string(role) + " \"" +
               QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget))
                   ->text(QAccessible::Name)
                   .toStdString() +
               '"';
    }

    qttest::AccessibleApplication application;
    uitest::EveryPageServices services;
    testsupport::VirtualLoop& v = services.v;
    std::function<void()> settle = [this] {
        v.poll();
        QCoreApplication::processEvents();
    };
    std::shared_ptr<platform::UserDefaults> languageDefaults = platform::UserDefaults::memory();
    LocalizationManager localization{languageDefaults, StringCatalog::builtIn(),
                                     [] { return std::vector<std::string>{"en"}; },
                                     [] { return std::string("en_US"); }};
    testsupport::TemporaryDirectory settingsFolder;
    YoukuPlaybackAccess access{platform::UserDefaults::file(settingsFolder.path())};
    QtApplicationShell shell{v.loop, true};
    PreferencesWindowController window{preferencesTabGeneral,
                                       PreferencesWindowCollaborators{
                                           .clock = v.clock,
                                           .shell = shell,
                                           .localization = &localization,
                                           .services = {.configuration = services.configuration.get()},
                                           .youku = &access,
                                           .bluetooth = &services.bluetooth,
                                           .bluetoothDevices = &services.bluetooth,
                                           .keepAwake = &services.keepAwake,
                                       }};
};

// Each change redraws the page (and a language change the sidebar too); the control the user
// worked keeps the focus through it, so a second Space works it again and Tab goes on from there.
TEST(QtPreferencesWindowFocusOnAtspi, TheFocusStaysOnTheControlTheUserWorked) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    FocusedWindowFixture f(rig);
    ASSERT_TRUE(f.open());

    {
        SCOPED_TRACE("Space on a switch");
        ASSERT_TRUE(f.tabTo("autoStartSwitch"));
        const bool wasOn = f.shown().drawn()->general.autoStart;
        f.press(Qt::Key_Space);
        ASSERT_NE(f.shown().drawn()->general.autoStart, wasOn) << "nothing changed";
        auto* control = f.shown().currentPage()->findChild<QWidget*>("autoStartSwitch");
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(f.focusedOnTheBus(), std::vector<std::string>{f.accessible(control, "check box")});
        f.press(Qt::Key_Space);  // and again, from where the focus stayed
        EXPECT_EQ(f.shown().drawn()->general.autoStart, wasOn);
        // Turning remote control off redraws the page as well; turning it back on would ask for
        // the desktop's access, which this desktop does not report.
        ASSERT_TRUE(f.tabTo("remoteControlSwitch"));
        ASSERT_TRUE(f.services.configuration->configuration.get().remoteControlEnabled);
        f.press(Qt::Key_Space);
        ASSERT_FALSE(f.services.configuration->configuration.get().remoteControlEnabled);
        control = f.shown().currentPage()->findChild<QWidget*>("remoteControlSwitch");
        EXPECT_EQ(f.focusedOnTheBus(), std::vector<std::string>{f.accessible(control, "check box")});
    }
    {
        SCOPED_TRACE("Space on a sidebar entry");
        const auto entry = QString("sidebar-%1").arg(preferencesTabKeepAwake);
        ASSERT_TRUE(f.tabTo(entry));
        f.press(Qt::Key_Space);
        ASSERT_EQ(f.shown().drawn()->tab, preferencesTabKeepAwake);
        auto* control = f.shown().findChild<QWidget*>(entry);
        EXPECT_EQ(f.focusedOnTheBus(), std::vector<std::string>{f.accessible(control, "page tab")});
        const auto general = QString("sidebar-%1").arg(preferencesTabGeneral);
        ASSERT_TRUE(f.tabTo(general));
        f.press(Qt::Key_Space);
        ASSERT_EQ(f.shown().drawn()->tab, preferencesTabGeneral);
    }
    {
        SCOPED_TRACE("a language chosen");
        ASSERT_TRUE(f.tabTo("languagePicker"));
        const auto before = f.localization.selectedLanguage();
        f.press(Qt::Key_Down);  // the next language in the menu
        ASSERT_NE(f.localization.selectedLanguage(), before) << "no other language was chosen";
        auto* picker = f.shown().currentPage()->findChild<QComboBox*>("languagePicker");
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(f.focusedOnTheBus(), std::vector<std::string>{f.accessible(picker, "combo box")});
        f.press(Qt::Key_Up);
        EXPECT_EQ(f.localization.selectedLanguage(), before);
    }
}

// The folder button opens the folder dialog and is disabled while it is up; once the dialog
// closes, the focus is back on the button, not on the page's first control.
TEST(QtPreferencesWindowFocusOnAtspi, TheFocusReturnsToChooseFolderWhenItsDialogCloses) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    FocusedWindowFixture f(rig);
    ASSERT_TRUE(f.open());

    // In a right-to-left language as well, where the page's first control is another.
    for (const auto language : {AppLanguage::en, AppLanguage::ar}) {
        SCOPED_TRACE(std::string(code(language)));
        f.localization.setSelectedLanguage(language);
        f.settle();
        ASSERT_TRUE(f.tabTo("youkuChoose"));
        // The dialog runs its own loop until it closes: the user's answer comes from within it, once
        // the window behind has been drawn with the button disabled.
        bool disabledMeanwhile = false;
        int ticks = 0;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            f.v.poll();
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            auto* choose = f.shown().currentPage()->findChild<QWidget*>("youkuChoose");
            if (choose && !choose->isEnabled()) disabledMeanwhile = true;
            if (++ticks == 10) dialog->reject();
        });
        user.start(50);
        f.press(Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                f.settle();
                auto* choose = f.shown().currentPage()->findChild<QWidget*>("youkuChoose");
                return ticks >= 10 && QApplication::activeWindow() == &f.shown() && choose &&
                       choose->isEnabled();
            },
            10000))
            << "the folder dialog did not open and close";
        user.stop();
        EXPECT_TRUE(disabledMeanwhile) << "the button stayed enabled while its dialog was up";
        QTest::qWait(200);
        f.settle();
        auto* choose = f.shown().currentPage()->findChild<QWidget*>("youkuChoose");
        EXPECT_EQ(f.focusedOnTheBus(), std::vector<std::string>{f.accessible(choose, "push button")});
    }
}

// The sidebar is a tab list: a reader hears page tabs, the open page's selected, none a check box;
// a tab's action opens its page, and nothing else.
TEST(QtPreferencesWindowFocusOnAtspi, TheSidebarIsAListOfPageTabsWhoseActionOpensThePage) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    FocusedWindowFixture f(rig);
    ASSERT_TRUE(qttest::showPreferencesWindow(f.window, f.shell, f.settle));

    const auto entries = [&] {
        std::vector<std::string> selected;
        bool list = false;
        int tabs = 0;
        for (const auto& line : qttest::readAccessibleTree(f.settle)) {
            if (line.role == "page tab list") list = true;
            if (line.role != "page tab") continue;
            ++tabs;
            if (line.hasState("selected")) selected.push_back(line.name);
            EXPECT_FALSE(line.hasState("checkable")) << line.name;
        }
        EXPECT_TRUE(list) << "no page tab list";
        EXPECT_EQ(tabs, static_cast<int>(f.shown().drawn()->sidebar.size()));
        return selected;
    };
    const auto title = [&](int tab) {
        for (const auto& entry : f.shown().drawn()->sidebar)
            if (entry.tab == tab) return entry.title;
        return std::string{};
    };
    EXPECT_EQ(entries(), std::vector<std::string>{title(preferencesTabGeneral)});
    for (const int tab : {preferencesTabBluetooth, preferencesTabKeepAwake, preferencesTabGeneral}) {
        SCOPED_TRACE(title(tab));
        ASSERT_TRUE(qttest::actAccessibly("page tab", title(tab), "first", f.settle));
        EXPECT_EQ(f.shown().drawn()->tab, tab) << "the action did not open the page";
        EXPECT_EQ(entries(), std::vector<std::string>{title(tab)});
    }
}

}  // namespace
