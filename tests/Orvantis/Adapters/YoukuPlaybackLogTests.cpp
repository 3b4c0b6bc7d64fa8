// The video player's play log: the line format and the evidence rule as tables, and the search
// for the open log against a real child process that holds the file open for writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>

#include "Orvantis/Adapters/YoukuPlaybackLog.hpp"
#include "Support/FileHoldingProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

extern char** environ;

namespace orvanta {
namespace {

using Zone = YoukuPlaybackLog::TimeZone;

// Beijing time, where the player writes its lines: eight hours east of UTC.
constexpr Zone beijing{8 * 3600};
// 2024-05-01 12:30:45.000 in Beijing.
constexpr double noon = 1714537845.0;

// Yields, for example, "[2024-05-01 12:30:45:000]:tlog:[A=+1+0x1][STATE_VIDEO_PAUSED] player" and
// a newline. The newline matters, because a last line without one is not read.
std::string stateLine(std::string_view time, std::string_view context, std::string_view state) {
    return "[" + std::string(time) + "]:tlog:[" + std::string(context) + "][" + std::string(state) +
           "] player\n";
}

TEST(YoukuPlaybackLogFormat, LineTimesMustNameARealMomentWrittenInFull) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Milliseconds follow a colon and take three digits, so .000 and :00 both fail. The leap day's
    // midnight in Beijing is 16:00 UTC on 28 February, eight hours less than the same midnight in
    // UTC.
    const Case cases[] = {
        {"2024-05-01 12:30:45:000", noon},         {"2024-05-01 12:30:45:250", noon + 0.25},
        {"2024-02-29 00:00:00:000", 1709136000.0},  // a leap day exists
        {"2023-02-29 00:00:00:000", std::nullopt}, {"2024-02-30 12:00:00:000", std::nullopt},
        {"2024-5-1 12:30:45:000", std::nullopt},  // without leading zeros
        {"2024-05-01 24:00:00:000", std::nullopt}, {"2024-05-01 12:30:45.000", std::nullopt},
        {"2024-05-01 12:30:45:00", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto time = YoukuPlaybackLog::lineTime(c.text, beijing);
        // Presence is compared first and stops the test on a mismatch, so both optionals are
        // filled when they are read below.
        ASSERT_EQ(time.has_value(), c.expected.has_value()) << c.text;
        if (time) {
            EXPECT_DOUBLE_EQ(*time, *c.expected) << c.text;
        }
    }
}

TEST(YoukuPlaybackLogFormat, LogFileNamesCarryACompleteCreationTime) {
    // A valid name has a space after the prefix, two hyphens between date and time, leading zeros,
    // a day that exists and the ending .log. Each false row breaks one of these, or leaves the
    // time out altogether.
    const std::pair<const char*, bool> cases[] = {
        {"com.youku.mac 2024-05-01--12-30-45-123.log", true},
        {"com.youku.mac 2024-5-1--12-30-45-123.log", false},
        {"com.youku.mac2024-05-01--12-30-45-123.log", false},
        {"com.youku.mac .log", false},
        {"com.youku.mac 2024-02-30--12-30-45-123.log", false},
        {"com.youku.mac 2024-05-01--12-30-45-123.txt", false},
        {"com.youku.mac 2024-05-01 12-30-45-123.log", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(YoukuPlaybackLog::isLogFileName(name), valid) << name;
}

TEST(YoukuPlaybackLogFormat, OnlyThePlayersOwnPlayLogFolderIsRead) {
    // The last three parts must match exactly, including case, and the path must be absolute. Both
    // container names are accepted, and a trailing slash does no harm.
    const std::pair<const char*, bool> cases[] = {
        {"/home/u/Library/Containers/优酷/PlayLog", true},
        {"/home/u/Library/Containers/com.youku.mac/PlayLog", true},
        {"/home/u/Library/Containers/com.youku.mac/PlayLog/", true},
        {"/home/u/Library/Containers/Youku/PlayLog", false},
        {"/home/u/Library/containers/优酷/PlayLog", false},
        {"/home/u/Library/Containers/优酷/playlog", false},
        {"Containers/优酷/PlayLog", false},
    };
    for (const auto& [path, valid] : cases) EXPECT_EQ(YoukuPlaybackLog::isPlayLogFolder(path), valid) << path;
    // Ties the two functions together: the default folder has to pass the same rule as a chosen
    // one.
    EXPECT_TRUE(YoukuPlaybackLog::isPlayLogFolder(YoukuPlaybackLog::defaultFolder()));
}

// The evidence rule: which lines count, and when the whole read is void.
TEST(YoukuPlaybackLogFormat, EvidenceComesFromOneContextsFreshLines) {
    // Two well-formed contexts. The malformed one further down, Ab+12+1f, has neither the equals
    // sign nor the 0x.
    const std::string a = "Ab/9=+12+0x1f";
    const std::string b = "Zz=+3+0xAB";
    const std::string t0 = "2024-05-01 12:30:45:000";  // == noon
    const std::string t1 = "2024-05-01 12:30:46:000";
    // The rows are filled by position, so the order of the fields matters. fromStart is false when
    // the text begins in the middle of the file, where its first line may be a fragment.
    struct Case {
        const char* name;
        std::string text;
        // At noon + 1.5 a line at t0 is 1.5 seconds old and one at t1 half a second, so both are
        // fresh.
        double now = noon + 1.5;
        double launch = noon - 60;
        std::optional<MediaPlaybackState> expected;
        bool fromStart = true;
    };
    // Some faults cost one line, others the whole read. The stale line is 3.5 seconds old and is
    // merely skipped. The future line is at noon + 3 with the clock at noon + 0.5, and it voids
    // the good line before it too. In the launch row, b at noon precedes the launch at noon + 0.5
    // and is dropped before contexts are compared, so a remains the only context and the read
    // succeeds.
    const Case cases[] = {
        {"started", stateLine(t0, a, "STATE_VIDEO_STARTED"), noon + 1.5, noon - 60,
         MediaPlaybackState::playing},
        {"paused", stateLine(t0, a, "STATE_VIDEO_PAUSED"), noon + 1.5, noon - 60, MediaPlaybackState::paused},
        {"unknown state", stateLine(t0, a, "STATE_VIDEO_BUFFERING"), noon + 1.5, noon - 60, std::nullopt},
        {"later line wins", stateLine(t0, a, "STATE_VIDEO_STARTED") + stateLine(t1, a, "STATE_VIDEO_PAUSED"),
         noon + 1.5, noon - 60, MediaPlaybackState::paused},
        {"earlier line after a later one is ignored",
         stateLine(t1, a, "STATE_VIDEO_PAUSED") + stateLine(t0, a, "STATE_VIDEO_STARTED"), noon + 1.5,
         noon - 60, MediaPlaybackState::paused},
        {"same time, same state",
         stateLine(t0, a, "STATE_VIDEO_STARTED") + stateLine(t0, a, "STATE_VIDEO_STARTED"), noon + 1.5,
         noon - 60, MediaPlaybackState::playing},
        {"same time, two states",
         stateLine(t0, a, "STATE_VIDEO_STARTED") + stateLine(t0, a, "STATE_VIDEO_PAUSED"), noon + 1.5,
         noon - 60, std::nullopt},
        {"two contexts", stateLine(t0, a, "STATE_VIDEO_STARTED") + stateLine(t1, b, "STATE_VIDEO_STARTED"),
         noon + 1.5, noon - 60, std::nullopt},
        {"a stale line is ignored", stateLine(t0, a, "STATE_VIDEO_STARTED"), noon + 3.5, noon - 60,
         std::nullopt},
        {"a future line voids the read",
         stateLine(t0, a, "STATE_VIDEO_STARTED") +
             stateLine("2024-05-01 12:30:48:000", a, "STATE_VIDEO_PAUSED"),
         noon + 0.5, noon - 60, std::nullopt},
        {"a line before the launch is ignored",
         stateLine(t0, b, "STATE_VIDEO_PAUSED") + stateLine(t1, a, "STATE_VIDEO_STARTED"), noon + 1.5,
         noon + 0.5, MediaPlaybackState::playing},
        {"an impossible day voids the read",
         stateLine("2024-02-30 12:30:45:000", b, "STATE_VIDEO_PAUSED") +
             stateLine(t0, a, "STATE_VIDEO_STARTED"),
         noon + 1.5, noon - 60, std::nullopt},
        {"a time without leading zeros voids the read",
         stateLine("2024-5-01 12:30:45:000", b, "STATE_VIDEO_PAUSED") +
             stateLine(t0, a, "STATE_VIDEO_STARTED"),
         noon + 1.5, noon - 60, std::nullopt},
        {"an unfinished last line is not read",
         stateLine(t0, a, "STATE_VIDEO_STARTED") + "[" + t1 + "]:tlog:[" + a + "][STATE_VIDEO_PAUSED]",
         noon + 1.5, noon - 60, MediaPlaybackState::playing},
        {"other lines and malformed contexts are skipped",
         "[" + t1 + "]:tlog:[Ab+12+1f][STATE_VIDEO_PAUSED]\n" + "x" + stateLine(t1, a, "STATE_VIDEO_PAUSED") +
             "[" + t1 + "]:log:[" + a + "][STATE_VIDEO_PAUSED]\n" + stateLine(t0, a, "STATE_VIDEO_STARTED"),
         noon + 1.5, noon - 60, MediaPlaybackState::playing},
        {"invalid UTF-8 is repaired, not fatal",
         "\xff\xfe garbage\n" + stateLine(t0, a, "STATE_VIDEO_STARTED"), noon + 1.5, noon - 60,
         MediaPlaybackState::playing},
        {"the first line of a cut read is dropped", stateLine(t0, a, "STATE_VIDEO_STARTED"), noon + 1.5,
         noon - 60, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The clock is passed twice, first as the time the file was last written and then as the
        // present, so no row can fail because of an old file.
        const auto evidence =
            YoukuPlaybackLog::parseEvidence(c.text, c.fromStart, c.launch, c.now, c.now, beijing);
        ASSERT_EQ(evidence.has_value(), c.expected.has_value()) << c.name;
        if (evidence) {
            EXPECT_EQ(evidence->state, *c.expected) << c.name;
        }
    }
    // The context and the time come from the line.
    const auto evidence = YoukuPlaybackLog::parseEvidence(stateLine(t0, a, "STATE_VIDEO_STARTED"), true, 0,
                                                          noon, noon + 1, beijing);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->context, a);
    // The time is the line's own, noon, and not the clock's noon + 1.
    EXPECT_DOUBLE_EQ(evidence->observedAt, noon);
}

TEST(YoukuPlaybackLogFormat, ALogNotWrittenInTheLastThreeSecondsGivesNothing) {
    const auto text = stateLine("2024-05-01 12:30:45:000", "A=+1+0x1", "STATE_VIDEO_STARTED");
    EXPECT_TRUE(YoukuPlaybackLog::parseEvidence(text, true, 0, noon, noon + 1, beijing));
    EXPECT_FALSE(YoukuPlaybackLog::parseEvidence(text, true, 0, noon - 2.5, noon + 1, beijing));
    EXPECT_FALSE(YoukuPlaybackLog::parseEvidence(text, true, 0, noon + 2.5, noon + 1, beijing));
}

TEST(YoukuPlaybackLogFormat, AtMostOneMebibyteIsParsed) {
    const auto line = stateLine("2024-05-01 12:30:45:000", "A=+1+0x1", "STATE_VIDEO_STARTED");
    std::string text = line;
    // Fills the text to exactly the limit with one long meaningless line after the good one; the
    // final byte becomes a newline so that this line is complete.
    text.resize(YoukuPlaybackLog::readLimit, 'x');
    text.back() = '\n';
    EXPECT_TRUE(YoukuPlaybackLog::parseEvidence(text, true, 0, noon, noon + 1, beijing));
    // One byte over the limit, and the whole text is refused although its first line is still
    // good.
    text.push_back('\n');
    EXPECT_FALSE(YoukuPlaybackLog::parseEvidence(text, true, 0, noon, noon + 1, beijing));
    // A line as long as the whole read, without its closing bracket, is read once and skipped.
    std::string unbalanced = "[" + std::string(YoukuPlaybackLog::readLimit - 2, '1') + "\n";
    // One bracket, readLimit - 2 digits and a newline add up to exactly the limit, so the text is
    // not turned away for its size and the line really is searched.
    EXPECT_FALSE(YoukuPlaybackLog::parseEvidence(unbalanced, true, 0, noon, noon + 1, beijing));
}

TEST(YoukuPlaybackEvidence, AToggleIsConfirmedByTheOtherStateOfTheSameItemAfterTheSend) {
    // The two observations lie on either side of a send at 100.5, the first at 100 and the second
    // at 101.
    const YoukuPlaybackEvidence playing{MediaPlaybackState::playing, "A", 100};
    const YoukuPlaybackEvidence paused{MediaPlaybackState::paused, "A", 101};
    EXPECT_TRUE(paused.confirmsToggle(playing, 100.5));
    EXPECT_TRUE((YoukuPlaybackEvidence{MediaPlaybackState::playing, "A", 101}.confirmsToggle(
        YoukuPlaybackEvidence{MediaPlaybackState::paused, "A", 100}, 100.5)));
    // The observation must be later than the send; an equal time does not confirm it.
    EXPECT_FALSE(paused.confirmsToggle(playing, 101)) << "observed exactly at the send";
    EXPECT_FALSE(
        (YoukuPlaybackEvidence{MediaPlaybackState::playing, "A", 101}.confirmsToggle(playing, 100.5)));
    // Another context is another item, so its opposite state proves nothing about this toggle.
    EXPECT_FALSE(paused.confirmsToggle(YoukuPlaybackEvidence{MediaPlaybackState::playing, "B", 100}, 100.5));
    // An unknown state before the send has no opposite, so nothing that follows can confirm the
    // toggle.
    EXPECT_FALSE(paused.confirmsToggle(YoukuPlaybackEvidence{MediaPlaybackState::unknown, "A", 100}, 100.5));
}

// ---- Against a real process ----

double playLogWallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The line time of `time` in the computer's zone, as the player writes it.
std::string localLineTime(double time) {
    auto whole = static_cast<std::time_t>(std::floor(time));
    // A fraction of .25 becomes 250. The cap at 999 keeps the field at three digits, as the line
    // format demands.
    const int milliseconds = std::min(999, static_cast<int>((time - double(whole)) * 1000.0));
    std::tm fields{};
    localtime_r(&whole, &fields);
    char text[64];
    // The tm fields count years from 1900 and months from 0, hence the two corrections. The widths
    // give the leading zeros without which the time would be refused.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  milliseconds);
    return text;
}

// A child that holds files open as the player holds its log.
using YoukuLogHolder = testsupport::FileHoldingProcess;

// Each test writes a log, lets a child process hold it open, and reads the evidence by the child's
// process identifier. The folder is a real one below a temporary home and ends in the names the
// reader demands.
class YoukuPlaybackLogFiles : public ::testing::Test {
protected:
    YoukuPlaybackLogFiles() { std::filesystem::create_directories(folder); }

    // The name has to be a valid log name, since the reader goes by it. Calls with the same stamp
    // give the same path.
    std::filesystem::path log(std::string_view stamp = "2024-05-01--12-30-45-123") const {
        return folder / ("com.youku.mac " + std::string(stamp) + ".log");
    }
    static void append(const std::filesystem::path& file, std::string_view state,
                       double at = playLogWallNow(), std::string_view context = "Ab/9=+12+0x1f") {
        // The stream closes when the function returns, so the line is on disk before the next
        // read. Writing also renews the file's modification time, which keeps the log fresh.
        std::ofstream out(file, std::ios::app);
        out << "[" << localLineTime(at) << "]:tlog:[" << context << "][" << state << "] p2p\n";
    }
    // Separates the two kinds of nothing: an error fails the test here, while a read without
    // evidence comes back as nullopt for the caller to judge.
    std::optional<YoukuPlaybackEvidence> read(pid_t pid) const {
        const auto result = YoukuPlaybackLog::readEvidence(folder, pid, launch);
        // The message is evaluated only when the check fails, so error() is not called on a result
        // that holds a value.
        EXPECT_TRUE(result.has_value()) << result.error().message();
        return result ? *result : std::nullopt;
    }

    testsupport::TemporaryDirectory home;
    std::filesystem::path folder = home.path() / "Library" / "Containers" / "优酷" / "PlayLog";
    // Thirty seconds back, so lines appended during the test count as written after the launch.
    double launch = playLogWallNow() - 30;
};

TEST_F(YoukuPlaybackLogFiles, TheLogTheProcessWritesIsFoundAndRead) {
    append(log(), "STATE_VIDEO_STARTED");
    YoukuLogHolder holder({{log(), O_WRONLY | O_APPEND}});
    const auto owned = YoukuPlaybackLog::findOwnedLog(folder, holder.pid(), playLogWallNow);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->path, log().string());
    // The first number after the three standard streams.
    EXPECT_EQ(owned->descriptor, 3);
    const auto evidence = read(holder.pid());
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->state, MediaPlaybackState::playing);
    // The 10 milliseconds put this line after the first one. At the same millisecond the two
    // states would contradict each other and give no evidence.
    append(log(), "STATE_VIDEO_PAUSED", playLogWallNow() + 0.01);
    ASSERT_TRUE(read(holder.pid()));
    EXPECT_EQ(read(holder.pid())->state, MediaPlaybackState::paused);
}

TEST_F(YoukuPlaybackLogFiles, OnlyAFileHeldForWritingUnderItsOwnNameInTheFolderCounts) {
    append(log(), "STATE_VIDEO_STARTED");
    {
        // Name, folder and content are all in order; only the way the file is opened differs.
        YoukuLogHolder reader({{log(), O_RDONLY}});
        EXPECT_FALSE(read(reader.pid())) << "held for reading only";
    }
    // It lies in the right folder and is held for writing, so only its name rules it out.
    const auto other = folder / "notes.log";
    append(other, "STATE_VIDEO_STARTED");
    YoukuLogHolder misnamed({{other, O_WRONLY | O_APPEND}});
    EXPECT_FALSE(read(misnamed.pid()));
    YoukuLogHolder none({});
    EXPECT_FALSE(read(none.pid())) << "the process holds no log: closed";
}

TEST_F(YoukuPlaybackLogFiles, TwoLogsAreRefusedButOneLogOnTwoDescriptorsIsFine) {
    append(log(), "STATE_VIDEO_STARTED");
    {
        // Two descriptors lead to one and the same file, so there is no doubt which log is meant.
        // Being opened for reading and writing counts as being held for writing.
        YoukuLogHolder twice({{log(), O_WRONLY | O_APPEND}, {log(), O_RDWR}});
        EXPECT_TRUE(read(twice.pid()));
    }
    append(log("2024-05-01--12-31-00-000"), "STATE_VIDEO_STARTED");
    YoukuLogHolder two(
        {{log(), O_WRONLY | O_APPEND}, {log("2024-05-01--12-31-00-000"), O_WRONLY | O_APPEND}});
    // Both logs are valid and fresh. The reader does not pick the newer one but gives no evidence.
    EXPECT_FALSE(read(two.pid()));
}

TEST_F(YoukuPlaybackLogFiles, AFileSwappedOrReplacedUnderTheLogsNameIsRefused) {
    append(log(), "STATE_VIDEO_STARTED");
    YoukuLogHolder holder({{log(), O_WRONLY | O_APPEND}});
    // Shows that the setup works before anything is swapped, so the later refusals come from the
    // swap.
    ASSERT_TRUE(read(holder.pid()));

    // The name now leads elsewhere through a symbolic link: the process's file has no name.
    const auto elsewhere = home.path() / "elsewhere.log";
    // The target holds a fresh and valid line. A reader that followed the link would report
    // paused, so the empty result shows that it did not.
    append(elsewhere, "STATE_VIDEO_PAUSED");
    const auto kept = folder / "kept";
    // Renaming leaves the child's descriptor open on the same file, now called kept, a name that
    // is not a log name.
    std::filesystem::rename(log(), kept);
    std::filesystem::create_symlink(elsewhere, log());
    EXPECT_FALSE(read(holder.pid()));

    // Or a new file of the same name.
    std::filesystem::remove(log());
    // Creates a second file under the old name, with good content, while the child still holds the
    // first one. The same name is not enough; it must be the same file.
    append(log(), "STATE_VIDEO_PAUSED");
    EXPECT_FALSE(read(holder.pid()));
}

TEST_F(YoukuPlaybackLogFiles, AProcessThatEndedOrRestartedHasNoEvidence) {
    append(log(), "STATE_VIDEO_STARTED");
    pid_t ended = 0;
    {
        YoukuLogHolder first({{log(), O_WRONLY | O_APPEND}});
        // Kept outside the block, because the identifier is needed once the holder has gone out of
        // scope and its process has ended.
        ended = first.pid();
        ASSERT_TRUE(read(ended));
    }
    EXPECT_FALSE(read(ended));
    // A new run ignores what the log says from before its launch.
    YoukuLogHolder second({{log(), O_WRONLY | O_APPEND}});
    // read() passes this field on. Set half a second ahead, it makes the line already in the log
    // older than the launch, although the new process does hold the file.
    launch = playLogWallNow() + 0.5;
    EXPECT_FALSE(read(second.pid()));
}

TEST_F(YoukuPlaybackLogFiles, AStaleLogIsNoEvidence) {
    append(log(), "STATE_VIDEO_STARTED");
    YoukuLogHolder holder({{log(), O_WRONLY | O_APPEND}});
    // Access time and modification time, in that order, both ten seconds back. The line inside is
    // still fresh, so only the age of the file can void the read.
    const timespec old[2] = {{static_cast<time_t>(playLogWallNow()) - 10, 0},
                             {static_cast<time_t>(playLogWallNow()) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, log().c_str(), old, 0), 0);
    EXPECT_FALSE(read(holder.pid()));
}

TEST_F(YoukuPlaybackLogFiles, AMissingOrUnlistableFolderIsAnErrorOtherFoldersGiveNothing) {
    std::filesystem::remove_all(folder);
    // The test's own process identifier will do, because the folder already decides the outcome.
    const auto missing = YoukuPlaybackLog::readEvidence(folder, ::getpid(), launch);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // Not the player's folder at all, or a link to it: nothing is read.
    const auto elsewhere = YoukuPlaybackLog::readEvidence(home.path(), ::getpid(), launch);
    // The outer check says that no error occurred, the inner one that there is no evidence.
    EXPECT_TRUE(elsewhere && !*elsewhere);
    const auto real = home.path() / "real";
    std::filesystem::create_directories(real);
    // The link bears the exact path of a play-log folder, so its name passes and only its being a
    // link keeps it from being read.
    std::filesystem::create_symlink(real, folder);
    const auto linked = YoukuPlaybackLog::readEvidence(folder, ::getpid(), launch);
    EXPECT_TRUE(linked && !*linked);
    // Placed after the checks that hold for any user, so a run as root still covers those.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder: the refused folder cannot be shown";
    // Removes the link and not the folder it points to; the next line then creates a real folder
    // in its place.
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::none);
    const auto refused = YoukuPlaybackLog::readEvidence(folder, ::getpid(), launch);
    // Permissions come back before the assertions, as a failing ASSERT leaves the test at once and
    // the temporary directory still has to be cleared away.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::permission_denied);
}

}  // namespace
}  // namespace orvanta
