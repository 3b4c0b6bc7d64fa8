#pragma once

#include <string>

namespace orvanta {

// The outcome of turning start-at-login on or off. Only a failure has something to show.
struct LoginItemResult {
    enum class Kind { enabled, disabled, requiresApproval, failed };

    Kind kind = Kind::disabled;
    std::string message;  // failed only

    static LoginItemResult enabled() { return {Kind::enabled, {}}; }
    static LoginItemResult disabled() { return {Kind::disabled, {}}; }
    static LoginItemResult requiresApproval() { return {Kind::requiresApproval, {}}; }
    static LoginItemResult failed(std::string message) { return {Kind::failed, std::move(message)}; }

    bool isFailure() const { return kind == Kind::failed; }
    bool operator==(const LoginItemResult&) const = default;
};

}  // namespace orvanta
