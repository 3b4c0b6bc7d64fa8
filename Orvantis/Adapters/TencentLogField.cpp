#include "Orvantis/Adapters/TencentLogField.hpp"

namespace orvanta {

TencentLogField::TencentLogField(std::initializer_list<std::string_view> openings, std::string_view head,
                                 Characters characters, std::string_view closing)
    : openings_(openings), head_(head), characters_(characters), closing_(closing) {}

bool TencentLogField::belongs(char c) const {
    const bool digit = c >= '0' && c <= '9';
    switch (characters_) {
        case Characters::decimalDigits: return digit;
        case Characters::lowerHexDigits: return digit || (c >= 'a' && c <= 'f');
        case Characters::lettersAndDigits: return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return false;
}

std::optional<std::string> TencentLogField::firstIn(std::string_view line) const {
    // Every place where an opening starts is tried from left to right. The run is taken whole:
    // no closing starts with a character of the run's class, so a shorter run never fits where the
    // whole one does not. No opening starts with a character of the class, so the runs scanned
    // from different places never overlap and the search stays linear in the line.
    for (std::size_t at = 0; at < line.size(); ++at) {
        for (const auto opening : openings_) {
            const auto rest = line.substr(at);
            if (!rest.starts_with(opening) || !rest.substr(opening.size()).starts_with(head_)) continue;
            const auto valueStart = at + opening.size();
            const auto runStart = valueStart + head_.size();
            auto runEnd = runStart;
            while (runEnd < line.size() && belongs(line[runEnd])) ++runEnd;
            if (runEnd == runStart || !line.substr(runEnd).starts_with(closing_)) continue;
            return std::string(line.substr(valueStart, runEnd - valueStart));
        }
    }
    return std::nullopt;
}

}  // namespace orvanta
