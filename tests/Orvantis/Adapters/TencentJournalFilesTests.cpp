// The player-log discovery and reader against real files in a temporary folder, held open by a
// small child process as the player would hold them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Base/TimeSource.hpp"
#include "Orvantis/Adapters/TencentJournalReader.hpp"
#include "Orvantis/Adapters/TencentLogTime.hpp"
#include "Support/FileHoldingProcess.hpp"

extern char** environ;

namespace orvanta {
namespace {

double filesNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A child that holds the given files open for reading, as the player holds its log.
class LogHolder : public testsupport::FileHoldingProcess {
public:
    explicit LogHolder(const std::vector<std::filesystem::path>& files)
        : FileHoldingProcess(readOnly(files)) {}

private:
    static std::vector<std::pair<std::filesystem::path, int>> readOnly(
        const std::vector<std::filesystem::path>& files) {
        std::vector<std::pair<std::filesystem::path, int>> opened;
        for (const auto& file : files) opened.emplace_back(file, O_RDONLY);
        return opened;
    }
};

struct LogFolder {
    std::filesystem::path path;
    double launch = std::floor(filesNow()) - 1;

    LogFolder() {
        char pattern[] = "/tmp/orvanta-tencent-logs-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~LogFolder() { std::filesystem::remove_all(path); }

    static std::string line(double time, std::string_view text) {
        return tencentLogTime::formatLineTime(time) + " " + std::string(text) + "\n";
    }
    // A log named after `nameTime`, with a first line at `eventTime`, padded to `size` bytes. The
    // file is born when this is called: the player names each log after its own birth, and a name
    // two seconds or more away from the birth time is not one of its logs.
    std::filesystem::path write(double nameTime, double eventTime, std::uint64_t size = 0,
                                std::string extra = {}, bool retired = false) {
        const auto file = path / tencentLogTime::formatFileName(nameTime);
        std::ofstream out(file, std::ios::binary);
        std::string text = line(eventTime, "log start") + extra;
        text.reserve(size);
        const auto filler =
            line(eventTime, "filler ..............................................................");
        while (text.size() + filler.size() <= size) text += filler;
        if (size > text.size()) text += std::string(size - text.size() - 1, 'x') + "\n";
        out << text;
        out.close();
        if (retired) {
            const unsigned char mark = 0x01;
            ::setxattr(file.c_str(), tencentRetiredAttribute, &mark, 1, 0);
        }
        return file;
    }
    bool supportsRetiredMark() const {
        const auto probe = path / "probe";
        std::ofstream(probe) << "x";
        const unsigned char mark = 0x01;
        const bool supported = ::setxattr(probe.c_str(), tencentRetiredAttribute, &mark, 1, 0) == 0;
        std::filesystem::remove(probe);
        return supported;
    }
};

// Waits for the next whole second of the wall clock and answers it, so that logs written at once
// after it are born within their named second.
double filesNextSecond() {
    const double next = std::floor(filesNow()) + 1;
    while (filesNow() < next) usleep(static_cast<useconds_t>((next - filesNow()) * 1e6) + 1000);
    return next;
}

TencentMediaTarget filesTarget(pid_t pid, double launchedAt) {
    TencentMediaTarget target{"com.tencent.tenvideo", pid, launchedAt, "/apps/com.tencent.tenvideo.desktop"};
    target.registersControlScheme = true;
    return target;
}

TEST(TencentJournalFiles, TheOpenLogIsFoundThroughTheProcessDescriptors) {
    LogFolder logs;
    const auto now = filesNow();
    const auto open = logs.write(now, now);
    const auto other = logs.path / "play 2024-01-31 12-00-00.txt";
    std::ofstream(other) << "x\n";
    {
        LogHolder holder({open, open, other});
        ASSERT_GT(holder.pid(), 0);
        const auto found = locateOpenPlayLog(holder.pid(), logs.path);
        ASSERT_TRUE(found) << "the same file on two descriptors counts once";
        EXPECT_EQ(found->path, open.string());
        EXPECT_FALSE(locateOpenPlayLog(holder.pid(), "/tmp")) << "another folder";
    }
    const auto second = logs.write(now - 1, now);
    LogHolder twoLogs({open, second});
    EXPECT_FALSE(locateOpenPlayLog(twoLogs.pid(), logs.path)) << "two different logs open";
}

TEST(TencentJournalFiles, SegmentsNeedTimedFirstLinesAndALineFeedNearTheEnd) {
    LogFolder logs;
    const auto now = filesNow();
    auto examine = [&](const std::string& content) {
        const auto file = logs.path / "segment.log";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        struct stat status {};
        ::stat(file.c_str(), &status);
        return TencentJournalSegment::load({file.string(), status.st_ino, status.st_dev});
    };
    EXPECT_FALSE(examine(""));
    EXPECT_FALSE(examine("\n" + LogFolder::line(now, "x")));
    EXPECT_FALSE(examine("no time here\n"));
    EXPECT_FALSE(examine(LogFolder::line(now, "x") + std::string(140000, 'y'))) << "no line feed at the end";
    // The tail starts inside a line; the last timed line gives the last event.
    const auto segment = examine(LogFolder::line(now, "x") + std::string(140000, 'y') + "\n" +
                                 LogFolder::line(now + 1, "\xFF broken") + "untimed\n");
    ASSERT_TRUE(segment);
    EXPECT_NEAR(segment->lastEvent, now + 1, 0.002);
    EXPECT_FALSE(segment->isArchived);
}

TEST(TencentJournalFiles, ChainsOfRetiredFilesMustBeExactlyAsExpected) {
    if (!LogFolder().supportsRetiredMark())
        GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
    struct Case {
        const char* why;
        std::uint64_t size;
        bool retired;
        bool chains;
    };
    const Case cases[] = {
        {"smallest retired size", 5242880, true, true}, {"largest retired size", 5373952, true, true},
        {"one byte too small", 5242879, true, false},   {"one byte too large", 5373953, true, false},
        {"attribute missing", 5242880, false, false},
    };
    // Every case's retired log is born in one second and its open log in a later one, as the
    // player rolls over to a new file.
    std::vector<std::unique_ptr<LogFolder>> folders;
    const double retiredAt = filesNextSecond();
    for (const auto& c : cases) {
        folders.push_back(std::make_unique<LogFolder>());
        folders.back()->write(retiredAt, retiredAt, c.size, {}, c.retired);
    }
    const double openedAt = filesNextSecond();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto open = folders[i]->write(openedAt, openedAt);
        LogHolder holder({open});
        const auto located = locateOpenPlayLog(holder.pid(), folders[i]->path);
        ASSERT_TRUE(located) << c.why;
        const auto chain = TencentJournalSegment::chain(*located, retiredAt - 0.5);
        ASSERT_EQ(chain.has_value(), c.chains) << c.why;
        if (chain) {
            ASSERT_EQ(chain->size(), 2u) << c.why;
            EXPECT_TRUE(chain->front().isArchived);
            EXPECT_EQ(chain->front().size, c.size);
            EXPECT_EQ(chain->back().file, *located) << "the open file comes last";
        }
    }

