// The General tab's video-player row on Qt's offscreen platform, driven as a user would: the text
// and buttons of each state of the play-log grant, a folder picked (or not) in a stand-in for the
// folder dialog, back to the default folder, reading turned off, and the choice still there when
// the grant is read again from its stored settings, as after a restart.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "OffscreenApplication.hpp"
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/Adapters/YoukuPlaybackLog.hpp"
#include "Orvantis/App/AppControllerFixture.hpp"
#include "Orvantis/UI/PreferencesWindowSession.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtFolderPanel.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "PreferencesWindowSteps.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;

// What the row shows: its state line, the error line, and the labels of its buttons (each empty
// when the row does not have it).
struct YoukuRowView {
    std::string state;
    std::string error;
    std::string choose;
    bool chooseEnabled = false;
    std::string useDefault;
    std::string turnOff;

    bool operator==(const YoukuRowView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const YoukuRowView& view) {
    return out << "{state \"" << view.state << "\", error \"" << view.error << "\", choose \"" << view.choose
               << (view.chooseEnabled ? "\" (enabled)" : "\" (disabled)") << ", use default \""
               << view.useDefault << "\", turn off \"" << view.turnOff << "\"}";
}

class YoukuRowFixture : public qttest::PreferencesWindowSteps<YoukuRowFixture> {
public:
    YoukuRowFixture() {
        std::filesystem::create_directories(chosenFolder);
        restart();
    }
    ~YoukuRowFixture() {
        shell.quit(0);
        settle();
    }

    // A new grant read from the stored settings, in a new window, as after a restart.
    void restart() {
        if (session.hasVisibleWindow()) {
            window().close();
            settle();
        }
        access = std::make_unique<YoukuPlaybackAccess>(platform::UserDefaults::file(settingsFolder.path()));
        access->setChooser(YoukuPlaybackAccess::Chooser{
            .panel =
                [this](const std::filesystem::path& start,
                       std::function<void(std::optional<std::filesystem::path>)> answer) {
                    panelStarts.push_back(start);
                    panelAnswer = std::move(answer);
                },
            .toMain = [this](std::function<void()> job) { app.v.loop.post(std::move(job)); },
        });
        session.show(preferencesTabGeneral, true);
        settle();
    }
    // The user's answer in the folder dialog: a folder, or none for cancel.
    void answerPanel(std::optional<std::filesystem::path> folder) {
        ASSERT_TRUE(panelAnswer) << "no folder dialog is open";
        auto answer = std::exchange(panelAnswer, nullptr);
        answer(std::move(folder));
        settle();
    }

    void turnLoop() { app.v.poll(); }
    void click(const char* name) {
        auto* button = find<QPushButton>(name);
        EXPECT_NE(button, nullptr) << name;
        PreferencesWindowSteps::click(button);
    }
    YoukuRowView row() {
        YoukuRowView view;
        const auto label = [this](const char* name) {
            auto* widget = find<QWidget>(name);
            if (auto* text = qobject_cast<QLabel*>(widget)) return text->text().toStdString();
            if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
            return std::string{};
        };
        view.state = label("youkuState");
        view.error = label("youkuError");
        view.choose = label("youkuChoose");
        if (auto* choose = find<QPushButton>("youkuChoose")) view.chooseEnabled = choose->isEnabled();
        view.useDefault = label("youkuUseDefault");
        view.turnOff = label("youkuDisable");
        return view;
    }
    std::string text(std::string_view key) { return InterfaceTexts(&localization)(key); }
    // The row as it must look in the state `key`, with the buttons that state offers. The folder
    // button offers to choose again while a chosen folder is in use.
    YoukuRowView expected(std::string_view key, bool useDefault, bool turnOff, std::string error = {}) {
        const bool chosen = key == "prefs.youku.state.selected" || key == "prefs.youku.state.reauthorize";
        return {text(key),
                std::move(error),
                text(chosen ? "prefs.youku.state.chooseAgain" : "prefs.youku.state.authorize"),
                true,
                useDefault ? text("prefs.youku.state.useDefault") : std::string{},
                turnOff ? text("prefs.youku.state.disable") : std::string{}};
    }
    // The General tab scrolled to the row, which sits below the first screenful.
    void screenshot(const QString& name) {
        auto* state = find<QLabel>("youkuState");
        ASSERT_NE(state, nullptr);
        for (auto* parent = state->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(parent)) {
                const int top = state->mapTo(scroll->widget(), QPoint(0, 0)).y();
                scroll->verticalScrollBar()->setValue(top - 120);
                break;
            }
        }
        PreferencesWindowSteps::screenshot(name);
    }

