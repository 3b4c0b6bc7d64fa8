#pragma once

// What the phone server does with the payload of each envelope kind up to the point where the
// connection's own state decides: the same decoders, limits and first checks, on a fixed trust
// store (one paired phone) and a clock that never moves.

#include <cstdint>
#include <span>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Pairing/PairingBootstrapChallengeRequest.hpp"
#include "Orvantis/Pairing/PairingBootstrapRequest.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionRequest.hpp"
#include "Orvantis/SecureControl/SecureControlEnvelope.hpp"
#include "Orvantis/SecureControl/SecureControlHelloValidator.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "tests/Orvantis/SecureControl/FakeControlCredentials.hpp"
#include "tests/Orvantis/SecureControl/HelloFixture.hpp"
#include "tests/Support/VirtualLoop.hpp"

namespace fuzzing {

template <typename Record>
void decodePhoneRecord(std::span<const std::uint8_t> payload) {
    auto json = base::parseJson(base::toString(payload));
    if (!json) return;
    (void)Record::fromJson(*json);
}

// Each run starts from the same trust store and an empty memory of nonces, so one input always
// takes the same path.
inline void validatePhoneHello(std::span<const std::uint8_t> payload) {
    static testsupport::VirtualLoop clock;
    testsupport::FakeControlCredentials credentials;
    credentials.committed[testsupport::phoneID] = testsupport::keyOf(0x11);
    orvanta::SecureControlHelloValidator validator(credentials, clock.clock);
    (void)validator.validate(payload);
}

inline void decodePhoneCommand(std::span<const std::uint8_t> payload) {
    (void)orvanta::CommandMessage::fromText(orvanta::jsonText(payload));
}

inline void decodeBootstrapChallenge(std::span<const std::uint8_t> payload) {
    auto json = base::parseJson(base::toString(payload));
    if (!json) return;
    const auto request = orvanta::PairingBootstrapChallengeRequest::fromJson(*json);
    if (request) (void)base::Uuid::parse(request->clientNonce);
}

inline void decodePhoneEnvelope(std::span<const std::uint8_t> message) {
    if (message.size() > orvanta::SecureControlServer::maximumMessageSize) return;
    const auto envelope = orvanta::SecureControlEnvelope::decode(message);
    if (!envelope) return;
    using Kind = orvanta::SecureControlEnvelope::Kind;
    switch (envelope->kind) {
        case Kind::hello: return validatePhoneHello(envelope->payload);
        case Kind::command: return decodePhoneCommand(envelope->payload);
        case Kind::bootstrapChallenge: return decodeBootstrapChallenge(envelope->payload);
        case Kind::bootstrap: return decodePhoneRecord<orvanta::PairingBootstrapRequest>(envelope->payload);
        case Kind::pairingTransaction:
            return decodePhoneRecord<orvanta::PairingCredentialTransactionRequest>(envelope->payload);
        default: return;
    }
}

}  // namespace fuzzing
