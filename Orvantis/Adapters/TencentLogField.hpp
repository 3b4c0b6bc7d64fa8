#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One value of the player's log lines: a fixed opening (one of a few), a fixed head that is part
// of the value ("0x" of an address, or nothing), a run of at least one character of one class,
// and a fixed closing. Found by scanning, not by a backtracking matcher,
// so a line of any length costs time in proportion to it and no stack: the log is written by
// another program and a single line may be as long as the reader lets a line grow.
class TencentLogField {
public:
    enum class Characters { decimalDigits, lowerHexDigits, lettersAndDigits };

    TencentLogField(std::initializer_list<std::string_view> openings, std::string_view head,
                    Characters characters, std::string_view closing);

    // The head and run of the leftmost place where the whole field stands in `line`; none elsewhere.
    std::optional<std::string> firstIn(std::string_view line) const;

private:
    bool belongs(char c) const;

    std::vector<std::string_view> openings_;
    std::string_view head_;
    Characters characters_;
    std::string_view closing_;
};

}  // namespace orvanta
