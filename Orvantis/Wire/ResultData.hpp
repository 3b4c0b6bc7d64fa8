/*
 * Declares the one record that gathers volume, playback, media, pointer and voice input state for
 * a result. Each part is set independently of the others, and absence means not reported rather
 * than zero or false. A producer fills the fields it knows, drops non-finite times, then encodes.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Base/Json.hpp"
#include "Orvantis/Wire/KeepAwakeControlSnapshot.hpp"
#include "Orvantis/Wire/MediaSnapshot.hpp"
#include "Orvantis/Wire/MediaWindowChoice.hpp"
#include "Orvantis/Wire/PointerBenchmarkClockResponse.hpp"
#include "Orvantis/Wire/PointerSessionParameters.hpp"
#include "Orvantis/Wire/TrackInfo.hpp"
#include "Orvantis/Wire/VoiceInputFieldSnapshot.hpp"

namespace orvanta {

// The state carried back with a result; every field is optional and an all-absent value is {}.
struct ResultData {
    std::optional<std::int64_t> volume{};  // 0 to 100
    std::optional<bool> playing{};
    std::optional<bool> muted{};
    std::optional<std::int64_t> brightness{};  // 0 to 100
    std::optional<bool> bluetoothWakeEnabled{};
    std::optional<KeepAwakeControlSnapshot> keepAwake{};
    std::optional<TrackInfo> currentTrack{};
    std::optional<std::int64_t> nativeVolumeKeysVersion{};
    std::optional<std::int64_t> mediaControlVersion{};
    std::optional<MediaSnapshot> media{};
    // Absent and empty differ: an empty vector is sent as [], an absent one is left out.
    std::optional<std::vector<MediaWindowChoice>> mediaWindowChoices{};
    std::optional<PointerSessionParameters> pointerSession{};
    std::optional<PointerBenchmarkClockResponse> pointerBenchmarkClock{};
    std::optional<VoiceInputFieldSnapshot> voiceInputField{};

    // Returns the error instead of a partly filled value when decoding fails.
    static base::JsonResult<ResultData> fromJson(const base::Json& json);
    base::Json toJson() const;

    // See TrackInfo::playerTime.
    void dropNonFiniteValues();
};

}  // namespace orvanta
