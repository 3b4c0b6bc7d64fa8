// A whole binary message from a phone on the control connection: a motion packet, or an envelope
// whose payload goes to the decoder of its kind. The envelope reader's fast path for the form
// phones write must give what the full parser and record reader give.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "Base/Json.hpp"
#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "PhoneMessageDecoding.hpp"

namespace {

base::JsonResult<orvanta::SecureControlEnvelope> parsedEnvelope(std::span<const std::uint8_t> message) {
    auto json = base::parseJson(orvanta::jsonText(message));
    if (!json) return std::unexpected(json.error());
    base::JsonReader reader(*json);
    orvanta::SecureControlEnvelope envelope;
    envelope.kind = reader.enumeration<orvanta::SecureControlEnvelope::Kind>(
        "kind", orvanta::SecureControlEnvelope::kindFromString);
    envelope.payload = reader.base64Bytes("payload");
    return reader.finish(std::move(envelope));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    if (orvanta::isMotionPacket(message)) {
        (void)orvanta::decodeMotionPacket(message);
        return 0;
    }
    const auto read = orvanta::SecureControlEnvelope::decode(message);
    const auto parsed = parsedEnvelope(message);
    if (read.has_value() != parsed.has_value() || (read && *read != *parsed)) std::abort();
    fuzzing::decodePhoneEnvelope(message);
    return 0;
}
