#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Base/Bytes.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Orvantis/Wire/MediaSnapshot.hpp"

namespace orvanta {

// Every reply that carries a snapshot must fit one control-channel message.
inline constexpr std::size_t mediaSnapshotLimit = 240000;
inline constexpr std::size_t mediaEnvelopeLimit = 262144;

// Tries the snapshot as it is, then without duplicate icons (when browser tabs are listed),
// without the artwork and then the icons of the sources not targeted, and finally without any
// artwork and with shortened texts. Each trial's JSON must fit `limit` and pass `replyCheck`;
// none when even the last trial does not. The snapshot passed in is never changed.
std::optional<MediaSnapshot> fitSnapshotReply(const MediaSnapshot& snapshot, std::size_t limit,
                                              const std::function<bool(const MediaSnapshot&)>& replyCheck);

// What a snapshot reply answers and how.
struct SnapshotReplyContext {
    std::string action{};
    bool ok = true;
    std::optional<std::string> error{};
    std::optional<std::string> messageId{};
    double timestamp = 0;  // wall clock
};

// The result carrying `snapshot`, when its "result" envelope is at most the envelope limit.
std::optional<CommandResult> makeSnapshotResult(const SnapshotReplyContext& context,
                                                const MediaSnapshot& snapshot);

// The fitted result, or none when nothing fits.
std::optional<CommandResult> fitSnapshotResult(const SnapshotReplyContext& context,
                                               const MediaSnapshot& snapshot,
                                               std::size_t limit = mediaSnapshotLimit);

// A media failure answering `message`: the code with the fitted snapshot when one is given and
// fits, else the code with data that carries only the media control version.
CommandResult mediaSnapshotFailureResult(const CommandMessage& message, double now, const std::string& code,
                                         const std::optional<MediaSnapshot>& snapshot);
// Success with the fitted snapshot, or "MEDIA_SOURCE_LIST_TOO_LARGE" when nothing fits.
CommandResult mediaSnapshotResult(const CommandMessage& message, double now, const MediaSnapshot& snapshot);

// The envelope bytes of a "result", when they are at most the envelope limit.
std::optional<base::Bytes> envelopeDataIfWithinLimit(const CommandResult& result);

}  // namespace orvanta
