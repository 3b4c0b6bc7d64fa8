#pragma once

#include <span>
#include <string>
#include <unordered_map>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Pairing/SecureControlCredentialProviding.hpp"
#include "Orvantis/SecureControl/SecureControlHelloValidation.hpp"

namespace orvanta {

// Checks a phone's hello against the trust store and remembers accepted nonces for a while, so
// a recorded hello cannot be played again on a new connection. Confined to the main loop.
class SecureControlHelloValidator {
public:
    static constexpr double nonceRetention = 120;
    static constexpr std::size_t maximumNonceCharacters = 128;
    static constexpr int supportedProtocolVersion = 2;

    SecureControlHelloValidator(SecureControlCredentialProviding& credentials,
                                const base::ControlTimeSource& timeSource)
        : credentials_(credentials), timeSource_(timeSource) {}

    SecureControlHelloValidation validate(std::span<const std::uint8_t> payload);
    void pruneRecentNonces();

    std::size_t rememberedNonceCount() const { return recentNonces_.size(); }

private:
    SecureControlCredentialProviding& credentials_;
    const base::ControlTimeSource& timeSource_;
    std::unordered_map<std::string, double> recentNonces_;
};

}  // namespace orvanta
