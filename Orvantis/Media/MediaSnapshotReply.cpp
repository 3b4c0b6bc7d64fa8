/*
 * Shrinks a media snapshot step by step until the command result that carries it fits, and builds
 * the success and failure results around it. The two result functions at the end fill a context
 * and pass it to fitSnapshotResult, which gives fitSnapshotReply a check that wraps a trial in a
 * full result and measures its envelope. A trial therefore has to pass two limits, first for its
 * own JSON and then for the encoded envelope. Images of sources that are not selected go first,
 * and when no trial fits the answer is a plain failure result.
 */
#include "Orvantis/Media/MediaSnapshotReply.hpp"

#include <algorithm>

#include "Base/Graphemes.hpp"
#include "Orvantis/Media/SystemMediaKeyRoute.hpp"
#include "Orvantis/SecureControl/SecureControlEnvelope.hpp"

namespace orvanta {
namespace {

constexpr std::size_t titleCharacters = 160;
constexpr std::size_t artistCharacters = 80;
constexpr std::size_t albumCharacters = 80;

// What the sources' images alone take in the encoded text: every string is written at least at
// its own length, so a trial whose images already pass the limit cannot fit.
std::size_t imageBytesOf(const std::vector<MediaSource>& sources) {
    std::size_t bytes = 0;
    for (const auto& source : sources) {
        if (source.artworkData) bytes += source.artworkData->size();
        if (source.appIconData) bytes += source.appIconData->size();
    }
    return bytes;
}

// The tests run from cheap to dear, and replyCheck has to stay last: once it says yes this very
// trial is returned, which fitSnapshotResult relies on to keep the matching result. A size equal
// to the limit passes, and a failed encoding counts as not fitting.
std::optional<MediaSnapshot> snapshotIfWithinLimit(
    const MediaSnapshot& snapshot, std::vector<MediaSource> sources, std::size_t limit,
    const std::function<bool(const MediaSnapshot&)>& replyCheck) {
    // Encoding a reply of a few hundred kilobytes only to find it too long was most of a warm
    // reply's time.
    if (imageBytesOf(sources) > limit) return std::nullopt;
    MediaSnapshot trial = snapshot;
    trial.sources = std::move(sources);
    const auto text = base::encodeJson(trial.toJson());
    if (!text || text->size() > limit) return std::nullopt;
    if (!replyCheck(trial)) return std::nullopt;
    return trial;
}

// The selected source first, then the others in list order.
std::vector<std::size_t> selectedSourceFirstOrder(const MediaSnapshot& snapshot,
                                                  const std::vector<MediaSource>& sources) {
    std::vector<std::size_t> order(sources.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (snapshot.selectedSourceID) {
        std::stable_partition(order.begin(), order.end(),
                              [&](std::size_t i) { return sources[i].id == *snapshot.selectedSourceID; });
    }
    return order;
}

// Walking the selected source first lets it keep its icon: with sources 0 and 1 of one bundle and
// 1 selected, the order is 1, 0 and source 0 loses its icon.
void keepOneIconPerBundle(const MediaSnapshot& snapshot, std::vector<MediaSource>& sources) {
    std::vector<std::string> seen;
    for (const auto index : selectedSourceFirstOrder(snapshot, sources)) {
        auto& source = sources[index];
        // A source without an icon does not claim its bundle, so a later one that has an icon
        // keeps it.
        if (!source.appIconData) continue;
        if (std::ranges::find(seen, source.bundleIdentifier) != seen.end()) {
            source.appIconData.reset();
        } else {
            seen.push_back(source.bundleIdentifier);
        }
    }
}

bool isSelected(const MediaSnapshot& snapshot, const MediaSource& source) {
    return snapshot.selectedSourceID && source.id == *snapshot.selectedSourceID;
}

// The text stays whole when graphemePrefix gives nothing. The new string is built before the
// assignment, so a prefix pointing into the old text is still readable.
void cut(std::optional<std::string>& text, std::size_t characters) {
    if (!text) return;
    if (const auto prefix = base::graphemePrefix(*text, characters)) text = std::string(*prefix);
}

}  // namespace

std::optional<MediaSnapshot> fitSnapshotReply(const MediaSnapshot& snapshot, std::size_t limit,
                                              const std::function<bool(const MediaSnapshot&)>& replyCheck) {
    // The steps below strip this one copy further and further, so their cuts add up. The earlier
    // trials get copies of it, and only the last may move it away.
    auto sources = snapshot.sources;
    if (std::ranges::any_of(sources, [](const MediaSource& source) { return source.kind == "browserTab"; })) {
        keepOneIconPerBundle(snapshot, sources);
    }
    if (auto fitted = snapshotIfWithinLimit(snapshot, sources, limit, replyCheck)) return fitted;

    // With no selected source isSelected is false throughout, so all artwork goes in this step.
    for (auto& source : sources) {
        if (!isSelected(snapshot, source)) source.artworkData.reset();
    }
    if (auto fitted = snapshotIfWithinLimit(snapshot, sources, limit, replyCheck)) return fitted;

    for (auto& source : sources) {
        if (!isSelected(snapshot, source)) source.appIconData.reset();
    }
    if (auto fitted = snapshotIfWithinLimit(snapshot, sources, limit, replyCheck)) return fitted;

    // Here the selected source gives up its artwork and long texts too, but its icon stays.
    for (auto& source : sources) {
        source.artworkData.reset();
        cut(source.title, titleCharacters);
        cut(source.artist, artistCharacters);
        cut(source.album, albumCharacters);
    }
    return snapshotIfWithinLimit(snapshot, std::move(sources), limit, replyCheck);
}

// The limit is held against the envelope, not the payload inside it: 262144 bytes pass, 262145 do
// not.
std::optional<base::Bytes> envelopeDataIfWithinLimit(const CommandResult& result) {
    const auto payload = SecureControlEnvelope::encodeResult(result);
    if (!payload) return std::nullopt;
    auto envelope = SecureControlEnvelope::encode(SecureControlEnvelope::Kind::result, *payload);
    if (!envelope || envelope->size() > mediaEnvelopeLimit) return std::nullopt;
    return std::move(*envelope);
}

std::optional<CommandResult> makeSnapshotResult(const SnapshotReplyContext& context,
                                                const MediaSnapshot& snapshot) {
    CommandResult result;
    result.action = context.action;
    result.ok = context.ok;
    result.error = context.error;
    result.timestamp = context.timestamp;
    result.messageId = context.messageId;
    result.data = ResultData{.mediaControlVersion = 1, .media = snapshot};
    // The bytes are built only to be measured. A snapshot of 240000 bytes leaves 22144 for the
    // other fields and the wrapping, so a long error text counts as well.
    if (!envelopeDataIfWithinLimit(result)) return std::nullopt;
    return result;
}

std::optional<CommandResult> fitSnapshotResult(const SnapshotReplyContext& context,
                                               const MediaSnapshot& snapshot, std::size_t limit) {
    // Filled by the check when it accepts a trial. Since an accepted trial ends the search, the
    // box holds the result for exactly the fitted snapshot and need not be built again.
    std::optional<CommandResult> box;
    const auto fitted = fitSnapshotReply(snapshot, limit, [&](const MediaSnapshot& trial) {
        auto result = makeSnapshotResult(context, trial);
        if (!result) return false;
        box = std::move(result);
        return true;
    });
    if (!fitted) return std::nullopt;
    return box;
}

CommandResult mediaSnapshotFailureResult(const CommandMessage& message, double now, const std::string& code,
                                         const std::optional<MediaSnapshot>& snapshot) {
    if (snapshot) {
        // The context is filled by position: the error comes before the message ID, and as both
        // are optional strings a swap would still compile.
        if (auto result = fitSnapshotResult(
                SnapshotReplyContext{message.action, false, code, message.messageId, now}, *snapshot))
            return std::move(*result);
    }
    return mediaFailureResult(message, now, code);
}

CommandResult mediaSnapshotResult(const CommandMessage& message, double now, const MediaSnapshot& snapshot) {
    if (auto result = fitSnapshotResult(
            SnapshotReplyContext{message.action, true, std::nullopt, message.messageId, now}, snapshot))
        return std::move(*result);
    return mediaFailureResult(message, now, "MEDIA_SOURCE_LIST_TOO_LARGE");
}

}  // namespace orvanta
