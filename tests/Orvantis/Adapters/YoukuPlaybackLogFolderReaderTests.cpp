// The play-log reader's admission, its one read at a time, its deadline and its confirmation of
// the window, on virtual time; and once against a real process holding its log.
#include "Orvantis/Adapters/YoukuPlaybackLogFolderReader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>

#include "Orvantis/Adapters/YoukuPlaybackLog.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Support/FileHoldingProcess.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

extern char** environ;

namespace orvanta {
namespace {

constexpr std::int32_t readerPid = 5151;
// The launch date is part of what identifies a window, together with its title, so tests shift it
// to stand for a relaunch.
constexpr double readerLaunch = 1'700'000'000.5;
const std::string readerTitle = "远山 第3集-远山-视频在线观看-优酷";

// Answers every inspection with the window it is given.
class ScriptedYoukuClient final : public YoukuAccessibilityClient {
public:
    YoukuWindowInfo window;
    int inspections = 0;
    // The completion runs inside the call, so a confirmation needs no further turn of the loop.
    // The count shows whether the reader asked at all.
    void inspect(const platform::RunningApplication&,
                 std::function<void(YoukuWindowInfo)> completion) override {
        ++inspections;
        completion(window);
    }
    // Pressing plays no part in these tests; an answer is still given so that a caller would not
    // wait.
    void control(const platform::RunningApplication&, const std::optional<std::string>&, YoukuAXAction,
                 std::function<bool()>, std::function<void(YoukuControlResult)> completion) override {
        completion(YoukuControlResult::rejected("MEDIA_BUSY"));
    }
};

// Keeps the reads back until the test lets them run.
class HeldReads final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override { held.push_back(std::move(work)); }
    // Runs only the work held at the moment of the call, as the list is emptied first.
    void runAll() {
        auto pending = std::move(held);
        held.clear();
        for (auto& work : pending) work();
    }
    std::vector<std::function<void()>> held;
};

// A request answered, with no evidence.
const std::optional<std::optional<YoukuPlaybackEvidence>> answeredNone{std::in_place};

// The title appears both as the window's own and as the sole player window, which is what the
// reader accepts as one stable player.
YoukuWindowInfo playerWindow(const std::string& title = readerTitle) {
    return YoukuWindowInfo{.title = title, .playerWindowTitles = {title}};
}

class YoukuPlaybackLogFolderReaderTest : public ::testing::Test {
protected:
    YoukuPlaybackLogFolderReaderTest() {
        applications.running = {application};
        client.window = playerWindow();
        auto queue = std::make_unique<HeldReads>();
        // The raw pointer is taken before the queue is moved into the reader, which owns it from
        // then on. It is valid only as long as the reader lives.
        reads = queue.get();
        // The collaborators hold references to the fixture's members or capture this, so the
        // reader is declared after the loop, access, applications and client and is destroyed
        // before them.
        reader = std::make_unique<YoukuPlaybackLogFolderReader>(YoukuPlaybackLogFolderReader::Collaborators{
            .loop = loop.loop,
            .access = access,
            .applications = applications,
            .client = client,
            .wallTime = [this] { return now; },
            .queue = std::move(queue),
            .read =
                [this](const std::filesystem::path& folder, std::int32_t, double) {
                    // Recording the folder shows both which one was read and how often a read
                    // really ran.
                    folders.push_back(folder);
                    return answer;
                },
            .defaultFolder = [] { return std::filesystem::path("/home/u/Library/Containers/优酷/PlayLog"); },
        });
    }

    // Asks once; the answer, when it came.
    std::optional<std::optional<YoukuPlaybackEvidence>> ask(const YoukuWindowInfo& info = playerWindow()) {
        // Cleared first so that an old answer is not taken for a new one. In the result, an empty
        // outer optional means the callback has not run yet; a filled outer with an empty inner
        // one means it ran and brought no evidence.
        lastAnswer.reset();
        reader->requestPlaybackEvidence(
            application, info,
            [this](std::optional<YoukuPlaybackEvidence> evidence) { lastAnswer = evidence; });
        return lastAnswer;
    }
    // Two steps are needed: runAll performs the read, and poll lets the loop handle its result,
    // confirm the window and answer the request.
    void finishReads() {
        reads->runAll();
        loop.poll();
    }

