/*
 * Turns keys and dates into text through the supplied callables, with a plain fallback for each
 * one left unset.
 */
#include "Orvantis/UI/PairingTexts.hpp"

#include <cmath>
#include <ctime>

namespace orvanta {

std::string PairingTexts::operator()(std::string_view key) const {
    return text ? text(key) : std::string(key);
}

std::string PairingTexts::operator()(std::string_view key, std::vector<std::string> args) const {
    if (format) return format(key, std::move(args));
    std::string result(key);
    for (const auto& arg : args) result += " " + arg;
    return result;
}

std::string PairingTexts::dateText(PairingDate when) const {
    if (date) return date(when);
    // Rounding down keeps moments before 1970 on their own day: -0.5 becomes -1, where a plain
    // cast would give 0.
    const auto seconds = static_cast<std::time_t>(std::floor(when.secondsSince1970()));
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    char buffer[32];
    const auto length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return std::string(buffer, length);
}

}  // namespace orvanta
