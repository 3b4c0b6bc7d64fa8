#include "Orvantis/SecureControl/SecureControlEnvelope.hpp"

#include <array>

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
    base::Json object = base::Json::object();
    object["kind"] = std::string(toString(kind));
    base::putBase64(object, "payload", payload);
    auto text = base::encodeJson(object);
    if (!text) return std::unexpected(text.error());
    return base::toBytes(*text);
}

base::JsonResult<base::Bytes> SecureControlEnvelope::encodeResult(const CommandResult& result) {
    auto text = base::encodeJson(result.toJson());
    if (!text) return std::unexpected(text.error());
    return base::toBytes(*text);
}

base::JsonResult<SecureControlEnvelope> SecureControlEnvelope::decode(std::span<const std::uint8_t> message) {
    auto json = base::parseJson(base::toString(message));
    if (!json) return std::unexpected(json.error());
    base::JsonReader reader(*json);
    SecureControlEnvelope envelope;
    envelope.kind = reader.enumeration<Kind>("kind", kindFromString);
    envelope.payload = reader.base64Bytes("payload");
    return reader.finish(std::move(envelope));
}

}  // namespace orvanta
