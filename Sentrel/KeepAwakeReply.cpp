/*
 * Turns replies into the JSON text sent to the client and back. `toJson` and `fromJson` must agree
 * on the key names and on the failure texts, which both take from the same table; encoding and
 * decoding only add the text stage around them.
 */
#include "Sentrel/KeepAwakeReply.hpp"

namespace sentrel {

base::Json KeepAwakeReply::toJson() const {
    base::Json json = base::Json::object();
    json["version"] = version;
    json["active"] = active;
    json["recoveryRequired"] = recoveryRequired;
    json["occupied"] = occupied;
    // Left out when there is no failure, which the optional read in `fromJson` accepts.
    if (failure) json["failure"] = std::string(rawValue(*failure));
    base::putOptional(json, "helperBuild", helperBuild);
    return json;
}

base::JsonResult<KeepAwakeReply> KeepAwakeReply::fromJson(const base::Json& json) {
    if (!json.is_object()) return std::unexpected(base::JsonError{"", "expected an object"});
    base::JsonReader reader(json);
    KeepAwakeReply reply;
    reply.version = reader.int64("version");
    reply.active = reader.boolean("active");
    reply.recoveryRequired = reader.boolean("recoveryRequired");
    reply.occupied = reader.boolean("occupied");
    reply.failure = reader.optionalEnumeration<KeepAwakeFailure>("failure", keepAwakeFailureFromRawValue);
    reply.helperBuild = reader.optionalString("helperBuild");
    return reader.finish(std::move(reply));
}

std::string KeepAwakeReply::encode() const {
    return base::encodeJson(toJson()).value_or(std::string{});
}

base::JsonResult<KeepAwakeReply> KeepAwakeReply::decode(std::string_view text) {
    auto json = base::parseJson(text);
    if (!json) return std::unexpected(json.error());
    return fromJson(*json);
}

KeepAwakeReply KeepAwakeReply::refused(KeepAwakeFailure failure) {
    // The defaults say inactive, not occupied and no recovery needed, so only the reason is set.
    KeepAwakeReply reply;
    reply.failure = failure;
    return reply;
}

}  // namespace sentrel
