/*
 * Maps each keep-awake call to the selector text sent for it and back through one shared table,
 * and hands out one lazily created logger.
 */
#include "Sentrel/KeepAwakeXPCProtocol.hpp"

#include <array>

namespace sentrel {
namespace {

// Indexed by the enumerator's value, so the order must follow KeepAwakeCall: renew is 2 and gives
// "renewWithReply:".
constexpr std::array<std::string_view, 4> selectors{
    "activateWithReply:", "deactivateWithReply:", "renewWithReply:", "statusWithReply:"};

}  // namespace

std::string_view selector(KeepAwakeCall call) {
    return selectors[static_cast<std::size_t>(call)];
}

std::optional<KeepAwakeCall> keepAwakeCallFromSelector(std::string_view text) {
    for (std::size_t index = 0; index < selectors.size(); ++index) {
        if (selectors[index] == text) return static_cast<KeepAwakeCall>(index);
    }
    return std::nullopt;
}

const base::Logger& keepAwakeLogger() {
    static const base::Logger logger("org.velmark.Orvanta", "KeepAwake");
    return logger;
}

}  // namespace sentrel
