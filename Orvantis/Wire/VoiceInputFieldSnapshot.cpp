/*
 * Converts the field snapshot to and from JSON, with both keys always written.
 */
#include "Orvantis/Wire/VoiceInputFieldSnapshot.hpp"

#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

base::JsonResult<VoiceInputFieldSnapshot> VoiceInputFieldSnapshot::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    VoiceInputFieldSnapshot snapshot;
    snapshot.snapshotID = readUuid(reader, "snapshotID");
    snapshot.text = reader.string("text");
    return reader.finish(std::move(snapshot));
}

base::Json VoiceInputFieldSnapshot::toJson() const {
    base::Json json = base::Json::object();
    // Written in upper case, though readUuid accepts either case, so compare identifiers as UUIDs
    // and not as text.
    json["snapshotID"] = snapshotID.upperText();
    json["text"] = text;
    return json;
}

}  // namespace orvanta
