// The text value a phone's command carries, read by the decoder of each action that takes one:
// media requests, pointer events and session starts, and voice input.

#include <cstdint>
#include <string_view>

#include "Orvantis/Wire/CommandPayloadDecoders.hpp"
#include "Orvantis/Pointer/PointerEventPayload.hpp"
#include "Orvantis/Voice/VoiceInputPayload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)orvanta::decodeMediaKeyRequest(text);
    (void)orvanta::decodeMediaStatusRequest(text);
    (void)orvanta::decodeMediaControlRequest(text);
    (void)orvanta::decodeMediaSeekRequest(text);
    (void)orvanta::decodeMediaWindowFocusRequest(text);
    (void)orvanta::decodePointerPayload<orvanta::PointerEventPayload>(text);
    (void)orvanta::decodePointerPayload<orvanta::PointerSessionStartPayload>(text);
    (void)orvanta::VoiceInputPayload::decode(text);
    return 0;
}
