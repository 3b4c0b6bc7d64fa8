/*
 * Carries the journal record to text and back by way of a JSON value. Decoding stops at the first
 * failed stage: text that does not parse, then a value that is not an object, then the reader's
 * verdict on the fields.
 */
#include "Sentrel/KeepAwakeRecoveryRecord.hpp"

namespace sentrel {

base::Json KeepAwakeRecoveryRecord::toJson() const {
    base::Json json = base::Json::object();
    json["version"] = version;
    json["originalSleepDisabled"] = originalSleepDisabled;
    return json;
}

base::JsonResult<KeepAwakeRecoveryRecord> KeepAwakeRecoveryRecord::fromJson(const base::Json& json) {
    if (!json.is_object()) return std::unexpected(base::JsonError{"", "expected an object"});
    base::JsonReader reader(json);
    KeepAwakeRecoveryRecord record;
    record.version = reader.int64("version");
    record.originalSleepDisabled = reader.boolean("originalSleepDisabled");
    // The field reads return plain values, so their errors come out only here.
    return reader.finish(record);
}

base::JsonResult<std::string> KeepAwakeRecoveryRecord::encode() const {
    return base::encodeJson(toJson());
}

base::JsonResult<KeepAwakeRecoveryRecord> KeepAwakeRecoveryRecord::decode(std::string_view text) {
    auto json = base::parseJson(text);
    if (!json) return std::unexpected(json.error());
    return fromJson(*json);
}

}  // namespace sentrel
