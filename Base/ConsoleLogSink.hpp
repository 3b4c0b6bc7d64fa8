#pragma once

#include <cstdio>
#include <mutex>

#include "Base/Log.hpp"

namespace base {

// Writes one line per record to a stream, standard error by default. In a terminal or a file a
// line reads "2026-12-17 19:55:01.123 notice subsystem:category message" (local time); under the
// journal, which stamps lines itself, it starts with the journal's priority instead:
// "<5>subsystem:category message". Debug records are left out unless asked for.
class ConsoleLogSink final : public LogSink {
public:
    enum class Style { timestamped, journal };

    // Standard error, styled for whoever reads it.
    explicit ConsoleLogSink(bool debug = false);
    ConsoleLogSink(std::FILE* stream, Style style, bool debug);

    void write(const LogRecord& record) override;

    // The journal reads descriptor `fd` when `journalStream` (systemd's JOURNAL_STREAM,
    // "device:inode") names the file it is open on.
    static Style styleFor(int fd, const char* journalStream);
    // The syslog priority the journal files a level under.
    static int journalPriority(LogLevel level);

private:
    std::FILE* stream_;
    Style style_;
    bool debug_;
    std::mutex mutex_;
};

}  // namespace base
