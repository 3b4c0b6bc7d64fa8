/*
 * Turns a command into JSON and back, with a fast path for text in a narrow compact form. fromText
 * tries fromCompactText first, and when that gives none it parses the same text from the start and
 * hands the tree to fromJson, so a none from the fast path is never an error in itself. The fast
 * path collects views into the text by key, then copies them into the message. In both readers the
 * action must be set before the value, because the action's traits choose the value's type.
 */
#include "Orvantis/Wire/CommandMessage.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace orvanta {
namespace {

// Lifts an optional of one type into an optional of the variant. An empty one stays empty instead
// of becoming a variant that holds a default such as 0 or false.
template <class T>
std::optional<CommandValue> widen(std::optional<T> value) {
    if (!value) return std::nullopt;
    return CommandValue{std::move(*value)};
}

// One value of the compact form: a string of printable ASCII without escapes, a number in JSON's
// grammar, true, false or null. The text is the string's contents or the literal itself.
struct CompactValue {
    // Both true and false have the kind boolean, so the text has to tell them apart.
    enum class Kind { string, integer, number, boolean, null } kind;
    // Borrowed from the text being read, so it must not outlive that text.
    std::string_view text;
};

// A forward cursor over the text. A failed string or value may leave the position partway through
// a token, so the caller must give up then and not try another reading.
class CompactReader {
public:
    explicit CompactReader(std::string_view text) : text_(text) {}

    // Moves on only when the character matches. A miss leaves the position alone, which lets
    // callers test for optional or alternative characters in turn.
    bool consume(char c) {
        if (position_ >= text_.size() || text_[position_] != c) return false;
        ++position_;
        return true;
    }
    bool atEnd() const { return position_ == text_.size(); }

