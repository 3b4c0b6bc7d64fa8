#include "Orvantis/Pairing/CommandSignatureTexts.hpp"

#include <bit>
#include <cstdint>

#include "Base/Base64.hpp"

namespace orvanta {

namespace {

struct ValueText {
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(bool value) const { return value ? "1" : "0"; }
    std::string operator()(const std::string& value) const { return value; }
};

std::string encodedField(const std::optional<std::string>& field) {
    return field ? base::base64Encode(std::string_view(*field)) : std::string("~");
}

}  // namespace

std::optional<std::string> CommandSignatureTexts::valueText(const std::optional<CommandValue>& value) {
    if (!value) return std::nullopt;
    return std::visit(ValueText{}, *value);
}

std::string CommandSignatureTexts::bound(const CommandMessage& command) {
    auto timestampBits = std::to_string(std::bit_cast<std::uint64_t>(command.timestamp));
    std::string text(boundDomainWord);
    for (const auto& field :
         {std::optional(command.protocolVersion), std::optional(command.action.text()),
          valueText(command.value), std::optional(timestampBits), command.deviceId, command.messageId}) {
        text += '|';
        text += encodedField(field);
    }
    return text;
}

std::string CommandSignatureTexts::plain(const CommandMessage& command) {
    std::string text = command.action.text();
    if (auto value = valueText(command.value)) text += "|" + *value;
    text += "|" + std::to_string(static_cast<std::int64_t>(command.timestamp));
    text += "|" + command.deviceId.value_or("");
    return text;
}

}  // namespace orvanta
