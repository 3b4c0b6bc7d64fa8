#pragma once

#include <string>
#include <variant>

namespace orvanta {

// The outcome of one media control route, whichever player it drove: sent (the moment of
// sending, wall-clock seconds since 1970), attempted without knowing whether it took effect, or
// refused with an error code.
struct YoukuControlResult {
    enum class Kind { sent, uncertain, rejected };

    Kind kind = Kind::rejected;
    double date = 0;
    std::string code{};

    static YoukuControlResult sent(double date) { return {Kind::sent, date, {}}; }
    static YoukuControlResult uncertain(double date) { return {Kind::uncertain, date, {}}; }
    static YoukuControlResult rejected(std::string code) { return {Kind::rejected, 0, std::move(code)}; }

    bool operator==(const YoukuControlResult&) const = default;
};

}  // namespace orvanta
