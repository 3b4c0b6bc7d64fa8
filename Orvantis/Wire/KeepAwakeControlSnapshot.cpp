/*
 * Reads and writes the keep-awake snapshot as a flat JSON object under the same keys both ways.
 * The two states travel as texts and are mapped through the shared state table.
 */
#include "Orvantis/Wire/KeepAwakeControlSnapshot.hpp"

namespace orvanta {

base::JsonResult<KeepAwakeControlSnapshot> KeepAwakeControlSnapshot::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    KeepAwakeControlSnapshot snapshot;
    // Kept as read, and toJson writes it back: a snapshot read with version 3 is written with 3,
    // not with the default 1.
    snapshot.version = reader.int64("version");
    snapshot.remoteControlEnabled = reader.boolean("remoteControlEnabled");
    snapshot.enabled = reader.boolean("enabled");
    snapshot.lidClosed = reader.boolean("lidClosed");
    snapshot.automaticallyEnable = reader.boolean("automaticallyEnable");
    // The mapping function gives none for a text outside the table, so an unknown state has no
    // enumerator to fall back on.
    snapshot.state = reader.enumeration<KeepAwakeControlState>("state", keepAwakeControlStateFromRawValue);
    snapshot.lidState =
        reader.enumeration<KeepAwakeControlState>("lidState", keepAwakeControlStateFromRawValue);
    snapshot.busy = reader.boolean("busy");
    snapshot.failure = reader.optionalString("failure");
    snapshot.lidFailure = reader.optionalString("lidFailure");
    return reader.finish(std::move(snapshot));
}

base::Json KeepAwakeControlSnapshot::toJson() const {
    base::Json json = base::Json::object();
    json["version"] = version;
    json["remoteControlEnabled"] = remoteControlEnabled;
    json["enabled"] = enabled;
    json["lidClosed"] = lidClosed;
    json["automaticallyEnable"] = automaticallyEnable;
    json["state"] = std::string(rawValue(state));
    json["lidState"] = std::string(rawValue(lidState));
    json["busy"] = busy;
    base::putOptional(json, "failure", failure);
    base::putOptional(json, "lidFailure", lidFailure);
    return json;
}

}  // namespace orvanta
