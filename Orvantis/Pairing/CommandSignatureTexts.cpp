/*
 * Builds two texts from a command, both from the same fields in a fixed order separated by bars.
 * The bound one encodes each field and marks absent ones, while the plain one writes them as they
 * are and has no message identifier or protocol version. A signature matches only if the other
 * side builds the same bytes, so order, separators and number formats must not change.
 */
#include "Orvantis/Pairing/CommandSignatureTexts.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <span>

#include "Base/Base64.hpp"

namespace orvanta {

namespace {

struct ValueText {
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(bool value) const { return value ? "1" : "0"; }
    std::string operator()(const std::string& value) const { return value; }
};

// The value's text as a view: a text value is itself, a number or Boolean is written into
// `buffer` (room for any 64-bit integer).
std::optional<std::string_view> valueView(const std::optional<CommandValue>& value,
                                          std::span<char, 24> buffer) {
    // The result may point into the command or the buffer, so both must outlive it.
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag ? "1" : "0";
    // The longest 64-bit integer, the lowest negative one, takes 20 characters, so 24 suffice.
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::get<std::int64_t>(*value)).ptr;
    return std::string_view(buffer.data(), end);
}

}  // namespace

std::optional<std::string> CommandSignatureTexts::valueText(const std::optional<CommandValue>& value) {
    if (!value) return std::nullopt;
    return std::visit(ValueText{}, *value);
}

std::string CommandSignatureTexts::bound(const CommandMessage& command) {
    // The fields are viewed, not copied, and the text is reserved once: every command is
    // checked against it.
    std::array<char, 24> valueBuffer{};
    // A second buffer is needed because the value's view is still in use when the timestamp is
    // written.
    std::array<char, 24> bitsBuffer{};
    // The double's bits are printed as an unsigned decimal: a timestamp of 1.0 becomes
    // 4607182418800017408.
    const auto bitsEnd = std::to_chars(bitsBuffer.data(), bitsBuffer.data() + bitsBuffer.size(),
                                       std::bit_cast<std::uint64_t>(command.timestamp))
                             .ptr;
    const auto optionalView = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return *text;
    };
    const std::optional<std::string_view> fields[] = {command.protocolVersion,
                                                      command.action.text(),
                                                      valueView(command.value, valueBuffer),
                                                      std::string_view(bitsBuffer.data(), bitsEnd),
                                                      optionalView(command.deviceId),
                                                      optionalView(command.messageId)};
    std::size_t size = boundDomainWord.size();
    // One for the bar, plus the encoded length or the single tilde.
    for (const auto& field : fields) size += 1 + (field ? base::base64EncodedLength(field->size()) : 1);
    std::string text;
    text.reserve(size);
    text += boundDomainWord;
    for (const auto& field : fields) {
        text += '|';
        // An empty field adds nothing after its bar and an absent one adds a tilde, so the two
        // sign differently.
        if (field) {
            base::appendBase64(text, base::asBytes(*field));
        } else {
            text += '~';
        }
    }
    return text;
}

std::string CommandSignatureTexts::plain(const CommandMessage& command) {
    std::string text = command.action.text();
    if (auto value = valueText(command.value)) text += "|" + *value;
    // With the value true, timestamp 12.9 and device d, the action is followed by |1|12|d. An
    // absent device still leaves the last bar.
    text += "|" + std::to_string(static_cast<std::int64_t>(command.timestamp));
    text += "|" + command.deviceId.value_or("");
    return text;
}

}  // namespace orvanta
