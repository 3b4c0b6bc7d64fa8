/*
 * Builds the answer to a command and carries it to and from JSON. success and failure copy the
 * action and message identifier from the command, so the answer can be matched to it, and take the
 * time from the caller instead of reading a clock.
 */
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

CommandResult CommandResult::success(const CommandMessage& command, double now,
                                     std::optional<ResultData> data) {
    // The values are matched to the fields by position, so they must follow the order of
    // declaration in the struct.
    return CommandResult{command.action, true, std::nullopt, now, command.messageId, std::move(data)};
}

CommandResult CommandResult::failure(const CommandMessage& command, double now, std::string error) {
    return CommandResult{command.action, false, std::move(error), now, command.messageId, std::nullopt};
}

base::JsonResult<CommandResult> CommandResult::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    CommandResult result;
    result.action = reader.string("action");
    result.ok = reader.boolean("ok");
    result.error = reader.optionalString("error");
    result.timestamp = reader.number("timestamp");
    result.messageId = reader.optionalString("messageId");
    result.data = reader.optionalObject("data", ResultData::fromJson);
    return reader.finish(std::move(result));
}

base::Json CommandResult::toJson() const {
    base::Json json = base::Json::object();
    json["action"] = action;
    json["ok"] = ok;
    base::putOptional(json, "error", error);
    json["timestamp"] = timestamp;
    base::putOptional(json, "messageId", messageId);
    // Without data the key is left out, not written as null.
    if (data) json["data"] = data->toJson();
    return json;
}

}  // namespace orvanta
