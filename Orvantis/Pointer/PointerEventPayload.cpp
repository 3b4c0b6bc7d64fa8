/*
 * Converts pointer event and session start payloads between JSON and their structs, and judges
 * whether a timestamped payload is still recent enough. Each fromJson reads its fields through one
 * JsonReader and leaves the verdict to the final finish call; toJson writes the same keys back.
 * The two directions must change together, or a payload will no longer survive a round trip.
 */
#include "Orvantis/Pointer/PointerEventPayload.hpp"

#include <cmath>
#include <limits>

namespace orvanta {

namespace {

// Tolerates a phone clock that runs slightly ahead of this machine's, which makes a new payload's
// age negative.
constexpr std::int64_t allowedFutureSkewMilliseconds = 250;

// A missing key and an unknown number both return no phase, but only the unknown number is
// reported to the reader as a failure.
std::optional<MotionPhase> readMotionPhase(base::JsonReader& reader, std::string_view key) {
    const auto number = reader.optionalInt64(key);
    if (!number) return std::nullopt;
    auto phase = motionPhaseFromNumber(*number);
    if (!phase) reader.fail(key, "unknown motion phase");
    return phase;
}

}  // namespace

// Only the session and sequence are read as required; which of the other fields a command needs
// has to be checked where the payload is used.
base::JsonResult<PointerEventPayload> PointerEventPayload::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PointerEventPayload payload;
    payload.sessionID = reader.integer<std::uint64_t>("s");
    payload.sequence = reader.integer<std::uint64_t>("q");
    payload.deltaX = reader.optionalNumber("x");
    payload.deltaY = reader.optionalNumber("y");
    payload.button = reader.optionalEnumeration<PointerButton>("b", pointerButtonFromRawValue);
    payload.isDown = reader.optionalBoolean("d");
    payload.clickCount = reader.optionalInt64("c");
    payload.scrollPhase = reader.optionalEnumeration<PointerScrollPhase>("p", pointerScrollPhaseFromRawValue);
    payload.realtimeToken = reader.optionalString("t");
    payload.createdAtMilliseconds = reader.optionalInt64("a");
    payload.gestureID = reader.optionalInteger<std::uint32_t>("g");
    payload.finalCumulativeX = reader.optionalNumber("fx");
    payload.finalCumulativeY = reader.optionalNumber("fy");
    payload.finalButtonMask = reader.optionalInteger<std::uint16_t>("fb");
    payload.motionPhase = readMotionPhase(reader, "mp");
    payload.trackpadAction =
        reader.optionalEnumeration<PointerTrackpadAction>("ta", pointerTrackpadActionFromRawValue);
    return reader.finish(std::move(payload));
}

base::Json PointerEventPayload::toJson() const {
    base::Json json = base::Json::object();
    json["s"] = sessionID;
    json["q"] = sequence;
    base::putOptional(json, "x", deltaX);
    base::putOptional(json, "y", deltaY);
    // Buttons have no rawValue overload, so the table is asked directly.
    if (button) json["b"] = pointerButtonTexts.text(*button);
    base::putOptional(json, "d", isDown);
    base::putOptional(json, "c", clickCount);
    if (scrollPhase) json["p"] = rawValue(*scrollPhase);
    base::putOptional(json, "t", realtimeToken);
    base::putOptional(json, "a", createdAtMilliseconds);
    base::putOptional(json, "g", gestureID);
    base::putOptional(json, "fx", finalCumulativeX);
    base::putOptional(json, "fy", finalCumulativeY);
    base::putOptional(json, "fb", finalButtonMask);
    // Written as its number, 0 to 3, which is the form readMotionPhase takes back.
    if (motionPhase) json["mp"] = static_cast<int>(*motionPhase);
    if (trackpadAction) json["ta"] = rawValue(*trackpadAction);
    return json;
}

// Uses spelled-out keys, unlike the event payload, and only benchmarkRunID is read as optional.
base::JsonResult<PointerSessionStartPayload> PointerSessionStartPayload::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PointerSessionStartPayload payload;
    payload.sessionID = reader.integer<std::uint64_t>("sessionID");
    payload.protocolVersion = reader.int64("protocolVersion");
    payload.motionSpace = reader.enumeration<MotionSpace>("motionSpace", motionSpaceFromRawValue);
    payload.capabilities = reader.stringArray("capabilities");
    payload.benchmarkRunID = reader.optionalString("benchmarkRunID");
    return reader.finish(std::move(payload));
}

base::Json PointerSessionStartPayload::toJson() const {
    base::Json json = base::Json::object();
    json["sessionID"] = sessionID;
    json["protocolVersion"] = protocolVersion;
    json["motionSpace"] = rawValue(motionSpace);
    json["capabilities"] = capabilities;
    base::putOptional(json, "benchmarkRunID", benchmarkRunID);
    return json;
}

bool isPayloadFresh(std::int64_t createdAtMilliseconds, std::int64_t maximumAgeMilliseconds,
                    double nowSeconds) {
    // Drops the fraction of a millisecond, so 12.3456 seconds becomes 12345.
    const double nowMilliseconds = std::trunc(nowSeconds * 1000.0);
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Converting NaN, infinity or an out-of-range double to an integer is undefined behaviour, so
    // these must be turned away before the cast below. The lower bound itself, -2^63, does fit.
    if (!std::isfinite(nowMilliseconds) || nowMilliseconds >= limit || nowMilliseconds < -limit) return false;
    std::int64_t age = 0;
    // A creation time near the lowest 64-bit value would push the difference past the highest one.
    if (__builtin_sub_overflow(static_cast<std::int64_t>(nowMilliseconds), createdAtMilliseconds, &age))
        return false;
    // With a maximum age of 500, ages from -250 to 500 pass, while -251 and 501 fail.
    return age <= maximumAgeMilliseconds && age >= -allowedFutureSkewMilliseconds;
}

}  // namespace orvanta
