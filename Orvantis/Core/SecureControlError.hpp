/*
 * Carries one failure as a kind plus a code string. Objects come from the named factories, since
 * the constructor is private, and the authentication factory alone fills the code. Callers branch
 * on kind(), or ask errorDescription() for a readable text.
 */
#pragma once

#include <string>
#include <variant>

namespace orvanta {

// Why the server closes a connection or fails a send.
class SecureControlError {
public:
    enum class Kind {
        authenticationFailed,
        connectionTimedOut,
        disconnected,
        protocolViolation,
        messageTooLarge,
        pointerTransportUnavailable,
    };

    static SecureControlError authenticationFailed(std::string code) {
        return {Kind::authenticationFailed, std::move(code)};
    }
    static SecureControlError connectionTimedOut() { return {Kind::connectionTimedOut, {}}; }
    static SecureControlError disconnected() { return {Kind::disconnected, {}}; }
    static SecureControlError protocolViolation() { return {Kind::protocolViolation, {}}; }
    static SecureControlError messageTooLarge() { return {Kind::messageTooLarge, {}}; }
    static SecureControlError pointerTransportUnavailable() {
        return {Kind::pointerTransportUnavailable, {}};
    }

    Kind kind() const { return kind_; }
    // The rejection code of an authentication failure; empty otherwise.
    const std::string& code() const { return code_; }
    std::string errorDescription() const;

    // Compares the code as well as the kind, so two authentication failures with different codes
    // are not equal.
    bool operator==(const SecureControlError&) const = default;

private:
    SecureControlError(Kind kind, std::string code) : kind_(kind), code_(std::move(code)) {}

    Kind kind_;
    std::string code_;
};

}  // namespace orvanta
