#include "Orvantis/SecureControl/SecureControlEnvelope.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Base/Base64.hpp"

namespace orvanta {

namespace {

constexpr std::array<std::pair<SecureControlEnvelope::Kind, std::string_view>, 10> kKindNames{{
    {SecureControlEnvelope::Kind::bootstrapChallenge, "bootstrapChallenge"},
    {SecureControlEnvelope::Kind::bootstrapChallengeResponse, "bootstrapChallengeResponse"},
    {SecureControlEnvelope::Kind::bootstrap, "bootstrap"},
    {SecureControlEnvelope::Kind::bootstrapResponse, "bootstrapResponse"},
    {SecureControlEnvelope::Kind::hello, "hello"},
    {SecureControlEnvelope::Kind::helloResponse, "helloResponse"},
    {SecureControlEnvelope::Kind::pairingTransaction, "pairingTransaction"},
    {SecureControlEnvelope::Kind::pairingTransactionResult, "pairingTransactionResult"},
    {SecureControlEnvelope::Kind::command, "command"},
    {SecureControlEnvelope::Kind::result, "result"},
}};

void append(base::Bytes& bytes, std::string_view part) {
    bytes.insert(bytes.end(), part.begin(), part.end());
}

}  // namespace

std::string_view SecureControlEnvelope::toString(Kind kind) {
    for (const auto& [candidate, name] : kKindNames) {
        if (candidate == kind) return name;
    }
    return {};
}

std::optional<SecureControlEnvelope::Kind> SecureControlEnvelope::kindFromString(std::string_view text) {
    for (const auto& [kind, name] : kKindNames) {
        if (name == text) return kind;
    }
    return std::nullopt;
}

base::JsonResult<base::Bytes> SecureControlEnvelope::encode(Kind kind,
                                                            std::span<const std::uint8_t> payload) {
    // Written out directly: neither a kind name nor base64 holds anything JSON escapes, so this is
    // the compact sorted-key document without building one first.
    constexpr std::string_view head = R"({"kind":")";
    constexpr std::string_view middle = R"(","payload":")";
    constexpr std::string_view tail = R"("})";
    const std::string_view name = toString(kind);
    base::Bytes bytes;
    bytes.reserve(head.size() + name.size() + middle.size() + base::base64EncodedLength(payload.size()) +
                  tail.size());
    append(bytes, head);
    append(bytes, name);
    append(bytes, middle);
    base::appendBase64(bytes, payload);
    append(bytes, tail);
    return bytes;
}

namespace {

// Printable ASCII other than the quote and the backslash: the encoder writes it as it is.
bool isPlainText(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

// A result without data whose texts need no escaping (every plain command's answer), written out
// directly as the same compact sorted-key text the encoder gives.
std::optional<base::Bytes> encodePlainResult(const CommandResult& result) {
    if (result.data || !std::isfinite(result.timestamp) || !isPlainText(result.action) ||
        (result.error && !isPlainText(*result.error)) ||
        (result.messageId && !isPlainText(*result.messageId))) {
        return std::nullopt;
    }
    // The number exactly as the encoder spells it (its own shortest round-trip digits), without
    // building a document and a serializer for it.
    std::array<char, 64> digits{};
    const std::string_view timestamp(
        digits.data(),
        nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), result.timestamp));
    // Room for the keys and punctuation (63 bytes with every key) and the number, so the text
    // is written into one allocation.
    base::Bytes bytes;
    bytes.reserve(63 + timestamp.size() + result.action.size() + (result.error ? result.error->size() : 0) +
                  (result.messageId ? result.messageId->size() : 0));
    const auto appendText = [&](std::string_view key, std::string_view text) {
        append(bytes, key);
        append(bytes, text);
        append(bytes, "\"");
    };
    appendText(R"({"action":")", result.action);
    if (result.error) appendText(R"(,"error":")", *result.error);
    if (result.messageId) appendText(R"(,"messageId":")", *result.messageId);
    append(bytes, result.ok ? R"(,"ok":true,"timestamp":)" : R"(,"ok":false,"timestamp":)");
    append(bytes, timestamp);
    append(bytes, "}");
    return bytes;
}

}  // namespace

base::JsonResult<base::Bytes> SecureControlEnvelope::encodeResult(const CommandResult& result) {
    if (auto plain = encodePlainResult(result)) return std::move(*plain);
    auto text = base::encodeJson(result.toJson());
    if (!text) return std::unexpected(text.error());
    return base::toBytes(*text);
}

namespace {

// The envelope exactly as phones write it: {"kind":"<name>","payload":"<base64>"}, compact, in
// that order. Read without building a JSON document; anything else (other spacing or order, an
// escape, an unknown kind, bad base64) takes the full parser, which gives the same answer or the
// precise error.
std::optional<SecureControlEnvelope> decodeCompact(std::string_view text) {
    constexpr std::string_view head = R"({"kind":")";
    constexpr std::string_view middle = R"(","payload":")";
    constexpr std::string_view tail = R"("})";
    if (!text.starts_with(head) || !text.ends_with(tail)) return std::nullopt;
    text = text.substr(head.size(), text.size() - head.size() - tail.size());
    const auto split = text.find(middle);
    if (split == std::string_view::npos) return std::nullopt;
    const auto kind = SecureControlEnvelope::kindFromString(text.substr(0, split));
    if (!kind) return std::nullopt;
    // Base64 holds neither quotes nor backslashes, so a successful decode also proves the payload
    // was one plain JSON string.
    auto payload = base::base64Decode(text.substr(split + middle.size()));
    if (!payload) return std::nullopt;
    return SecureControlEnvelope{*kind, std::move(*payload)};
}

}  // namespace

base::JsonResult<SecureControlEnvelope> SecureControlEnvelope::decode(std::span<const std::uint8_t> message) {
    if (auto compact = decodeCompact(jsonText(message))) return std::move(*compact);
    auto json = base::parseJson(jsonText(message));
    if (!json) return std::unexpected(json.error());
    base::JsonReader reader(*json);
    SecureControlEnvelope envelope;
    envelope.kind = reader.enumeration<Kind>("kind", kindFromString);
    envelope.payload = reader.base64Bytes("payload");
    return reader.finish(std::move(envelope));
}

}  // namespace orvanta
