/*
 * Diverts logging into an in-memory sink for as long as an object lives, so that a test can search
 * the records written meanwhile.
 */
#pragma once

#include <memory>
#include <string_view>

#include "Base/Log.hpp"

namespace testsupport {

// Collects every log line while it lives, then gives the previous sink back.
class LogCapture {
public:
    // Both members are initialised before this body runs, so the old sink is saved before the new
    // one goes in.
    LogCapture() : previous_(base::logSink()) { base::setLogSink(sink_); }
    ~LogCapture() { base::setLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const base::MemoryLogSink& sink() const { return *sink_; }
    bool hasError(std::string_view text) const {
        for (const auto& record : sink_->records()) {
            // Levels above error count too, and the text may stand anywhere in the message.
            if (record.level >= base::LogLevel::error && record.message.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    std::shared_ptr<base::LogSink> previous_;
    std::shared_ptr<base::MemoryLogSink> sink_ = std::make_shared<base::MemoryLogSink>();
};

}  // namespace testsupport
