/*
 * Converts the state sent with a result to and from JSON, one key per field. Decoding runs a
 * single reader over the object and lets its finish call produce the outcome; encoding starts from
 * an empty object and adds a key for each field that holds a value. The two directions spell the
 * key names separately, so a new or renamed field has to change in both. Clearing unusable track
 * times is a separate step that encoding does not perform itself.
 */
#include "Orvantis/Wire/ResultData.hpp"

namespace orvanta {

base::JsonResult<ResultData> ResultData::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    ResultData data;
    data.volume = reader.optionalInt64("volume");
    data.playing = reader.optionalBoolean("playing");
    data.muted = reader.optionalBoolean("muted");
    data.brightness = reader.optionalInt64("brightness");
    data.bluetoothWakeEnabled = reader.optionalBoolean("bluetoothWakeEnabled");
    data.keepAwake = reader.optionalObject("keepAwake", KeepAwakeControlSnapshot::fromJson);
    data.currentTrack = reader.optionalObject("currentTrack", TrackInfo::fromJson);
    data.nativeVolumeKeysVersion = reader.optionalInt64("nativeVolumeKeysVersion");
    data.mediaControlVersion = reader.optionalInt64("mediaControlVersion");
    data.media = reader.optionalObject("media", MediaSnapshot::fromJson);
    data.mediaWindowChoices = reader.optionalArray("mediaWindowChoices", MediaWindowChoice::fromJson);
    data.pointerSession = reader.optionalObject("pointerSession", PointerSessionParameters::fromJson);
    data.pointerBenchmarkClock =
        reader.optionalObject("pointerBenchmarkClock", PointerBenchmarkClockResponse::fromJson);
    data.voiceInputField = reader.optionalObject("voiceInputField", VoiceInputFieldSnapshot::fromJson);
    // No read above is checked on its own; finish turns the reader and the filled value into the
    // result, so it has to come after the last read.
    return reader.finish(std::move(data));
}

base::Json ResultData::toJson() const {
    base::Json json = base::Json::object();
    base::putOptional(json, "volume", volume);
    base::putOptional(json, "playing", playing);
    base::putOptional(json, "muted", muted);
    base::putOptional(json, "brightness", brightness);
    base::putOptional(json, "bluetoothWakeEnabled", bluetoothWakeEnabled);
    if (keepAwake) json["keepAwake"] = keepAwake->toJson();
    if (currentTrack) json["currentTrack"] = currentTrack->toJson();
    base::putOptional(json, "nativeVolumeKeysVersion", nativeVolumeKeysVersion);
    base::putOptional(json, "mediaControlVersion", mediaControlVersion);
    if (media) json["media"] = media->toJson();
    // A present but empty list is still written, as [], which keeps it distinct from an absent
    // list that leaves no key.
    if (mediaWindowChoices) {
        base::Json choices = base::Json::array();
        for (const auto& choice : *mediaWindowChoices) choices.push_back(choice.toJson());
        json["mediaWindowChoices"] = std::move(choices);
    }
    if (pointerSession) json["pointerSession"] = pointerSession->toJson();
    if (pointerBenchmarkClock) json["pointerBenchmarkClock"] = pointerBenchmarkClock->toJson();
    if (voiceInputField) json["voiceInputField"] = voiceInputField->toJson();
    return json;
}

// Call this before toJson, which writes the times as they stand.
void ResultData::dropNonFiniteValues() {
    if (currentTrack) currentTrack->dropNonFiniteTimes();
}

}  // namespace orvanta