    std::optional<std::string_view> string() {
        if (!consume('"')) return std::nullopt;
        const std::size_t start = position_;
        for (; position_ < text_.size(); ++position_) {
            // Where char is signed, bytes from 0x80 up are negative and fall under the first test;
            // where it is unsigned, the second catches them.
            const char c = text_[position_];
            // The postfix increment gives the length without the closing quote and still steps
            // past it: for "ok" at position 0, start is 1, the quote is at 3, the length is 2 and
            // reading goes on at 4.
            if (c == '"') return text_.substr(start, position_++ - start);
            // Escapes and anything beyond printable ASCII (which the parser checks as UTF-8).
            if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<CompactValue> value() {
        if (position_ >= text_.size()) return std::nullopt;
        const char c = text_[position_];
        if (c == '"') {
            auto text = string();
            if (!text) return std::nullopt;
            return CompactValue{CompactValue::Kind::string, *text};
        }
        for (const auto& [literal, kind] : {std::pair{std::string_view("true"), CompactValue::Kind::boolean},
                                            std::pair{std::string_view("false"), CompactValue::Kind::boolean},
                                            std::pair{std::string_view("null"), CompactValue::Kind::null}}) {
            // Only the prefix is compared. In truex the literal is taken and the x is left, where
            // the caller finds neither a comma nor a closing brace and refuses the text.
            if (text_.substr(position_).starts_with(literal)) {
                position_ += literal.size();
                return CompactValue{kind, literal};
            }
        }
        return number();
    }

private:
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::optional<CompactValue> number() {
        const std::size_t start = position_;
        consume('-');
        // A leading zero ends the whole part. For 01 the token is 0, and the 1 left behind makes
        // the caller refuse the text.
        if (consume('0')) {
        } else if (digits() == 0) {
            return std::nullopt;
        }
        // Decided by spelling and not by size: 1.0 and 1e3 are numbers, not integers, so an action
        // that takes an integer leaves them to the full parser.
        bool integral = true;
        if (consume('.')) {
            integral = false;
            if (digits() == 0) return std::nullopt;
        }
        if (consume('e') || consume('E')) {
            integral = false;
            if (!consume('+')) consume('-');
            if (digits() == 0) return std::nullopt;
        }
        return CompactValue{integral ? CompactValue::Kind::integer : CompactValue::Kind::number,
                            text_.substr(start, position_ - start)};
    }

    // Returns how many digits were passed; zero tells number() that a required digit is missing.
    std::size_t digits() {
        const std::size_t start = position_;
        while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') ++position_;
        return position_ - start;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

template <class T>
std::optional<T> parsedNumber(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, since from_chars stops quietly at the first character it
    // cannot take. A value out of range for T also gives none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number as the parser reads it: an integer token becomes a signed or unsigned 64-bit integer
// first (so "-0" is zero), anything else a double. Out of range is left to the parser.
std::optional<double> compactNumber(const CompactValue& value) {
    if (value.kind == CompactValue::Kind::number) return parsedNumber<double>(value.text);
    if (value.kind != CompactValue::Kind::integer) return std::nullopt;
    if (auto number = parsedNumber<std::int64_t>(value.text)) return static_cast<double>(*number);
    // Reached by integers above the signed range: 9223372036854775808 fails as signed but fits
    // unsigned, while 18446744073709551616 fits neither and gives none.
    if (auto number = parsedNumber<std::uint64_t>(value.text)) return static_cast<double>(*number);
    return std::nullopt;
}

}  // namespace

std::optional<CommandMessage> CommandMessage::fromCompactText(std::string_view text) {
    static constexpr std::array<std::string_view, 8> keys{"action",         "timestamp", "signature",
                                                          "boundSignature", "deviceId",  "protocolVersion",
                                                          "messageId",      "value"};
    // Indexes both keys and fields, so the enumerators must keep the order of the texts above.
    enum Key { action, timestamp, signature, boundSignature, deviceId, protocolVersion, messageId, value };
    // An empty entry means the key has not been seen. A JSON null fills its entry with the kind
    // null, so a second occurrence of the key is still noticed.
    std::array<std::optional<CompactValue>, keys.size()> fields;
    CompactReader reader(text);
    if (!reader.consume('{')) return std::nullopt;
    // At least one pair is needed, so an empty object gives none. After a comma another key must
    // follow, which rules out a trailing comma.
    do {
        const auto key = reader.string();
        if (!key) return std::nullopt;
        const auto index = std::ranges::find(keys, *key) - keys.begin();
        // Unknown and repeated keys are for the parser to judge.
        if (index == std::ssize(keys) || fields[index] || !reader.consume(':')) return std::nullopt;
        fields[index] = reader.value();
        if (!fields[index]) return std::nullopt;
    } while (reader.consume(','));
    // No whitespace is skipped anywhere, so even a newline after the closing brace sends the text
    // to the full parser.
    if (!reader.consume('}') || !reader.atEnd()) return std::nullopt;

    const auto isString = [&](Key key) {
        return fields[key] && fields[key]->kind == CompactValue::Kind::string;
    };
    // Absent or null is none; a string is itself; anything else is not the compact form's to judge.
    bool ok = true;
    // A wrong type cannot be returned from inside the lambda, so it clears ok, and the message
    // built meanwhile is dropped by the check at the end.
    const auto optionalText = [&](Key key) -> std::optional<std::string> {
        if (!fields[key] || fields[key]->kind == CompactValue::Kind::null) return std::nullopt;
        if (!isString(key)) ok = false;
        return std::string(fields[key]->text);
    };
    // The timestamp is checked only for presence here; compactNumber below refuses it when it is
    // not a number.
    if (!isString(action) || !isString(signature) || !isString(protocolVersion) || !fields[timestamp]) {
        return std::nullopt;
    }
    CommandMessage message;
    message.action = std::string(fields[action]->text);
    const auto time = compactNumber(*fields[timestamp]);
    if (!time) return std::nullopt;
    message.timestamp = *time;
    message.signature = std::string(fields[signature]->text);
    message.boundSignature = optionalText(boundSignature);
    message.deviceId = optionalText(deviceId);
    message.protocolVersion = std::string(fields[protocolVersion]->text);
    message.messageId = optionalText(messageId);
    const auto& given = fields[value];
    if (given && given->kind != CompactValue::Kind::null) {
        // Uses the action assigned above. A null value never gets here and leaves the message
        // without one, whatever the action takes.
        switch (message.action.traits().value) {
            case CommandValueKind::integer:
                if (given->kind != CompactValue::Kind::integer) return std::nullopt;
                // Signed range only: 9223372036854775808 is refused here, although compactNumber
                // would take it as a timestamp.
                if (auto number = parsedNumber<std::int64_t>(given->text)) {
                    message.value = *number;
                } else {
                    return std::nullopt;
                }
                break;
            case CommandValueKind::boolean:
                if (given->kind != CompactValue::Kind::boolean) return std::nullopt;
                message.value = given->text == "true";
                break;
            case CommandValueKind::text:
                if (given->kind != CompactValue::Kind::string) return std::nullopt;
                message.value = std::string(given->text);
                break;
            case CommandValueKind::none:
                // Ignored, but the parser still has to read it: a number beyond a double's range
                // makes the whole text malformed there.
                if (given->kind == CompactValue::Kind::integer || given->kind == CompactValue::Kind::number) {
                    if (!compactNumber(*given)) return std::nullopt;
                }
                break;
        }
    }
    if (!ok) return std::nullopt;
    return message;
}

base::JsonResult<CommandMessage> CommandMessage::fromText(std::string_view text) {
    // The compact result is taken as final, so fromCompactText must refuse whatever it is unsure
    // of; accepting too much would change the answer, while refusing too much only costs a full
    // parse.
    if (auto compact = fromCompactText(text)) return std::move(*compact);
    auto json = base::parseJson(text);
    if (!json) return std::unexpected(json.error());
    return fromJson(*json);
}

// The reads are not checked one by one; finish gives the message or the error for all of them
// together.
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
    switch (message.action.traits().value) {
        case CommandValueKind::integer: message.value = widen(reader.optionalInt64("value")); break;
        case CommandValueKind::boolean: message.value = widen(reader.optionalBoolean("value")); break;
        case CommandValueKind::text: message.value = widen(reader.optionalString("value")); break;
        // The key is not even read, so a value of any type leaves the message without one.
        case CommandValueKind::none: break;
    }
    return reader.finish(std::move(message));
}

base::Json CommandMessage::toJson() const {
    base::Json json = base::Json::object();
    json["action"] = action.text();
    json["timestamp"] = timestamp;
    json["signature"] = signature;
    base::putOptional(json, "boundSignature", boundSignature);
    base::putOptional(json, "deviceId", deviceId);
    json["protocolVersion"] = protocolVersion;
    base::putOptional(json, "messageId", messageId);
    // The held type decides the JSON type: the integer 5 is written as 5 and the string 5 in
    // quotes. Without a value the key is left out.
    if (value) std::visit([&json](const auto& held) { json["value"] = held; }, *value);
    return json;
}

// Null when there is no value or it is not text. The pointer leads into this message, so it holds
// only while the message lives and its value is not replaced.
const std::string* CommandMessage::textValue() const {
    return value ? std::get_if<std::string>(&*value) : nullptr;
}

}  // namespace orvanta
