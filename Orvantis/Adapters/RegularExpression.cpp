/*
 * Compiles a pattern and turns a std::regex_error into an empty result, so callers need no
 * handler.
 */
#include "Orvantis/Adapters/RegularExpression.hpp"

namespace orvanta {

std::optional<std::regex> makeRegularExpression(std::string_view pattern) {
    try {
        return std::regex(pattern.begin(), pattern.end(), std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

}  // namespace orvanta
