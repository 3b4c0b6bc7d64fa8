#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Adapters/MediaCandidate.hpp"
#include "Orvantis/Adapters/YoukuControlResult.hpp"
#include "Orvantis/Adapters/YoukuPlayback.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

inline constexpr std::string_view youkuBundleIdentifier = "com.youku.mac";

// Reads and drives the video player's windows. Main loop only; completions are called once.
class YoukuAccessibilityClient {
public:
    virtual ~YoukuAccessibilityClient() = default;

    virtual void inspect(const platform::RunningApplication& application,
                         std::function<void(YoukuWindowInfo)> completion) = 0;
    // "MEDIA_BUSY" while an earlier request runs; "MEDIA_TARGET_CHANGED" without a target or an
    // expected title. `isAllowed` is asked on the main loop right before anything is performed.
    virtual void control(const platform::RunningApplication& application,
                         const std::optional<std::string>& expectedTitle, YoukuAXAction action,
                         std::function<bool()> isAllowed,
                         std::function<void(YoukuControlResult)> completion) = 0;
};

// Confirms the player's state from its own play log.
class YoukuPlaybackLogReader {
public:
    virtual ~YoukuPlaybackLogReader() = default;

    // Calls back exactly once, with none when no evidence can or need be read.
    virtual void requestPlaybackEvidence(
        const platform::RunningApplication& application, const YoukuWindowInfo& info,
        std::function<void(std::optional<YoukuPlaybackEvidence>)> callback) = 0;
};

// The player's windows are not reachable on this desktop: it is listed, never driven.
class UncontrollableYoukuAccessibilityClient final : public YoukuAccessibilityClient {
public:
    static constexpr std::string_view unavailableIssue = "MEDIA_YOUKU_AX_UNAVAILABLE";

    void inspect(const platform::RunningApplication& application,
                 std::function<void(YoukuWindowInfo)> completion) override;
    void control(const platform::RunningApplication& application,
                 const std::optional<std::string>& expectedTitle, YoukuAXAction action,
                 std::function<bool()> isAllowed,
                 std::function<void(YoukuControlResult)> completion) override;
};

// Without a granted log folder there is no evidence.
class UnreadableYoukuPlaybackLog final : public YoukuPlaybackLogReader {
public:
    void requestPlaybackEvidence(
        const platform::RunningApplication&, const YoukuWindowInfo&,
        std::function<void(std::optional<YoukuPlaybackEvidence>)> callback) override {
        callback(std::nullopt);
    }
};

// The one player source that may be focused: exactly one candidate of the player, selected, with
// a player window, not the system session's and not unavailable.
std::optional<std::string> soleFocusableYoukuSourceID(const std::vector<MediaCandidate>& candidates,
                                                      const std::optional<std::string>& selectedID);

}  // namespace orvanta
