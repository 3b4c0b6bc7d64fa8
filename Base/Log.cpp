/*
 * Holds the one process-wide sink and routes log records to it. Logger::emit fetches the sink
 * through logSink and calls its write; sinkMutex guards only the pointer, so a write runs outside
 * that lock and a sink must guard its own state.
 */
#include "Base/Log.hpp"

#include "Base/ConsoleLogSink.hpp"

#include <atomic>
#include <cstdio>

namespace base {
namespace {

std::mutex sinkMutex;
// Created on first use, so code that logs during static initialisation still finds a sink. Call
// with sinkMutex held.
std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = std::make_shared<ConsoleLogSink>();
    return sink;
}

}  // namespace

std::string_view toString(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "unknown";
}

void StderrLogSink::write(const LogRecord& record) {
    static ConsoleLogSink console;
    console.write(record);
}

void MemoryLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> MemoryLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

bool MemoryLogSink::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& record : records_) {
        if (record.message.find(text) != std::string::npos) return true;
    }
    return false;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    // A null sink restores the console, so logSink never returns null and emit needs no check.
    currentSink() = sink ? std::move(sink) : std::make_shared<ConsoleLogSink>();
}

std::shared_ptr<LogSink> logSink() {
    std::lock_guard lock(sinkMutex);
    return currentSink();
}

void Logger::emit(LogLevel level, std::string message) const {
    logSink()->write(LogRecord{level, subsystem_, category_, std::move(message)});
}

}  // namespace base
