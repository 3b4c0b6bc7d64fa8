// The play-log folder grant: what it reads at start, the folder dialog's runs, and the states the
// settings row shows.
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"

#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace orvanta {
namespace {

// The dialog and the background check are replaced by lists: chooseFolder puts a callback in
// answers, answering it puts a job in jobs, and runJobs completes the run. A test can therefore
// stop between any two of these steps.
class YoukuPlaybackAccessTest : public ::testing::Test {
protected:
    // The folder must exist on disk, because a path with the right name but no folder behind it is
    // refused.
    YoukuPlaybackAccessTest() { std::filesystem::create_directories(chosen); }

    // Each call builds a new object over the same defaults, so a second make() stands for a
    // restart that sees only what was stored.
    std::unique_ptr<YoukuPlaybackAccess> make() {
        auto access = std::make_unique<YoukuPlaybackAccess>(defaults);
        access->setChooser(YoukuPlaybackAccess::Chooser{
            .panel =
                [this](const std::filesystem::path& start,
                       std::function<void(std::optional<std::filesystem::path>)> answer) {
                    starts.push_back(start);
                    answers.push_back(std::move(answer));
                },
            .offMain = [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
        });
        return access;
    }
    // The list is moved out before it is run, so a job that queues another does not disturb the
    // loop; the new one waits for the next call.
    void runJobs() {
        auto pending = std::move(jobs);
        jobs.clear();
        for (auto& job : pending) job();
    }

    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    testsupport::TemporaryDirectory home;
    // Built from home, so it must stay declared after it.
    std::filesystem::path chosen = home.path() / "Containers" / "com.youku.mac" / "PlayLog";
    std::vector<std::filesystem::path> starts;
    std::vector<std::function<void(std::optional<std::filesystem::path>)>> answers;
    std::vector<std::function<void()>> jobs;
};

TEST_F(YoukuPlaybackAccessTest, AFreshInstallationReadsTheDefaultFolder) {
    auto access = make();
    EXPECT_TRUE(access->isEnabled());
    EXPECT_FALSE(access->hasSelection());
    EXPECT_EQ(access->stateKey(), "prefs.youku.state.automatic");
}

TEST_F(YoukuPlaybackAccessTest, TheSwitchIsReadBackOnlyAsAStoredFalse) {
    // The text "no" is not a boolean false, so the switch stays on.
    defaults->set(YoukuPlaybackAccess::enabledKey, "no");
    EXPECT_TRUE(make()->isEnabled());
    // The object is dropped at once; what the next make() reports can only come from the stored
    // setting.
    make()->resetAccess(false);
    auto again = make();
    EXPECT_FALSE(again->isEnabled());
    EXPECT_EQ(again->stateKey(), "prefs.youku.state.disabled");
}

TEST_F(YoukuPlaybackAccessTest, AChosenFolderIsKeptAndReadBack) {
    auto access = make();
    const auto revision = access->revision();
    access->chooseFolder();
    access->chooseFolder();  // the dialog is already open
    // Two calls, one panel: the second request must not open another dialog while the first is
    // unanswered.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(access->isChoosing());
    answers[0](chosen);
    EXPECT_TRUE(access->isChoosing()) << "the folder is checked off the main loop";
    runJobs();
    EXPECT_FALSE(access->isChoosing());
    EXPECT_EQ(access->stateKey(), "prefs.youku.state.selected");
    // A newly chosen folder is a new grant, so reads begun under the old revision can be told
    // apart.
    EXPECT_NE(access->revision(), revision);
    auto restarted = make();
    ASSERT_TRUE(restarted->bookmark());
    EXPECT_EQ(YoukuPlaybackAccess::folderOfBookmark(*restarted->bookmark()), chosen);
    EXPECT_EQ(restarted->stateKey(), "prefs.youku.state.selected");

    // The first argument reports a refusal. With a folder chosen the state becomes reauthorize;
    // the second argument would carry a renewed bookmark.
    access->applyReadOutcome(true, std::nullopt);
    EXPECT_EQ(access->stateKey(), "prefs.youku.state.reauthorize");
    const auto kept = access->revision();
    const std::string renewed = "/elsewhere/Containers/优酷/PlayLog";
    // The bookmark is the folder's path as plain bytes. The outcome replaces the stored grant and
    // clears the refusal in one call, without checking that this folder exists.
    access->applyReadOutcome(false, std::vector<std::uint8_t>(renewed.begin(), renewed.end()));
    EXPECT_EQ(access->revision(), kept) << "a renewed grant keeps running reads current";
    EXPECT_EQ(access->stateKey(), "prefs.youku.state.selected");
    access->resetAccess(true);
    EXPECT_EQ(access->stateKey(), "prefs.youku.state.automatic");
    // A new object finds no selection either, so the reset also removed the stored folder.
    EXPECT_FALSE(make()->hasSelection());
}

// The setting holds the folder's path: one written by hand as plain text is the chosen folder;
// a value that names no folder is reported, not taken for no choice.
TEST_F(YoukuPlaybackAccessTest, AFolderPathWrittenAsPlainTextIsTheChosenFolder) {
    defaults->set(YoukuPlaybackAccess::bookmarkKey, chosen.string());
    auto access = make();
    EXPECT_TRUE(access->hasSelection());
    EXPECT_EQ(access->stateKey(), YoukuPlaybackAccess::stateSelected);
    ASSERT_TRUE(access->bookmark());
    EXPECT_EQ(YoukuPlaybackAccess::folderOfBookmark(*access->bookmark()), chosen);
    EXPECT_FALSE(access->errorKey());

    // A relative path, a number and an array: the first has the right type but is not absolute,
    // the others are not text at all.
    for (const auto& unusable : {base::Json("PlayLog"), base::Json(42), base::Json::array({"/a"})}) {
        defaults->set(YoukuPlaybackAccess::bookmarkKey, unusable);
        access = make();
        EXPECT_FALSE(access->hasSelection()) << unusable.dump();
        EXPECT_EQ(access->errorKey(), std::string(YoukuPlaybackAccess::errorInvalidFolder))
            << unusable.dump();
    }
}

TEST_F(YoukuPlaybackAccessTest, FoldersThatAreNotThePlayersAreRefusedAndTheGrantStays) {
    auto access = make();
    struct Case {
        std::filesystem::path folder;
        const char* error;
    };
    // The link's own path has every name right, and it points to a valid folder, so being a link
    // is the only ground for refusing it.
    const auto link = home.path() / "links" / "Containers" / "优酷" / "PlayLog";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(chosen, link);
    // The first three folders are never created, yet they give invalidFolder and not accessFailed:
    // the names are judged before the disk is looked at. The last two pass on their names and fail
    // on disk.
    const Case cases[] = {
        {home.path() / "Containers" / "Youku" / "PlayLog", "prefs.youku.state.invalidFolder"},
        {home.path() / "containers" / "优酷" / "PlayLog", "prefs.youku.state.invalidFolder"},
        {home.path() / "Containers" / "优酷" / "playlog", "prefs.youku.state.invalidFolder"},
        {link, "prefs.youku.state.accessFailed"},
        {home.path() / "gone" / "Containers" / "优酷" / "PlayLog", "prefs.youku.state.accessFailed"},
    };
    for (const auto& c : cases) {
        // Without this, answers[0] would still be the callback of the previous run and the size
        // check would fail from the second row on.
        answers.clear();
        access->chooseFolder();
        ASSERT_EQ(answers.size(), 1u);
        answers[0](c.folder);
        runJobs();
        EXPECT_EQ(access->errorKey(), std::optional<std::string>(c.error)) << c.folder;
        EXPECT_FALSE(access->isChoosing());
        EXPECT_FALSE(access->hasSelection());
    }
    // Cancelling changes nothing but ends the run; the next run clears the error.
    answers.clear();
    access->chooseFolder();
    // The error left by the last row goes when the dialog opens, before any answer.
    EXPECT_EQ(access->errorKey(), std::nullopt);
    answers[0](std::nullopt);
    EXPECT_FALSE(access->isChoosing());
    EXPECT_EQ(access->stateKey(), "prefs.youku.state.automatic");
}

TEST_F(YoukuPlaybackAccessTest, AResetVoidsTheAnswerOfAnOpenRun) {
    auto access = make();
    access->chooseFolder();
    answers[0](chosen);
    // The answer has already queued its check, so the reset falls between the answer and the job.
    // The job still runs below and must store nothing.
    access->resetAccess(false);
    EXPECT_FALSE(access->isChoosing());
    runJobs();
    EXPECT_FALSE(access->hasSelection());
    EXPECT_EQ(access->stateKey(), "prefs.youku.state.disabled");
    // A dialog answering after the reset is ignored too.
    answers.clear();
    access->chooseFolder();
    // Here the reset comes while the dialog is still open, one step earlier than above. Reading
    // stays enabled this time, so the missing selection cannot be put down to the switch.
    access->resetAccess(true);
    answers[0](chosen);
    runJobs();
    EXPECT_FALSE(access->hasSelection());
}

TEST_F(YoukuPlaybackAccessTest, ObserversHearEveryChange) {
    auto access = make();
    int told = 0;
    // The observer writes to told by reference; told is declared first and so outlives the
    // subscription.
    auto subscription = access->observeChanges([&] { ++told; });
    access->chooseFolder();
    answers[0](chosen);
    runJobs();
    access->applyReadOutcome(true, std::nullopt);
    access->applyReadOutcome(true, std::nullopt);  // no change
    access->resetAccess(false);
    // The four are the dialog opening, the folder being accepted, the first refusal and the reset.
    // The repeated refusal leaves the state as it was and adds nothing.
    EXPECT_EQ(told, 4);
}

}  // namespace
}  // namespace orvanta
