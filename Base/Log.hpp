/*
 * Turns a format string and its arguments into a record for the process-wide sink. A Logger level
 * method calls formatLog, which replaces {} markers in turn through appendArgument; the overload
 * chosen decides whether the value itself is written. The finished text goes to emit, which adds
 * the subsystem and category. Text is built before a sink sees the level, so a record that a sink
 * drops still costs its formatting.
 */
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace base {

enum class LogLevel { debug, info, notice, error, fault };

std::string_view toString(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // May be called from several threads at once, since emit holds no lock around it.
    virtual void write(const LogRecord& record) = 0;
};

// Writes to standard error as `ConsoleLogSink` does, leaving debug records out.
class StderrLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;

private:
    std::mutex mutex_;
};

// Keeps every record, for tests.
class MemoryLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// The process-wide sink (standard error until replaced). Safe from any thread.
void setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> logSink();

// Values in log messages are private unless marked public: a private value is written as
// "<private>". Numbers and Booleans passed bare are public, everything else bare is private.
// Secrets must never be passed at all.
template <typename T>
struct PublicValue {
    const T& value;
};
template <typename T>
struct PrivateValue {
    const T& value;
};
// The result refers to its argument, so use it within the same full expression: a wrapper around a
// temporary dangles if stored.
template <typename T>
PublicValue<T> pub(const T& value) {
    return {value};
}
template <typename T>
PrivateValue<T> priv(const T& value) {
    return {value};
}

namespace detail {

template <typename T>
void appendValue(std::ostringstream& out, const T& value) {
    // By default a stream would print a bool as 1 or 0.
    if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else {
        out << value;
    }
}

template <typename T>
void appendArgument(std::ostringstream& out, const PublicValue<T>& value) {
    appendValue(out, value.value);
}
template <typename T>
void appendArgument(std::ostringstream& out, const PrivateValue<T>&) {
    out << "<private>";
}
// Takes what is not wrapped; the two overloads above are more specialised and win for PublicValue
// and PrivateValue.
template <typename T>
void appendArgument(std::ostringstream& out, const T& value) {
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
        // A scoped enum has no stream operator by default, so the underlying value is written.
        if constexpr (std::is_enum_v<T>) {
            out << static_cast<std::underlying_type_t<T>>(value);
        } else {
            appendValue(out, value);
        }
    } else {
        out << "<private>";
    }
}

// Ends the recursion once the arguments are used up; a {} still left is written as it stands.
inline void formatInto(std::ostringstream& out, std::string_view format) {
    out << format;
}

// Handles one argument per call. With "a {} b {}" and 7 it writes "a ", then 7, then passes on " b
// {}", giving "a 7 b {}". Arguments beyond the last {} are dropped. Inserted text is not scanned,
// so a {} inside a value stays literal.
template <typename First, typename... Rest>
void formatInto(std::ostringstream& out, std::string_view format, const First& first, const Rest&... rest) {
    const auto at = format.find("{}");
    if (at == std::string_view::npos) {
        out << format;
        return;
    }
    out << format.substr(0, at);
    appendArgument(out, first);
    formatInto(out, format.substr(at + 2), rest...);
}

}  // namespace detail

template <typename... Args>
std::string formatLog(std::string_view format, const Args&... args) {
    std::ostringstream out;
    detail::formatInto(out, format, args...);
    return out.str();
}

// A named log: subsystem (for example "org.velmark.orvanta") and category ("startup").
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    template <typename... Args>
    void debug(std::string_view format, const Args&... args) const {
        emit(LogLevel::debug, formatLog(format, args...));
    }
    template <typename... Args>
    void info(std::string_view format, const Args&... args) const {
        emit(LogLevel::info, formatLog(format, args...));
    }
    template <typename... Args>
    void notice(std::string_view format, const Args&... args) const {
        emit(LogLevel::notice, formatLog(format, args...));
    }
    template <typename... Args>
    void error(std::string_view format, const Args&... args) const {
        emit(LogLevel::error, formatLog(format, args...));
    }
    template <typename... Args>
    void fault(std::string_view format, const Args&... args) const {
        emit(LogLevel::fault, formatLog(format, args...));
    }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    void emit(LogLevel level, std::string message) const;

    std::string subsystem_;
    std::string category_;
};

}  // namespace base
