/*
 * Converts between the local calendar times written in log lines and file names and wall-clock
 * seconds. Parsing checks the fixed layout, reads the digits, and lets mktime apply the time zone.
 * journalLineTimestamp() and fileNameDate() then format the result again and demand the same text,
 * so parser and formatter must change together. Results depend on the process's time zone matching
 * the one the text was written in.
 */
#include "Orvantis/Adapters/TencentLogTime.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvanta::tencentLogTime {
namespace {

// Reads `count` decimal digits at `offset`; none when any is not a digit.
std::optional<int> logTimeDigits(std::string_view text, std::size_t offset, std::size_t count) {
    // There is no bounds check here: callers make sure that offset + count lies within the text.
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[offset + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct LogTimeFields {
    int year, month, day, hour, minute, second, millisecond;
};

// Local calendar fields to wall seconds; none for values the calendar does not have.
std::optional<double> logTimeSeconds(const LogTimeFields& f) {
    // Lower bounds for the hour, minute and second are not needed, since fields parsed from digits
    // cannot be negative. Day 31 passes for every month here; 30 February is caught after mktime.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 ||
        f.second > 59) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = f.year - 1900;
    fields.tm_mon = f.month - 1;
    fields.tm_mday = f.day;
    fields.tm_hour = f.hour;
    fields.tm_min = f.minute;
    fields.tm_sec = f.second;
    // A negative value lets mktime work out whether summer time applies.
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    // mktime reports failure as -1, which is also the valid second before 1970 began in UTC, so
    // fields in December 1969 are let through.
    if (seconds == static_cast<std::time_t>(-1) && !(fields.tm_year == 69 && fields.tm_mon == 11)) {
        return std::nullopt;
    }
    // mktime moves a day past the month's end into the next month: such a date does not exist.
    if (fields.tm_mday != f.day || fields.tm_mon != f.month - 1) return std::nullopt;
    return double(seconds) + f.millisecond / 1000.0;
}

// The length test must come first because the separators are read at fixed positions. Whatever
// follows the 23 characters is ignored.
std::optional<LogTimeFields> parseLineFields(std::string_view line) {
    if (line.size() < 23) return std::nullopt;
    const auto text = line.substr(0, 23);
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':' ||
        text[19] != '.') {
        return std::nullopt;
    }
    const auto year = logTimeDigits(text, 0, 4), month = logTimeDigits(text, 5, 2),
               day = logTimeDigits(text, 8, 2), hour = logTimeDigits(text, 11, 2),
               minute = logTimeDigits(text, 14, 2), second = logTimeDigits(text, 17, 2),
               milli = logTimeDigits(text, 20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !milli) return std::nullopt;
    return LogTimeFields{*year, *month, *day, *hour, *minute, *second, *milli};
}

std::tm localFields(double time, int& milliseconds) {
    auto whole = static_cast<std::time_t>(std::floor(time));
    // Rounding makes up for fractions a double cannot hold exactly; cutting off could turn .123
    // into .122 and break the round trip. It can also reach a full second: 9.9996 gives 1000,
    // which becomes second 10 with 0 milliseconds.
    milliseconds = static_cast<int>(std::llround((time - double(whole)) * 1000.0));
    if (milliseconds >= 1000) {
        milliseconds -= 1000;
        ++whole;
    }
    std::tm fields{};
    localtime_r(&whole, &fields);
    return fields;
}

}  // namespace

std::optional<double> lineTime(std::string_view line) {
    const auto fields = parseLineFields(line);
    if (!fields) return std::nullopt;
    return logTimeSeconds(*fields);
}

std::optional<double> journalLineTimestamp(std::string_view line) {
    const auto time = lineTime(line);
    // The comparison catches clock times skipped when summer time begins: mktime shifts them by an
    // hour, which the day and month test does not notice.
    if (!time || formatLineTime(*time) != line.substr(0, 23)) return std::nullopt;
    return time;
}

std::optional<double> fileNameDate(std::string_view name) {
    constexpr std::string_view prefix = "play ";
    constexpr std::string_view suffix = ".log";
    // The exact length of 28 makes the fixed positions below valid and rules out names with
    // additions.
    if (name.size() != prefix.size() + 19 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const auto text = name.substr(prefix.size(), 19);
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != '-' || text[16] != '-')
        return std::nullopt;
    const auto year = logTimeDigits(text, 0, 4), month = logTimeDigits(text, 5, 2),
               day = logTimeDigits(text, 8, 2), hour = logTimeDigits(text, 11, 2),
               minute = logTimeDigits(text, 14, 2), second = logTimeDigits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const auto time = logTimeSeconds({*year, *month, *day, *hour, *minute, *second, 0});
    // As with lines, a time that mktime had to shift no longer gives the same name and is refused.
    if (!time || formatFileName(*time) != name) return std::nullopt;
    return time;
}

std::string formatLineTime(double time) {
    int milliseconds = 0;
    const auto fields = localFields(time, milliseconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  milliseconds);
    return text;
}

std::string formatFileName(double time) {
    int milliseconds = 0;
    // Dropping the fraction first keeps rounding from reaching the next second: 9.9996 is named
    // for second 9, though formatLineTime() writes it as 10.000.
    const auto fields = localFields(std::floor(time), milliseconds);
    char text[64];
    std::snprintf(text, sizeof text, "play %04d-%02d-%02d %02d-%02d-%02d.log", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

}  // namespace orvanta::tencentLogTime
