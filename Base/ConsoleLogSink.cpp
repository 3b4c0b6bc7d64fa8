/*
 * Formats each log record as one write to a C stream and flushes it. The style is settled once, at
 * construction, by checking whether standard error is the very file the journal named in the
 * environment. A mutex keeps records from different threads from mixing; the stream is borrowed
 * and not closed here, so it must outlive the sink.
 */
#include "Base/ConsoleLogSink.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace base {
namespace {

// The wall time to the millisecond, as the user's clock shows it.
std::string consoleTimestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The date and time take 19 characters, so the milliseconds overwrite the terminator at index
    // 19. The division truncates: 123,999,999 ns prints as .123.
    std::snprintf(text + length, sizeof text - length, ".%03ld", now.tv_nsec / 1000000);
    return text;
}

}  // namespace

ConsoleLogSink::ConsoleLogSink(bool debug)
    : ConsoleLogSink(stderr, styleFor(STDERR_FILENO, std::getenv("JOURNAL_STREAM")), debug) {}

ConsoleLogSink::ConsoleLogSink(std::FILE* stream, Style style, bool debug)
    : stream_(stream), style_(style), debug_(debug) {}

ConsoleLogSink::Style ConsoleLogSink::styleFor(int fd, const char* journalStream) {
    struct stat status {};
    // The variable alone proves nothing: a process can inherit it and have its output redirected
    // elsewhere, and then the device and inode differ.
    if (journalStream == nullptr || ::fstat(fd, &status) != 0) return Style::timestamped;
    const std::string expected = std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
                                 std::to_string(static_cast<unsigned long long>(status.st_ino));
    return expected == journalStream ? Style::journal : Style::timestamped;
}

int ConsoleLogSink::journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return 7;
        case LogLevel::info: return 6;
        case LogLevel::notice: return 5;
        case LogLevel::error: return 3;
        case LogLevel::fault: return 2;
    }
    // A value outside the enum is filed like a notice.
    return 5;
}

void ConsoleLogSink::write(const LogRecord& record) {
    // Needs no lock, as debug_ does not change after construction.
    if (record.level == LogLevel::debug && !debug_) return;
    std::lock_guard lock(mutex_);
    if (style_ == Style::journal) {
        // The journal files every line on its own, and only the first would carry the priority.
        std::string message = record.message;
        for (auto& character : message) {
            // A message "a\nb" is written as "a b".
            if (character == '\n' || character == '\r') character = ' ';
        }
        std::fprintf(stream_, "<%d>%s:%s %s\n", journalPriority(record.level), record.subsystem.c_str(),
                     record.category.c_str(), message.c_str());
    } else {
        std::fprintf(stream_, "%s %.*s %s:%s %s\n", consoleTimestamp().c_str(),
                     static_cast<int>(toString(record.level).size()), toString(record.level).data(),
                     record.subsystem.c_str(), record.category.c_str(), record.message.c_str());
    }
    // Flushed per record, so that a crash does not lose lines held in the stream's buffer.
    std::fflush(stream_);
}

}  // namespace base
