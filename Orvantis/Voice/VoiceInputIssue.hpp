#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Why a voice input step failed; its wire code goes into the reply's error.
enum class VoiceInputIssue {
    invalidPayload,
    transportRequired,
    disabled,
    invalidSession,
    sessionBusy,
    sessionClosed,
    sessionExpired,
    sessionCapacity,
    staleRevision,
    emptyText,
    permissionRequired,
    secureInput,
    targetUnavailable,
    targetChanged,
    insertionFailed,
    liveUnavailable,
    fieldUnavailable,
    fieldChanged,
    insertionUnconfirmed,
};

std::string_view voiceInputIssueCode(VoiceInputIssue issue);
std::optional<VoiceInputIssue> voiceInputIssueFromCode(std::string_view code);

// The outcome of one step on a session or a field.
using VoiceStepResult = std::expected<void, VoiceInputIssue>;
using VoiceStepCompletion = std::function<void(VoiceStepResult)>;

inline VoiceStepResult voiceFailure(VoiceInputIssue issue) {
    return std::unexpected(issue);
}

}  // namespace orvanta
