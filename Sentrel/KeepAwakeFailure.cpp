/*
 * Converts failures to their text and back through one table indexed by enumerator value, so its
 * order must follow the enum: `power` is 2 and finds the third text. Unknown text gives no
 * failure.
 */
#include "Sentrel/KeepAwakeFailure.hpp"

#include <array>

namespace sentrel {
namespace {

constexpr std::array<std::string_view, 7> texts{"busy",     "unavailable", "power",       "storage",
                                                "recovery", "expired",     "incompatible"};

}  // namespace

std::string_view rawValue(KeepAwakeFailure failure) {
    return texts[static_cast<std::size_t>(failure)];
}

std::optional<KeepAwakeFailure> keepAwakeFailureFromRawValue(std::string_view text) {
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (texts[index] == text) return static_cast<KeepAwakeFailure>(index);
    }
    return std::nullopt;
}

}  // namespace sentrel
