/*
 * Checks a now-playing reading against the running processes before a transport command goes out.
 * A reading that fails the check completes at once with noSource; otherwise completion waits for
 * the sender's callback.
 */
#include "Orvantis/Media/SystemMediaKey.hpp"

#include <algorithm>

namespace orvanta {

void sendToVerifiedNowPlayingProcess(const std::optional<MediaRemoteNowPlayingInfo>& reading,
                                     std::function<void(SystemMediaCommandOutcome)> completion,
                                     const ProcessLookup& processes, const TransportSender& sender,
                                     MediaAction action) {
    if (!reading || !reading->isSystemSession || !reading->bundleIdentifier ||
        reading->bundleIdentifier->empty())
        return completion(SystemMediaCommandOutcome::noSource);
    std::vector<std::int32_t> running;
    for (const auto pid : processes(*reading->bundleIdentifier))
        if (pid > 0) running.push_back(pid);
    // A process named by the reading has to be among those running. Without one, a single running
    // copy settles it, while none or two leave the target unclear.
    const bool verified = reading->processIdentifier
                              ? std::ranges::find(running, *reading->processIdentifier) != running.end()
                              : running.size() == 1;
    if (!verified) return completion(SystemMediaCommandOutcome::noSource);
    sender(action, [completion = std::move(completion)](bool sent) {
        completion(sent ? SystemMediaCommandOutcome::sent : SystemMediaCommandOutcome::failed);
    });
}

}  // namespace orvanta
