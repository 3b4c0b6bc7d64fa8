/*
 * Turns the JSON value of a voice command into a checked payload, or into invalidPayload at the
 * first rule it breaks. The size limit comes before parsing, then the fields are read, and ranges
 * and text are checked last, so a returned payload has passed them all.
 */
#include "Orvantis/Voice/VoiceInputPayload.hpp"

#include "Base/Json.hpp"
#include "Orvantis/Voice/VoiceText.hpp"
#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

namespace {

// Identifiers the phone makes are always the 36-character form; nothing looser is taken.
std::optional<base::Uuid> strictUuid(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    return base::Uuid::parse(text);
}

}  // namespace

std::expected<VoiceInputPayload, VoiceInputIssue> VoiceInputPayload::decode(std::string_view json) {
    const auto invalid = std::unexpected(VoiceInputIssue::invalidPayload);
    if (json.size() > maximumBytes) return invalid;
    const auto parsed = base::parseJson(json);
    if (!parsed || !parsed->is_object()) return invalid;

    base::JsonReader reader(*parsed);
    VoiceInputPayload payload;
    const std::string sessionText = reader.string("sessionID");
    if (!reader.ok()) return invalid;
    const auto session = strictUuid(sessionText);
    if (!session) return invalid;
    payload.sessionID = *session;
    // An absent revision counts as 0, which the range check below accepts.
    payload.revision = reader.optionalInt64("revision").value_or(0);
    payload.text = reader.optionalString("text").value_or(std::string{});
    payload.liveOutput = reader.optionalBoolean("liveOutput").value_or(false);
    payload.snapshotID = readOptionalUuid(reader, "snapshotID");
    const auto commitText = reader.optionalString("commitID");
    if (!reader.ok()) return invalid;
    if (commitText) {
        payload.commitID = strictUuid(*commitText);
        // A commitID that is present but malformed fails the whole payload; it is not treated as
        // absent.
        if (!payload.commitID) return invalid;
    }
    // Both ends are allowed: 0 and 2147483647 pass, -1 fails.
    if (payload.revision < 0 || payload.revision > maximumRevision) return invalid;
    if (!isAcceptableVoiceText(payload.text)) return invalid;
    return payload;
}

}  // namespace orvanta
