/*
 * Converts one media source to and from JSON. Plain values go straight through the reader, while
 * enumerations and lists of them pass through the text tables of their own headers. A field added
 * to the struct has to be added to both functions here, or it is lost on a round trip even though
 * the comparison operator covers it.
 */
#include "Orvantis/Wire/MediaSource.hpp"

#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

base::JsonResult<MediaSource> MediaSource::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaSource source;
    source.id = reader.string("id");
    source.bundleIdentifier = reader.string("bundleIdentifier");
    source.name = reader.string("name");
    source.title = reader.optionalString("title");
    source.artist = reader.optionalString("artist");
    source.album = reader.optionalString("album");
    source.artworkData = reader.optionalString("artworkData");
    source.appIconData = reader.optionalString("appIconData");
    // The parse function yields an empty optional for a text outside the table, so the reader can
    // tell an unlisted state from the listed "unknown".
    source.state = reader.enumeration<MediaPlaybackState>("state", mediaPlaybackStateFromRawValue);
    // rawValueElement adapts the text lookup to the element-wise reading of an array, so each
    // entry is matched against the MediaAction texts.
    source.actions = reader.array("actions", rawValueElement<MediaAction>(mediaActionFromRawValue));
    source.availability =
        reader.enumeration<MediaControlAvailability>("availability", mediaControlAvailabilityFromRawValue);
    source.compatibilityKey = reader.optionalString("compatibilityKey");
    // Optional as a whole, unlike actions. The entry "foreground" sits at index 1 of its table and
    // so becomes MediaValidationRoute::foreground.
    source.validationRoutes = reader.optionalArray(
        "validationRoutes", rawValueElement<MediaValidationRoute>(mediaValidationRouteFromRawValue));
    source.diagnostic =
        reader.optionalEnumeration<MediaDiagnostic>("diagnostic", mediaDiagnosticFromRawValue);
    source.controlIssue = reader.optionalString("controlIssue");
    // Kept as free text rather than an enumeration, so a kind that is not among the known ones
    // still passes through unchanged.
    source.kind = reader.optionalString("kind");
    source.hasDedicatedAdapter = reader.optionalBoolean("hasDedicatedAdapter");
    source.episodeNavigationStatus = reader.optionalString("episodeNavigationStatus");
    // These optional flags have three states: absent, false and true. Code that reads them has to
    // decide what absent means instead of treating it as a plain false.
    source.canSeek = reader.optionalBoolean("canSeek");
    source.canUseNativeMediaKeys = reader.optionalBoolean("canUseNativeMediaKeys");
    source.canHoldNativeMediaKeys = reader.optionalBoolean("canHoldNativeMediaKeys");
    source.canFocusWindow = reader.optionalBoolean("canFocusWindow");
    source.supportsWindowChoices = reader.optionalBoolean("supportsWindowChoices");
    return reader.finish(std::move(source));
}

base::Json MediaSource::toJson() const {
    base::Json json = base::Json::object();
    json["id"] = id;
    json["bundleIdentifier"] = bundleIdentifier;
    json["name"] = name;
    base::putOptional(json, "title", title);
    base::putOptional(json, "artist", artist);
    base::putOptional(json, "album", album);
    base::putOptional(json, "artworkData", artworkData);
    base::putOptional(json, "appIconData", appIconData);
    // rawValue returns a view into the table; the explicit std::string gives the JSON value a
    // string to hold.
    json["state"] = std::string(rawValue(state));
    json["actions"] = rawValueArray(actions);
    json["availability"] = std::string(rawValue(availability));
    base::putOptional(json, "compatibilityKey", compatibilityKey);
    // Tests for presence, not for content, so an empty list still writes its key and stays
    // distinct from no list.
    if (validationRoutes) json["validationRoutes"] = rawValueArray(*validationRoutes);
    putOptionalRawValue(json, "diagnostic", diagnostic);
    base::putOptional(json, "controlIssue", controlIssue);
    base::putOptional(json, "kind", kind);
    base::putOptional(json, "hasDedicatedAdapter", hasDedicatedAdapter);
    base::putOptional(json, "episodeNavigationStatus", episodeNavigationStatus);
    base::putOptional(json, "canSeek", canSeek);
    base::putOptional(json, "canUseNativeMediaKeys", canUseNativeMediaKeys);
    base::putOptional(json, "canHoldNativeMediaKeys", canHoldNativeMediaKeys);
    base::putOptional(json, "canFocusWindow", canFocusWindow);
    base::putOptional(json, "supportsWindowChoices", supportsWindowChoices);
    return json;
}

}  // namespace orvanta