    testsupport::VirtualLoop loop;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    YoukuPlaybackAccess access{defaults};
    platform::SimulatedDesktopApplications applications;
    ScriptedYoukuClient client;
    platform::RunningApplication application{
        .processIdentifier = readerPid, .bundleIdentifier = "com.youku.mac", .launchDate = readerLaunch};
    // Half a second after the time in the prepared evidence, so that evidence counts as fresh
    // unless a test moves the clock.
    double now = 1'700'000'100;
    std::expected<std::optional<YoukuPlaybackEvidence>, std::error_code> answer =
        std::optional(YoukuPlaybackEvidence{MediaPlaybackState::playing, "A=+1+0x1", 1'700'000'099.5});
    std::vector<std::filesystem::path> folders;
    HeldReads* reads = nullptr;
    std::unique_ptr<YoukuPlaybackLogFolderReader> reader;
    std::optional<std::optional<YoukuPlaybackEvidence>> lastAnswer;
};

TEST_F(YoukuPlaybackLogFolderReaderTest, AWindowSeenTwiceInARowIsRead) {
    EXPECT_EQ(ask(), answeredNone) << "first sight: answered at once";
    EXPECT_TRUE(reads->held.empty());
    // Unlike answeredNone, a bare nullopt says that no answer has come yet, because the read is
    // still held.
    EXPECT_EQ(ask(), std::nullopt) << "second sight: read";
    finishReads();
    ASSERT_TRUE(lastAnswer && *lastAnswer);
    EXPECT_EQ((*lastAnswer)->state, MediaPlaybackState::playing);
    EXPECT_EQ(folders, std::vector<std::filesystem::path>{"/home/u/Library/Containers/优酷/PlayLog"});
    EXPECT_EQ(client.inspections, 1) << "the window is confirmed before the evidence is handed out";
    EXPECT_FALSE(reader->busy());
}

TEST_F(YoukuPlaybackLogFolderReaderTest, WindowsThatAreNotOneStablePlayerAreNeverRead) {
    // The length is counted in characters, not bytes: the loop stops at 298 and the ending adds
    // three more, giving 301.
    std::string longTitle;
    while (youkuCharacterCount(longTitle) < 298) longTitle += "长";
    longTitle += "-优酷";
    ASSERT_EQ(youkuCharacterCount(longTitle), 301u);
    // In order: a title that is too long, one without the hyphen before its ending, two player
    // windows with the same title, a window whose inspection timed out, and one with a control
    // issue.
    const YoukuWindowInfo refused[] = {
        playerWindow(longTitle),
        playerWindow("远山 第3集-远山-视频在线观看优酷"),
        YoukuWindowInfo{.title = readerTitle, .playerWindowTitles = {readerTitle, readerTitle}},
        YoukuWindowInfo{.title = readerTitle,
                        .diagnostic = MediaDiagnostic::readTimeout,
                        .playerWindowTitles = {readerTitle}},
        YoukuWindowInfo{.title = readerTitle,
                        .playerWindowTitles = {readerTitle},
                        .controlIssue = "MEDIA_YOUKU_AD_PLAYING"},
    };
    for (const auto& info : refused) {
        // A good sight comes first, so the refused window arrives as a second sight, the point at
        // which a read could otherwise start.
        ask();
        EXPECT_TRUE(reader->gate().identity);
        EXPECT_EQ(ask(info), answeredNone) << info.title.value_or("");
        EXPECT_FALSE(reader->gate().identity) << "refused windows are forgotten";
    }
    // Another episode's title needs a second sight of its own.
    ask();
    // Having a value at once means the request was answered without a read; the empty held list
    // below confirms it.
    EXPECT_TRUE(ask(playerWindow("远山 第4集-远山-视频在线观看-优酷")).has_value());
    EXPECT_TRUE(reads->held.empty());
    // A relaunch is another window too.
    ask();
    // Title and process identifier stay the same; only the launch date differs, and that alone
    // must make it a first sight again.
    application.launchDate = readerLaunch + 1;
    EXPECT_TRUE(ask().has_value());
    EXPECT_TRUE(reads->held.empty());
    // Reading turned off.
    access.resetAccess(false);
    // Asked twice, since a single request would be answered without a read even with reading
    // turned on.
    ask();
    EXPECT_TRUE(ask().has_value());
    EXPECT_TRUE(reads->held.empty());
}

TEST_F(YoukuPlaybackLogFolderReaderTest, OneReadAtATimeEachRequestAnsweredOnceWithinASecond) {
    ask();
    // A list and not a single value, so that a second call of the callback would show.
    std::vector<std::optional<YoukuPlaybackEvidence>> first;
    reader->requestPlaybackEvidence(application, playerWindow(),
                                    [&](auto evidence) { first.push_back(evidence); });
    ASSERT_EQ(reads->held.size(), 1u);
    // The running read belongs to the earlier request. This one is turned away at once and neither
    // waits nor queues a second read.
    EXPECT_EQ(ask(), answeredNone) << "a read is running";
    EXPECT_TRUE(reader->gate().identity) << "the window is still remembered";
    EXPECT_EQ(reads->held.size(), 1u);
    // The two advances bracket the deadline: at 0.99 seconds nothing has been answered, at 1.01
    // the request has been given up with no evidence.
    loop.advance(0.99);
    EXPECT_TRUE(first.empty());
    access.applyReadOutcome(true, std::nullopt);  // what the late read must not undo
    loop.advance(0.02);
    EXPECT_EQ(first, std::vector<std::optional<YoukuPlaybackEvidence>>{std::nullopt});
    EXPECT_TRUE(reader->busy()) << "until the read itself ends";
    // The read ends after its request was answered. This error is no denial of access, so applying
    // it could clear the refusal set above; the checks below show that it does not.
    answer = std::unexpected(std::make_error_code(std::errc::io_error));
    finishReads();
    EXPECT_FALSE(reader->busy());
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(access.requiresAuthorization()) << "a late read's outcome is not applied";
    // A late read is dropped before the confirmation step, so the window is not looked at.
    EXPECT_EQ(client.inspections, 0);
}

TEST_F(YoukuPlaybackLogFolderReaderTest, AReadUnderAnotherGrantOrProcessChangesNothing) {
    ask();
    ask();
    // The reset changes the grant while the read is held. The denial that follows belongs to the
    // old grant and must not mark the new one as refused.
    access.resetAccess(true);
    answer = std::unexpected(std::make_error_code(std::errc::permission_denied));
    finishReads();
    ASSERT_TRUE(lastAnswer);
    EXPECT_FALSE(*lastAnswer);
    EXPECT_FALSE(access.requiresAuthorization());

    ask();
    ask();
    // The grant is unchanged this time; the process disappears instead, and the same denial must
    // again leave the access state alone.
    applications.terminate(readerPid);
    finishReads();
    ASSERT_TRUE(lastAnswer);
    EXPECT_FALSE(*lastAnswer);
    EXPECT_FALSE(access.requiresAuthorization());
}

TEST_F(YoukuPlaybackLogFolderReaderTest, ARefusedFolderAsksForAuthorizationUntilAReadSucceeds) {
    ask();
    answer = std::unexpected(std::make_error_code(std::errc::permission_denied));
    // The second sight starts the read, which ends in the denial set just before.
    ask();
    finishReads();
    EXPECT_EQ(access.stateKey(), "prefs.youku.state.defaultUnavailable");
    // An empty value is a read that worked and found nothing. That is enough to lift the refusal.
    answer = std::optional<YoukuPlaybackEvidence>{};
    // One request is enough: the window is still remembered from before, so this already counts as
    // a repeated sight.
    ask();
    finishReads();
    EXPECT_EQ(access.stateKey(), "prefs.youku.state.automatic");
    // The system can report a refused folder with either of two codes. The permission_denied one
    // was used above; this is the other.
    EXPECT_TRUE(YoukuPlaybackLogFolderReader::isAccessDenied(
        std::make_error_code(std::errc::operation_not_permitted)));
    EXPECT_FALSE(YoukuPlaybackLogFolderReader::isAccessDenied(std::make_error_code(std::errc::io_error)));
}

TEST_F(YoukuPlaybackLogFolderReaderTest, AChosenFolderThatIsGoneMustBeChosenAgain) {
    testsupport::TemporaryDirectory home;
    const auto chosen = home.path() / "Containers" / "com.youku.mac" / "PlayLog";
    std::filesystem::create_directories(chosen);
    // No offMain is given, and the panel answers inside the call, so the run has to be over when
    // chooseFolder returns; the next assertion depends on it.
    access.setChooser({.panel = [&](const std::filesystem::path&, auto answer) { answer(chosen); }});
    access.chooseFolder();
    ASSERT_EQ(access.stateKey(), "prefs.youku.state.selected");
    ask();
    ask();
    finishReads();
    // The chosen folder takes the place of the default one handed to the reader.
    EXPECT_EQ(folders.back(), chosen);
    EXPECT_EQ(access.stateKey(), "prefs.youku.state.selected");
    std::filesystem::remove_all(chosen);
    const auto readsBefore = folders.size();
    ask();
    finishReads();
    // The count of recorded folders stays put, so the reader noticed the missing folder without
    // calling the read function.
    EXPECT_EQ(folders.size(), readsBefore) << "nothing is read where the folder was";
    EXPECT_EQ(access.stateKey(), "prefs.youku.state.reauthorize");
}

TEST_F(YoukuPlaybackLogFolderReaderTest, EvidenceIsHandedOutOnlyForTheSameFreshWindow) {
    ask();
    ask();
    // The change comes after the request was admitted, so the read runs in full and only the
    // confirming inspection sees another episode.
    client.window = playerWindow("远山 第4集-远山-视频在线观看-优酷");
    finishReads();
    ASSERT_TRUE(lastAnswer);
    EXPECT_FALSE(*lastAnswer);
    // The identity is dropped as well, so the two requests below start again from a first sight.
    EXPECT_FALSE(reader->gate().identity);

    client.window = playerWindow();
    ask();
    ask();
    // The clock moves to 1'700'000'103 while the evidence stays at 1'700'000'099.5. The window
    // matches this time, so age is the only reason to withhold it.
    now = 1'700'000'099.5 + 3.5;
    finishReads();
    ASSERT_TRUE(lastAnswer);
    EXPECT_FALSE(*lastAnswer) << "three and a half seconds old";
}

// ---- Against a real process ----

double readerWallNow() {
    // Seconds since the epoch with their fraction, the same unit as launchDate and the evidence
    // times.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(YoukuPlaybackLogFolderReaderProcess, TheReaderFindsTheLogARunningProcessWrites) {
    testsupport::TemporaryDirectory home;
    const auto folder = home.path() / "Library" / "Containers" / "优酷" / "PlayLog";
    std::filesystem::create_directories(folder);
    const auto file = folder / "com.youku.mac 2024-05-01--12-30-45-123.log";
    {
        // The time is rounded down to the second and written with 000 milliseconds, so the line
        // lies up to a second in the past and not in the future. It is written in local time, as
        // the reader here is given no zone.
        const double at = readerWallNow();
        auto whole = static_cast<std::time_t>(std::floor(at));
        std::tm fields{};
        localtime_r(&whole, &fields);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &fields);
        // The stream is a temporary that closes at the end of the statement, so the line is on
        // disk before the child opens the file.
        std::ofstream(file) << "[" << stamp << ":000]:tlog:[Q29=+7+0xff][STATE_VIDEO_PAUSED] x\n";
    }
    // The file is opened for writing because a log held for reading only does not count as the
    // process's own.
    const testsupport::FileHoldingProcess holder({{file, O_WRONLY | O_APPEND}});
    const pid_t pid = holder.pid();
    ASSERT_GT(pid, 0);

    base::MainLoop loop;
    YoukuPlaybackAccess access(platform::UserDefaults::memory());
    // Launched a minute ago, so the line just written lies after the launch and is not ignored.
    const platform::RunningApplication application{
        .processIdentifier = pid, .bundleIdentifier = "com.youku.mac", .launchDate = readerWallNow() - 60};
    platform::SimulatedDesktopApplications applications;
    applications.running = {application};
    ScriptedYoukuClient client;
    client.window = playerWindow();
    // No read function is passed, so this reader uses its own search for the open log. The worker
    // thread makes the answer arrive at an unknown moment, which is why the loop is turned below.
    YoukuPlaybackLogFolderReader reader({
        .loop = loop,
        .access = access,
        .applications = applications,
        .client = client,
        .wallTime = readerWallNow,
        .queue = std::make_unique<base::ThreadPoolQueue>(1),
        .defaultFolder = [folder] { return folder; },
    });
    std::optional<std::optional<YoukuPlaybackEvidence>> answered;
    // Only a first sight; its answer is of no interest. The request after it starts the read.
    reader.requestPlaybackEvidence(application, playerWindow(), [](auto) {});
    reader.requestPlaybackEvidence(application, playerWindow(), [&](auto evidence) { answered = evidence; });
    ASSERT_TRUE(testsupport::turnLoopUntil(loop, [&] { return answered.has_value(); }));
    ASSERT_TRUE(*answered);
    EXPECT_EQ((*answered)->state, MediaPlaybackState::paused);
    EXPECT_EQ((*answered)->context, "Q29=+7+0xff");
}

}  // namespace
}  // namespace orvanta
