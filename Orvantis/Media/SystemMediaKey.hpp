#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Orvantis/Media/MediaRemoteNowPlayingInfo.hpp"
#include "Orvantis/Wire/MediaAction.hpp"

namespace orvanta {

// How a transport command for the system session ended.
enum class SystemMediaCommandOutcome { sent, noSource, failed };

// The process identifiers of the running applications with a bundle identifier, in system order.
// The now-playing client calls it on a worker thread, since it reads the process table.
using ProcessLookup = std::function<std::vector<std::int32_t>(std::string_view bundleIdentifier)>;
// Sends one transport action and reports whether it went out.
using TransportSender = std::function<void(MediaAction, std::function<void(bool)>)>;

// Lets a transport command reach the system session only when the reading's process is really a
// running instance of the reading's application. Completes exactly once.
void sendToVerifiedNowPlayingProcess(const std::optional<MediaRemoteNowPlayingInfo>& reading,
                                     std::function<void(SystemMediaCommandOutcome)> completion,
                                     const ProcessLookup& processes, const TransportSender& sender,
                                     MediaAction action);

// One system media key press, sent only for a reading that is still the caller's target.
namespace SystemMediaKey {

struct Sent {
    bool operator==(const Sent&) const = default;
};
struct Rejected {
    std::string error;
    bool operator==(const Rejected&) const = default;
};
using Outcome = std::variant<Sent, Rejected>;

inline constexpr std::string_view eventPostingDenied = "PERMISSION_DENIED: Event-posting permission required";

// `sendKey` reports false when the key could not be posted. Completes exactly once, inside the call.
template <typename Key>
void send(const std::optional<MediaRemoteNowPlayingInfo>& reading, const std::function<bool()>& isAuthorized,
          const std::function<bool(const MediaRemoteNowPlayingInfo&)>& matchesTarget,
          const std::function<bool()>& canPostEvents, const std::function<bool(const Key&)>& sendKey,
          const Key& key, const std::function<void(Outcome)>& completion) {
    if (!isAuthorized()) return completion(Rejected{"Remote control is disabled"});
    if (!reading || !reading->isSystemSession || !matchesTarget(*reading))
        return completion(Rejected{"MEDIA_TARGET_CHANGED"});
    if (!canPostEvents()) return completion(Rejected{std::string(eventPostingDenied)});
    if (!sendKey(key)) return completion(Rejected{"MEDIA_SEND_FAILED"});
    completion(Sent{});
}

}  // namespace SystemMediaKey

}  // namespace orvanta
