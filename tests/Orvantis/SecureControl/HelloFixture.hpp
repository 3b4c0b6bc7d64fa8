/*
 * Builds hellos with a real HMAC over their own text, so a test can send a valid one, or change a
 * field and then either keep the stale signature or renew it. Fields must be set before signing,
 * and signing must come before conversion to a payload, because each step captures the hello as it
 * is at that moment.
 */
#pragma once

#include <string>

#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Orvantis/SecureControl/ControlHello.hpp"

namespace testsupport {

inline const std::string phoneID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

inline base::Bytes keyOf(std::uint8_t fill, std::size_t size = 32) {
    return base::Bytes(size, fill);
}

// A well-formed hello of `phoneID` to `target`, signed (and proven when asked) with `key`.
inline orvanta::ControlHello signedHello(const base::Bytes& key, const std::string& target, std::string nonce,
                                         bool withCommandProof = false) {
    orvanta::ControlHello hello;
    hello.protocolVersion = 2;
    hello.deviceID = phoneID;
    hello.targetDeviceID = target;
    hello.deviceName = "Test Phone";
    hello.nonce = std::move(nonce);
    hello.timestampMilliseconds = 1'700'000'000'000;
    hello.signature = base::hmacSHA256Base64(hello.signingText(), key);
    if (withCommandProof) hello.commandProof = base::hmacSHA256Base64(hello.commandProofText(), key);
    return hello;
}

// Renews the signature alone; a command proof already present still belongs to the earlier fields.
inline void resign(orvanta::ControlHello& hello, const base::Bytes& key) {
    hello.signature = base::hmacSHA256Base64(hello.signingText(), key);
}

inline base::Bytes helloPayload(const orvanta::ControlHello& hello) {
    return base::toBytes(hello.toJson().dump());
}

}  // namespace testsupport
