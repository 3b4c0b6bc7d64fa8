/*
 * Checks episode ids, turns log evidence into playback entries and decides whether a sent episode
 * command has taken effect. An entry made by fromEvidence can be handed to confirms, which relies
 * on isSamePlayback to tell a new playback from the old one.
 */
#include "Orvantis/Adapters/TencentPlayback.hpp"

namespace orvanta {
namespace {

// Empty text passes; validated rejects it by its length test.
bool isAsciiAlphanumericText(std::string_view text) {
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

}  // namespace

std::optional<TencentEpisodeID> TencentEpisodeID::validated(std::string_view cid, std::string_view vid) {
    if (cid.size() != 15 || vid.size() != 11 || !isAsciiAlphanumericText(cid) ||
        !isAsciiAlphanumericText(vid)) {
        return std::nullopt;
    }
    return TencentEpisodeID{std::string(cid), std::string(vid)};
}

std::optional<TencentPlaybackEntry> TencentPlaybackEntry::fromEvidence(
    const TencentPlaybackEvidence& evidence) {
    if (!evidence.episodeID || !evidence.episodeNumber) return std::nullopt;
    // Values are matched by position, so they must follow the field order of TencentPlaybackEntry.
    return TencentPlaybackEntry{*evidence.episodeID, *evidence.episodeNumber, evidence.controller,
                                evidence.item,       evidence.startedAt,      evidence.state,
                                evidence.next,       evidence.stateChangedAt};
}

bool TencentPlaybackEntry::isSamePlayback(const TencentPlaybackEntry& other) const {
    // State and queued item are left out, so pausing does not make a new playback.
    return id == other.id && controller == other.controller && item == other.item &&
           startedAt == other.startedAt;
}

bool TencentPlaybackEntry::confirms(const std::optional<TencentPlaybackEntry>& entry,
                                    const TencentEpisodeTransition& transition) {
    // With sentAt 100, a start at 100 confirms and one at 99.9 does not.
    return entry && entry->id == transition.expected && !entry->isSamePlayback(transition.before) &&
           entry->startedAt >= transition.sentAt;
}

std::string TencentEpisodeContext::navigationSummary() const {
    return std::string("previous=") + (previous ? "true" : "false") + " next=" + (next ? "true" : "false");
}

}  // namespace orvanta
