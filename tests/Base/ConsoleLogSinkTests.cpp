/*
 * Checks the exact text the console sink writes in its two styles, which levels it leaves out, and
 * how the style is chosen for a descriptor. The helper sends one record through a fresh sink into
 * a memory stream and returns what arrived, so an empty string means the record was dropped.
 */
#include "Base/ConsoleLogSink.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

// What the console sink writes for one record, in a style.
std::string consoleSinkLine(base::ConsoleLogSink::Style style, bool debug, base::LogLevel level,
                            const std::string& message = "hello") {
    char* buffer = nullptr;
    std::size_t size = 0;
    // The stream allocates the buffer itself and sets both variables when flushed or closed, so
    // they hold nothing usable before then.
    std::FILE* stream = ::open_memstream(&buffer, &size);
    {
        base::ConsoleLogSink sink(stream, style, debug);
        sink.write({level, "org.velmark.orvanta", "startup", message});
    }
    // Closed only after the sink, which writes to it, is gone, and before the text is read. The
    // buffer outlives the stream and is the caller's to free.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(ConsoleLogSink, StampsEachLineWithItsTimeAndLevelOrTheJournalsPriority) {
    using Style = base::ConsoleLogSink::Style;
    using base::LogLevel;
    // The time comes from the running clock, so only its shape is matched, down to three digits of
    // milliseconds.
    const std::regex stamped(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} notice org\.velmark\.orvanta:startup hello\n$)");
    EXPECT_TRUE(std::regex_match(consoleSinkLine(Style::timestamped, false, LogLevel::notice), stamped))
        << consoleSinkLine(Style::timestamped, false, LogLevel::notice);
    const struct {
        LogLevel level;
        const char* line;
    } journal[] = {
        {LogLevel::debug, "<7>org.velmark.orvanta:startup hello\n"},
        {LogLevel::info, "<6>org.velmark.orvanta:startup hello\n"},
        {LogLevel::notice, "<5>org.velmark.orvanta:startup hello\n"},
        {LogLevel::error, "<3>org.velmark.orvanta:startup hello\n"},
        {LogLevel::fault, "<2>org.velmark.orvanta:startup hello\n"},
    };
    // Debug is switched on here, or the first row would come back empty. The numbers are syslog
    // priorities, where lower is more severe, so fault (2) ranks above error (3).
    for (const auto& row : journal) EXPECT_EQ(consoleSinkLine(Style::journal, true, row.level), row.line);
    // The journal takes a line for a record: the rest of a message must not lose its priority.
    EXPECT_EQ(consoleSinkLine(Style::journal, false, LogLevel::error, "one\ntwo"),
              "<3>org.velmark.orvanta:startup one two\n");
}

TEST(ConsoleLogSink, LeavesDebugOutUnlessAsked) {
    using Style = base::ConsoleLogSink::Style;
    for (const auto style : {Style::timestamped, Style::journal}) {
        EXPECT_EQ(consoleSinkLine(style, false, base::LogLevel::debug), "");
        // The same record with the flag set shows that the flag, not the style, held it back.
        EXPECT_NE(consoleSinkLine(style, true, base::LogLevel::debug), "");
        EXPECT_NE(consoleSinkLine(style, false, base::LogLevel::info), "");
    }
}

// systemd names the stream it reads as "device:inode"; a descriptor elsewhere (a terminal, a file
// the output was sent on to) gets the stamped lines.
TEST(ConsoleLogSink, WritesForTheJournalOnlyWhenItReadsThisVeryDescriptor) {
    // A real file gives a device and inode to build the name from.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    struct stat status {};
    ASSERT_EQ(::fstat(::fileno(file), &status), 0);
    const auto same = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    // Same device, next inode: a match on the device alone must not choose the journal style.
    const auto other = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
    using Style = base::ConsoleLogSink::Style;
    EXPECT_EQ(base::ConsoleLogSink::styleFor(::fileno(file), same.c_str()), Style::journal);
    EXPECT_EQ(base::ConsoleLogSink::styleFor(::fileno(file), other.c_str()), Style::timestamped);
    // Null is what getenv returns for a variable that is not set.
    EXPECT_EQ(base::ConsoleLogSink::styleFor(::fileno(file), nullptr), Style::timestamped);
    EXPECT_EQ(base::ConsoleLogSink::styleFor(::fileno(file), ""), Style::timestamped);
    std::fclose(file);
}

}  // namespace
