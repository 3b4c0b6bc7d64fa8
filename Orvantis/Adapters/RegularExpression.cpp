#include "Orvantis/Adapters/RegularExpression.hpp"

namespace orvanta {

std::optional<std::regex> makeRegularExpression(std::string_view pattern) {
    try {
        return std::regex(pattern.begin(), pattern.end(), std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> firstCapture(const std::optional<std::regex>& pattern, std::string_view text) {
    if (!pattern) return std::nullopt;
    std::match_results<std::string_view::const_iterator> match;
    try {
        if (!std::regex_search(text.begin(), text.end(), match, *pattern) || match.size() < 2 ||
            !match[1].matched) {
            return std::nullopt;
        }
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
    return match[1].str();
}

}  // namespace orvanta