    // An open file that already carries the mark has no chain; nor has a launch whose first log
    // was born more than 30 s after it.
    LogFolder logs;
    const auto now = filesNow();
    const auto marked = logs.write(now, now, 0, {}, true);
    LogHolder holder({marked});
    EXPECT_FALSE(TencentJournalSegment::chain(*locateOpenPlayLog(holder.pid(), logs.path), now - 2));
    std::filesystem::remove(marked);
    const auto late = logs.write(now, now);
    LogHolder lateHolder({late});
    const auto lateFile = locateOpenPlayLog(lateHolder.pid(), logs.path);
    ASSERT_TRUE(lateFile);
    EXPECT_TRUE(TencentJournalSegment::chain(*lateFile, now - 2));
    EXPECT_FALSE(TencentJournalSegment::chain(*lateFile, now - 31));
}

std::string filesStartLines(double t) {
    return LogFolder::line(t,
                           "<QLVPlayerController: 0x1a> will play with ` scene:1 <QLVVodPlayerItem: 0xa>") +
           LogFolder::line(t,
                           "<QLVPlayerController: 0x1a> did start play with item:<QLVVodPlayerItem: 0xa> "
                           "<cid:mzc00200abcdefg, vid:v0000000004, title:\xE7\xAC\xAC"
                           "4\xE9\x9B\x86, x>");
}

TEST(TencentJournalFiles, TheReaderFollowsTheOpenFileAndStartsOverWhenItChanges) {
    LogFolder logs;
    if (!logs.supportsRetiredMark()) GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
    const auto now = filesNow();
    const auto open = logs.write(now, now, 0, filesStartLines(now));
    LogHolder holder({open});
    TencentJournalReader reader([&](std::int32_t pid) { return locateOpenPlayLog(pid, logs.path); },
                                filesNow);
    const auto target = filesTarget(holder.pid(), now - 2);
    auto evidence = reader.evidence(target);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->state, MediaPlaybackState::playing);
    EXPECT_EQ(reader.evidence(target), evidence) << "nothing new, the same evidence";

    {
        std::ofstream append(open, std::ios::app | std::ios::binary);
        append << LogFolder::line(now + 0.5, "<QLVPlayerController: 0x1a> did pause with x") << "2024-01-";
    }
    EXPECT_FALSE(reader.evidence(target)) << "the player is in the middle of a line";
    {
        std::ofstream append(open, std::ios::app | std::ios::binary);
        append << "31 rest of the line\n";
    }
    evidence = reader.evidence(target);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->state, MediaPlaybackState::paused);

    auto other = target;
    other.registersControlScheme = false;
    EXPECT_FALSE(reader.evidence(other));
    EXPECT_EQ(reader.offset(), 0u) << "an unreadable target resets the reader";

    std::filesystem::resize_file(open, 10);
    EXPECT_FALSE(reader.evidence(target)) << "a truncated file resets";
}

TEST(TencentJournalFiles, ALongLaunchIsReadEightMegabytesAtATime) {
    LogFolder logs;
    if (!logs.supportsRetiredMark()) GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
    // A retired file of 5.1 MiB and an open one of 4 MiB, born a second later: more than one
    // read's worth.
    const auto retiredAt = filesNextSecond();
    logs.write(retiredAt, retiredAt, 5373952, filesStartLines(retiredAt), true);
    const auto openedAt = filesNextSecond();
    const auto open = logs.write(openedAt, openedAt, 4 * 1024 * 1024);
    LogHolder holder({open});
    TencentJournalReader reader([&](std::int32_t pid) { return locateOpenPlayLog(pid, logs.path); },
                                [] { return filesNow() + 5; });
    const auto target = filesTarget(holder.pid(), retiredAt - 0.5);
    EXPECT_FALSE(reader.evidence(target)) << "8 MiB read, more to go";
    ASSERT_EQ(reader.segments().size(), 2u);
    EXPECT_EQ(reader.segmentIndex(), 1u);
    EXPECT_EQ(reader.offset(), TencentJournalReader::maximumRead - 5373952);
    const auto evidence = reader.evidence(target);
    ASSERT_TRUE(evidence) << "the rest read; the playback started in the retired file";
    EXPECT_EQ(evidence->episodeNumber, 4);
}

}  // namespace
}  // namespace orvanta
