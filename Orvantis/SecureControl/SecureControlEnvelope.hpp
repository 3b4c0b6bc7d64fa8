#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "Base/Bytes.hpp"
#include "Base/Json.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// Every non-motion WebSocket message of the channel: a kind and the inner record's JSON bytes.
struct SecureControlEnvelope {
    enum class Kind {
        bootstrapChallenge,
        bootstrapChallengeResponse,
        bootstrap,
        bootstrapResponse,
        hello,
        helloResponse,
        pairingTransaction,
        pairingTransactionResult,
        command,
        result,
    };

    Kind kind = Kind::hello;
    base::Bytes payload;

    bool operator==(const SecureControlEnvelope&) const = default;

    static std::string_view toString(Kind kind);
    static std::optional<Kind> kindFromString(std::string_view text);

    // Compact JSON with sorted keys, so "kind" always precedes "payload".
    static base::JsonResult<base::Bytes> encode(Kind kind, std::span<const std::uint8_t> payload);
    static base::JsonResult<SecureControlEnvelope> decode(std::span<const std::uint8_t> message);
    // The payload of a "result" envelope: the result's JSON with sorted keys.
    static base::JsonResult<base::Bytes> encodeResult(const CommandResult& result);
};

// The bytes of a message read as the JSON text they carry, without copying them.
inline std::string_view jsonText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvanta
