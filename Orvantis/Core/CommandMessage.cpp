/*
 * Converts a command message to and from JSON, where the type of "value" depends on the action.
 * Reading looks up the expected kind from the action name and stores the value in a variant;
 * writing emits whichever type the variant holds. Code that needs the text form gets it through
 * textValue, without knowing the action.
 */
#include "Orvantis/Core/CommandMessage.hpp"

#include <array>
#include <string_view>

#include "Orvantis/Pointer/PointerCommands.hpp"
#include "Orvantis/Voice/VoiceInputActions.hpp"

namespace orvanta {
namespace {

enum class ValueKind { none, integer, boolean, text };

// The count is part of the type, so adding a name also means raising it; with too many names the
// array does not compile.
constexpr std::array<std::string_view, 11> textValueActions{
    "volume_key",          "open_url",  "send_key",       "media_status",       "media_control",
    "media_seek",          "media_key", "media_key_hold", "media_focus_window", "media_focus_chrome_window",
    "keep_awake_configure"};

// The first match wins: the fixed names are checked before the pointer and voice tables. An action
// that needs a value must be known here, or its value is never read.
ValueKind valueKind(std::string_view action) {
    if (action == "volume" || action == "brightness") return ValueKind::integer;
    for (auto name : textValueActions) {
        if (name == action) return ValueKind::text;
    }
    if (pointerCommandIndex(action) != notAPointerCommandIndex) return ValueKind::text;
    if (voiceInputActionIndex(action) != notAVoiceInputActionIndex) return ValueKind::text;
    if (action == "bluetooth_wake") return ValueKind::boolean;
    return ValueKind::none;
}

// Lifts a typed optional into the variant, which then remembers the type that was read; an absent
// value stays absent.
template <class T>
std::optional<CommandValue> widen(std::optional<T> value) {
    if (!value) return std::nullopt;
    return CommandValue{std::move(*value)};
}

}  // namespace

base::JsonResult<CommandMessage> CommandMessage::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    CommandMessage message;
    message.action = reader.string("action");
    message.timestamp = reader.number("timestamp");
    message.signature = reader.string("signature");
    message.boundSignature = reader.optionalString("boundSignature");
    message.deviceId = reader.optionalString("deviceId");
    message.protocolVersion = reader.string("protocolVersion");
    message.messageId = reader.optionalString("messageId");
    // The action must have been read by now, since it selects the reader. For "volume" a value of
    // 40 is read as a 64-bit integer, and for "open_url" the value is read as a string. With no
    // kind, "value" is skipped even when the body has one, and toJson will not write it back.
    switch (valueKind(message.action)) {
        case ValueKind::integer: message.value = widen(reader.optionalInt64("value")); break;
        case ValueKind::boolean: message.value = widen(reader.optionalBoolean("value")); break;
        case ValueKind::text: message.value = widen(reader.optionalString("value")); break;
        case ValueKind::none: break;
    }
    // The fields above are filled without checking each read; a failure surfaces here as an error
    // in place of the message.
    return reader.finish(std::move(message));
}

base::Json CommandMessage::toJson() const {
    base::Json json = base::Json::object();
    json["action"] = action;
    json["timestamp"] = timestamp;
    json["signature"] = signature;
    base::putOptional(json, "boundSignature", boundSignature);
    base::putOptional(json, "deviceId", deviceId);
    json["protocolVersion"] = protocolVersion;
    base::putOptional(json, "messageId", messageId);
    // The JSON type follows the held alternative, not the action. Without a value the key is left
    // out.
    if (value) std::visit([&json](const auto& held) { json["value"] = held; }, *value);
    return json;
}

// Returns null both when there is no value and when it is not text. The pointer refers into this
// message, so it must not be used after the message is gone or its value replaced.
const std::string* CommandMessage::textValue() const {
    return value ? std::get_if<std::string>(&*value) : nullptr;
}

}  // namespace orvanta