    QApplication& application = qttest::offscreenApplication();
    apptest::AppControllerFixture app;
    AppController& controller = app.launch();
    QtApplicationShell shell{app.v.loop, true};
    std::shared_ptr<platform::UserDefaults> languageDefaults = platform::UserDefaults::memory();
    LocalizationManager localization{languageDefaults, StringCatalog::builtIn(),
                                     [] { return std::vector<std::string>{"en"}; },
                                     [] { return std::string("en_US"); }};
    testsupport::TemporaryDirectory settingsFolder;
    testsupport::TemporaryDirectory home;
    std::filesystem::path chosenFolder = home.path() / "Library" / "Containers" / "com.youku.mac" / "PlayLog";
    std::unique_ptr<YoukuPlaybackAccess> access;
    std::vector<std::filesystem::path> panelStarts;
    std::function<void(std::optional<std::filesystem::path>)> panelAnswer;
    PreferencesWindowSession session{[this](int tab) {
        return std::make_unique<PreferencesWindowController>(
            tab, PreferencesWindowCollaborators{
                     .clock = app.v.clock,
                     .shell = shell,
                     .localization = &localization,
                     .services = {.configuration = controller.configurationManager(),
                                  .pairing = controller.pairingManager(),
                                  .probeAccess = [](auto answer) { answer(platform::DesktopAccessReport{}); },
                                  .requestAccessibility = {}},
                     .youku = access.get(),
                 });
    }};
};

// Each state of the grant, as the reader and the user's choices leave it, and what the row offers
// there: the default folder can always be left for a chosen one, a chosen folder or reading
// turned off can go back to the default, and reading can be turned off while it is on.
TEST(QtYoukuRow, EachStateShowsItsTextAndItsButtons) {
    YoukuRowFixture f;
    struct Step {
        const char* what;
        std::function<void()> act;
        YoukuRowView shown;
    };
    const std::vector<Step> steps{
        {"a fresh installation reads the default folder", [] {},
         f.expected("prefs.youku.state.automatic", false, true)},
        {"a read of the default folder refused for lack of access",
         [&] { f.access->applyReadOutcome(true, std::nullopt); },
         f.expected("prefs.youku.state.defaultUnavailable", false, true)},
        {"the next read of the default folder went through",
         [&] { f.access->applyReadOutcome(false, std::nullopt); },
         f.expected("prefs.youku.state.automatic", false, true)},
        {"a folder chosen in the dialog",
         [&] {
             f.click("youkuChoose");
             f.answerPanel(f.chosenFolder);
         },
         f.expected("prefs.youku.state.selected", true, true)},
        {"the chosen folder deleted, and the next read finding it gone",
         [&] {
             std::filesystem::remove_all(f.chosenFolder);
             f.access->applyReadOutcome(true, std::nullopt);
         },
         f.expected("prefs.youku.state.reauthorize", true, true)},
        {"reading turned off", [&] { f.click("youkuDisable"); },
         f.expected("prefs.youku.state.disabled", true, false)},
        {"back on, with the default folder", [&] { f.click("youkuUseDefault"); },
         f.expected("prefs.youku.state.automatic", false, true)},
    };
    EXPECT_EQ(f.row().choose, "Choose Folder…") << "the button's text, not its key";
    EXPECT_NE(f.text("prefs.youku.state.chooseAgain"), f.text("prefs.youku.state.authorize"));
    for (const auto& step : steps) {
        step.act();
        f.settle();
        EXPECT_EQ(f.row(), step.shown) << step.what;
    }
}

