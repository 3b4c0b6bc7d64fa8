/*
 * Judges one re-read of a player against what was remembered at the send and answers confirmed,
 * waiting or unconfirmed. decide first drops a re-read of another or unavailable source, then
 * takes the first branch whose fields are set: Douyin, a Tencent episode change, Tencent evidence,
 * Youku, and last the bare playing state. A branch that finds no proof yet asks a window helper
 * whether another re-read still fits. Nothing is stored between calls, so the caller has to count
 * the attempts and the elapsed seconds.
 */
#include "Orvantis/Media/MediaControlReadback.hpp"

#include "Orvantis/Adapters/DouyinMediaClient.hpp"
#include "Orvantis/Adapters/TencentMediaClient.hpp"

namespace orvanta {
namespace {

using Decision = MediaControlReadback::Decision;

// A further re-read is worth making only while it still falls inside the window of the send.
Decision standardWindow(int attempt, double elapsed) {
    // The next re-read is taken to come 0.45 s later: attempt 3 at 2.0 s still waits (2.45), at
    // 2.1 s it gives up (2.55), and attempt 4 ends whatever the time.
    return attempt < 4 && elapsed + 0.45 <= 2.5 ? Decision::waiting : Decision::unconfirmed;
}
Decision shortWindow(int attempt, double elapsed) {
    // Only the first re-read can ask for a second: at 0.50 s it waits (0.58), at 0.55 s it does
    // not (0.63).
    return attempt < 2 && elapsed + 0.08 < 0.6 ? Decision::waiting : Decision::unconfirmed;
}

Decision youkuWindow(MediaAction action, int attempt, double elapsed) {
    // Play and pause get a single re-read; toggle and track changes may wait through the third.
    if (action == MediaAction::play || action == MediaAction::pause) return Decision::unconfirmed;
    return attempt <= 3 && elapsed + 0.45 <= 2.5 ? Decision::waiting : Decision::unconfirmed;
}

bool flipped(MediaPlaybackState before, MediaPlaybackState after) {
    // Both sides must be known: a state other than playing or paused, before or after, is no flip.
    return (before == MediaPlaybackState::playing && after == MediaPlaybackState::paused) ||
           (before == MediaPlaybackState::paused && after == MediaPlaybackState::playing);
}

// The action's own effect on the state alone.
bool reached(MediaAction action, MediaPlaybackState before, MediaPlaybackState after) {
    switch (action) {
        case MediaAction::toggle: return flipped(before, after);
        case MediaAction::play: return after == MediaPlaybackState::playing;
        case MediaAction::pause: return after == MediaPlaybackState::paused;
        // The playing state cannot tell one track from another, so a track change needs other
        // proof than this.
        case MediaAction::next:
        case MediaAction::previous: return false;
    }
    return false;
}

bool isReady(const MediaSource& source) {
    return source.availability == MediaControlAvailability::ready;
}

}  // namespace

std::string_view toString(Decision decision) {
    switch (decision) {
        case Decision::confirmed: return "confirmed";
        case Decision::waiting: return "waiting";
        case Decision::unconfirmed: return "unconfirmed";
    }
    return "unconfirmed";
}

Decision MediaControlReadback::decide(const std::optional<MediaSource>& after,
                                      const std::optional<YoukuPlaybackEvidence>& youkuAfter, int attempt,
                                      const std::optional<TencentPlaybackEntry>& tencentEntry,
                                      const std::optional<TencentPlaybackEvidence>& tencentAfter,
                                      double elapsed) const {
    // A different id means the re-read is about another player. The branches below dereference
    // `after`, so this check has to stay first.
    if (!after || after->id != before.id || after->state == MediaPlaybackState::unavailable) {
        return Decision::unconfirmed;
    }

    if (requiresDouyinEvidence) {
        // A source that is not a controllable Douyin application ends the wait at once; only a
        // state that has not changed yet is worth the short window.
        if (before.bundleIdentifier != douyinBundleIdentifier || after->kind != "application" ||
            after->controlIssue || after->diagnostic || !isReady(*after)) {
            return Decision::unconfirmed;
        }
        if (isTrackNavigation(action)) return Decision::unconfirmed;
        return reached(action, before.state, after->state) ? Decision::confirmed
                                                           : shortWindow(attempt, elapsed);
    }

    if (tencentTransition) {
        if (before.bundleIdentifier != tencentBundleIdentifier || !isTrackNavigation(action) ||
            after->controlIssue) {
            return Decision::unconfirmed;
        }
        if (TencentPlaybackEntry::confirms(tencentEntry, *tencentTransition)) return Decision::confirmed;
        // No entry yet, or still the one from before the send, means the change may be on its way.
        // Another entry that failed the check above is a different playback, and waiting would not
        // turn it into the expected one.
        if (!tencentEntry || tencentEntry->isSamePlayback(tencentTransition->before)) {
            return standardWindow(attempt, elapsed);
        }
        return Decision::unconfirmed;
    }

    if (requiresTencentEvidence) {
        if (before.bundleIdentifier != tencentBundleIdentifier || after->controlIssue || !isReady(*after)) {
            return Decision::unconfirmed;
        }
        // A change of controller, item or start time means that the evidence describes another
        // playback, so its state says nothing about this command. The comparison needs both sides;
        // without `tencentBefore` it is skipped.
        if (tencentBefore && tencentAfter &&
            (tencentBefore->controller != tencentAfter->controller ||
             tencentBefore->item != tencentAfter->item ||
             tencentBefore->startedAt != tencentAfter->startedAt)) {
            return Decision::unconfirmed;
        }
        if (!tencentAfter) return standardWindow(attempt, elapsed);
        // Evidence counts if it dates from the send or later, with 1 ms of slack (sent at 100.000,
        // a change at 99.9995 passes, 99.998 does not), is newer than the evidence before, and
        // agrees with the re-read state.
        const bool fresh = tencentAfter->stateChangedAt >= sentAt - 0.001 &&
                           (!tencentBefore || tencentAfter->stateChangedAt > tencentBefore->stateChangedAt) &&
                           tencentAfter->state == after->state;
        if (!fresh) return standardWindow(attempt, elapsed);
        // A toggle is measured from the earlier evidence, not from `before.state`, so without
        // `tencentBefore` it cannot be confirmed.
        if (action == MediaAction::toggle) {
            return tencentBefore && flipped(tencentBefore->state, after->state)
                       ? Decision::confirmed
                       : standardWindow(attempt, elapsed);
        }
        return reached(action, before.state, after->state) ? Decision::confirmed
                                                           : standardWindow(attempt, elapsed);
    }

    if (requiresYoukuEvidence) {
        // For play, pause and toggle a new title means that other content is showing; for a track
        // change a new title is the expected effect.
        if (!isTrackNavigation(action) && after->title != before.title) return Decision::unconfirmed;
        if (after->controlIssue || after->diagnostic || !isReady(*after)) return Decision::unconfirmed;
        if (isTrackNavigation(action)) {
            if (before.title && after->title) {
                const auto from = YoukuEpisodeIdentity::fromWindowTitle(*before.title);
                const auto to = YoukuEpisodeIdentity::fromWindowTitle(*after->title);
                const auto direction =
                    action == MediaAction::next ? YoukuAXAction::next : YoukuAXAction::previous;
                // Both titles must yield an episode, and the second must be the neighbour in the
                // direction asked for; any other title only keeps the wait going.
                if (from && to && YoukuEpisodeIdentity::isAdjacent(*from, direction, *to))
                    return Decision::confirmed;
            }
            return youkuWindow(action, attempt, elapsed);
        }
        // The state alone is not enough here: the evidence must also show the toggle since
        // `sentAt`, and it has to exist on both sides.
        const bool logConfirms =
            youkuBefore && youkuAfter && youkuAfter->confirmsToggle(*youkuBefore, sentAt);
        return reached(action, before.state, after->state) && logConfirms
                   ? Decision::confirmed
                   : youkuWindow(action, attempt, elapsed);
    }

    // The system session and ordinary players: one re-read decides.
    return reached(action, before.state, after->state) ? Decision::confirmed : Decision::unconfirmed;
}

}  // namespace orvanta
