#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The player's log times, written in the computer's current time zone: line times as
// "yyyy-MM-dd HH:mm:ss.SSS" in a line's first 23 characters, file names as
// "play yyyy-MM-dd HH-mm-ss.log". Times are wall-clock seconds since 1970.
namespace tencentLogTime {

// The time of a line's first 23 characters: fixed digits, real calendar values.
std::optional<double> lineTime(std::string_view line);
// As `lineTime`, and writing that time back gives exactly the same 23 characters.
std::optional<double> journalLineTimestamp(std::string_view line);
// The creation time a log file name carries; none for any other name.
std::optional<double> fileNameDate(std::string_view name);

std::string formatLineTime(double time);
std::string formatFileName(double time);

}  // namespace tencentLogTime
}  // namespace orvanta