TEST(QtYoukuRow, TheFolderDialogsAnswersChangeTheGrantOrLeaveIt) {
    YoukuRowFixture f;
    f.click("youkuChoose");
    ASSERT_EQ(f.panelStarts.size(), 1u);
    EXPECT_EQ(f.panelStarts.front(), YoukuPlaybackLog::defaultFolder()) << "the dialog starts at the default";
    auto open = f.expected("prefs.youku.state.automatic", false, true);
    open.chooseEnabled = false;
    EXPECT_EQ(f.row(), open) << "one dialog at a time";

    // Cancelled: nothing changes, and the button can be used again.
    f.answerPanel(std::nullopt);
    EXPECT_EQ(f.row(), f.expected("prefs.youku.state.automatic", false, true));
    EXPECT_FALSE(f.access->bookmark());

    // A folder that is not the player's: refused with the reason, the grant as it was.
    const auto elsewhere = f.home.path() / "Library" / "Containers" / "Youku" / "PlayLog";
    std::filesystem::create_directories(elsewhere);
    f.click("youkuChoose");
    f.answerPanel(elsewhere);
    EXPECT_EQ(f.row(), f.expected("prefs.youku.state.automatic", false, true,
                                  f.text("prefs.youku.state.invalidFolder")));
    f.screenshot("preferences-general-youku-refused");

    // The player's folder: granted, and the reason of the last refusal is gone.
    f.click("youkuChoose");
    EXPECT_EQ(f.row().error, "") << "a new dialog clears the last refusal";
    f.answerPanel(f.chosenFolder);
    EXPECT_EQ(f.row(), f.expected("prefs.youku.state.selected", true, true));
    ASSERT_TRUE(f.access->bookmark());
    EXPECT_EQ(YoukuPlaybackAccess::folderOfBookmark(*f.access->bookmark()), f.chosenFolder);
    f.screenshot("preferences-general-youku-chosen");

    // A play-log folder that cannot be opened (a symbolic link to one): the grant stays.
    const auto link = f.home.path() / "Other" / "Containers" / "优酷" / "PlayLog";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(f.chosenFolder, link);
    f.click("youkuChoose");
    f.answerPanel(link);
    EXPECT_EQ(f.row(),
              f.expected("prefs.youku.state.selected", true, true, f.text("prefs.youku.state.accessFailed")));
    EXPECT_EQ(YoukuPlaybackAccess::folderOfBookmark(*f.access->bookmark()), f.chosenFolder);
}

// The row says which folder is read, and the dialog opens in a folder the user knows.
TEST(QtYoukuRow, TheRowNamesTheFolderReadAndTheDialogOpensWhereTheUserIs) {
    YoukuRowFixture f;
    const auto shownFolder = [&f] {
        auto* label = f.find<QLabel>("youkuFolder");
        return label ? label->text().toStdString() : std::string{};
    };
    EXPECT_EQ(shownFolder(), YoukuPlaybackLog::defaultFolder().string());
    f.click("youkuChoose");
    f.answerPanel(f.chosenFolder);
    EXPECT_EQ(shownFolder(), f.chosenFolder.string());
    f.click("youkuDisable");
    EXPECT_EQ(shownFolder(), "") << "nothing is read while reading is off";

    // The default folder of the player's own system does not exist here: the dialog opens in the
    // nearest folder above it, or at home, never in the program's working folder.
    struct Case {
        std::filesystem::path wanted;
        std::filesystem::path opens;
    };
    const auto home = f.home.path();
    const Case cases[]{
        {f.chosenFolder, f.chosenFolder},
        {home / "Library" / "Containers" / "优酷" / "PlayLog", home / "Library" / "Containers"},
        {home / "nothing" / "here", home},
        {"relative/folder", home},
        {"/", home},
    };
    for (const auto& c : cases) EXPECT_EQ(folderPanelStart(c.wanted, home), c.opens) << c.wanted;
}

// What the user chose is read back from the stored settings by a new grant and a new window.
TEST(QtYoukuRow, TheChoiceSurvivesARestart) {
    YoukuRowFixture f;
    f.click("youkuChoose");
    f.answerPanel(f.chosenFolder);
    f.restart();
    EXPECT_EQ(f.row(), f.expected("prefs.youku.state.selected", true, true));
    ASSERT_TRUE(f.access->bookmark());
    EXPECT_EQ(YoukuPlaybackAccess::folderOfBookmark(*f.access->bookmark()), f.chosenFolder);

    f.click("youkuDisable");
    f.restart();
    EXPECT_EQ(f.row(), f.expected("prefs.youku.state.disabled", true, false));
    EXPECT_FALSE(f.access->bookmark()) << "turning off forgets the chosen folder";

    f.click("youkuUseDefault");
    f.restart();
    EXPECT_EQ(f.row(), f.expected("prefs.youku.state.automatic", false, true));
}

}  // namespace
