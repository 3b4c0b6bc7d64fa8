/*
 * Keeps one table that pairs each voice input issue with its wire code and serves lookups in both
 * directions. Going from issue to code is a direct index by enum value; going from code to issue
 * is a scan that compares whole strings.
 */
#include "Orvantis/Voice/VoiceInputIssue.hpp"

#include <array>
#include <utility>

namespace orvanta {

namespace {

// Rows must stand in the order in which the enum declares its values, since the lookup by issue
// never compares the first member. A new issue needs its row at the same position and a larger
// array size.
constexpr std::array<std::pair<VoiceInputIssue, std::string_view>, 19> issueCodes{{
    {VoiceInputIssue::invalidPayload, "VOICE_INPUT_INVALID_PAYLOAD"},
    {VoiceInputIssue::transportRequired, "VOICE_INPUT_TRANSPORT_REQUIRED"},
    {VoiceInputIssue::disabled, "VOICE_INPUT_DISABLED"},
    {VoiceInputIssue::invalidSession, "VOICE_INPUT_INVALID_SESSION"},
    {VoiceInputIssue::sessionBusy, "VOICE_INPUT_SESSION_BUSY"},
    {VoiceInputIssue::sessionClosed, "VOICE_INPUT_SESSION_CLOSED"},
    {VoiceInputIssue::sessionExpired, "VOICE_INPUT_SESSION_EXPIRED"},
    {VoiceInputIssue::sessionCapacity, "VOICE_INPUT_SESSION_CAPACITY"},
    {VoiceInputIssue::staleRevision, "VOICE_INPUT_STALE_REVISION"},
    {VoiceInputIssue::emptyText, "VOICE_INPUT_EMPTY_TEXT"},
    {VoiceInputIssue::permissionRequired, "PERMISSION_REQUIRED: Accessibility access required"},
    {VoiceInputIssue::secureInput, "VOICE_INPUT_SECURE_INPUT"},
    {VoiceInputIssue::targetUnavailable, "VOICE_INPUT_TARGET_UNAVAILABLE"},
    {VoiceInputIssue::targetChanged, "VOICE_INPUT_TARGET_CHANGED"},
    {VoiceInputIssue::insertionFailed, "VOICE_INPUT_INSERTION_FAILED"},
    {VoiceInputIssue::liveUnavailable, "VOICE_INPUT_LIVE_UNAVAILABLE"},
    {VoiceInputIssue::fieldUnavailable, "VOICE_INPUT_FIELD_UNAVAILABLE"},
    {VoiceInputIssue::fieldChanged, "VOICE_INPUT_FIELD_CHANGED"},
    {VoiceInputIssue::insertionUnconfirmed, "VOICE_INPUT_INSERTION_UNCONFIRMED"},
}};

}  // namespace

std::string_view voiceInputIssueCode(VoiceInputIssue issue) {
    // For example, staleRevision has the value 8 and so reads the ninth row.
    return issueCodes[static_cast<std::size_t>(issue)].second;
}

std::optional<VoiceInputIssue> voiceInputIssueFromCode(std::string_view code) {
    for (const auto& [issue, text] : issueCodes) {
        if (text == code) return issue;
    }
    return std::nullopt;
}

}  // namespace orvanta
