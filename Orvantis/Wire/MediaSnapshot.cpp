/*
 * Converts a snapshot to and from JSON and resolves its selected source. The selection is held as
 * an id, so each lookup searches the source list again, and selectedSource uses iconData to
 * complete its result.
 */
#include "Orvantis/Wire/MediaSnapshot.hpp"

#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

base::JsonResult<MediaSnapshot> MediaSnapshot::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaSnapshot snapshot;
    snapshot.selectionID = readUuid(reader, "selectionID");
    snapshot.sources = reader.array("sources", MediaSource::fromJson);
    snapshot.selectedSourceID = reader.optionalString("selectedSourceID");
    snapshot.delivery = reader.optionalEnumeration<MediaDelivery>("delivery", mediaDeliveryFromRawValue);
    snapshot.supportsBrowserTabs = reader.optionalBoolean("supportsBrowserTabs");
    return reader.finish(std::move(snapshot));
}

base::Json MediaSnapshot::toJson() const {
    base::Json json = base::Json::object();
    json["selectionID"] = selectionID.upperText();
    // Started as an array, so a snapshot without sources still writes a list under the key.
    base::Json sourceArray = base::Json::array();
    for (const auto& source : sources) sourceArray.push_back(source.toJson());
    json["sources"] = std::move(sourceArray);
    base::putOptional(json, "selectedSourceID", selectedSourceID);
    putOptionalRawValue(json, "delivery", delivery);
    base::putOptional(json, "supportsBrowserTabs", supportsBrowserTabs);
    return json;
}

std::optional<MediaSource> MediaSnapshot::selectedSource() const {
    if (!selectedSourceID) return std::nullopt;
    for (const auto& source : sources) {
        // The first match wins if two sources share an id; an id that matches none ends in the
        // empty result below.
        if (source.id == *selectedSourceID) {
            // Filling the icon in on a copy keeps the borrowed one out of sources, and so out of
            // toJson.
            MediaSource copy = source;
            copy.appIconData = iconData(source);
            return copy;
        }
    }
    return std::nullopt;
}

std::optional<std::string> MediaSnapshot::iconData(const MediaSource& source) const {
    if (source.appIconData) return source.appIconData;
    for (const auto& other : sources) {
        // For example, with a browser tab lacking an icon and a second source of the same
        // bundleIdentifier holding one, the tab gets the second source's icon.
        if (other.bundleIdentifier == source.bundleIdentifier && other.appIconData) return other.appIconData;
    }
    return std::nullopt;
}

}  // namespace orvanta
