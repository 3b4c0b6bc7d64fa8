#pragma once

#include <string>
#include <string_view>

#include "Platform/AccessibilityError.hpp"

namespace orvanta {

// The outcome of one media control route, whichever player it drove: sent (the moment of
// sending, wall-clock seconds since 1970), attempted without knowing whether it took effect, or
// refused with an error code that goes to the phone unchanged.
struct YoukuControlResult {
    enum class Kind { sent, uncertain, rejected };

    Kind kind = Kind::rejected;
    double date = 0;
    std::string code{};

    static YoukuControlResult sent(double date) { return {Kind::sent, date, {}}; }
    static YoukuControlResult uncertain(double date) { return {Kind::uncertain, date, {}}; }
    static YoukuControlResult rejected(std::string code) { return {Kind::rejected, 0, std::move(code)}; }

    // What a press on a player's own control answered. `sentAt` is taken before the press, so
    // a change the player makes while the press call is still waiting counts as after the send;
    // a press the player did not acknowledge may still have acted, so it is uncertain, not
    // refused. `otherRejection` is the adapter's own code for any other failure.
    static YoukuControlResult fromPress(platform::AccessibilityError error, double sentAt,
                                        std::string_view otherRejection);

    bool operator==(const YoukuControlResult&) const = default;
};

inline constexpr std::string_view accessibilityPermissionRejection =
    "MEDIA_DIAGNOSTIC:accessibilityPermission";

}  // namespace orvanta
