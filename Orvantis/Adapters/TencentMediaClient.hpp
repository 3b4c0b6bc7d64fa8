#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Orvantis/Adapters/TencentPlayback.hpp"
#include "Orvantis/Adapters/YoukuControlResult.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaSource.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

inline constexpr std::string_view tencentBundleIdentifier = "com.tencent.tenvideo";

enum class TencentControlIssue { readFailed, unsupported, targetChanged, disabled };

// The error code of an issue.
std::string_view tencentControlIssueCode(TencentControlIssue issue);

struct TencentPlaybackInspection {
    std::optional<TencentControlIssue> issue{};
    std::optional<std::string> currentEpisodeTitle{};  // of the episode context
    bool navigationPending = false;
    std::optional<TencentPlaybackEvidence> playback{};
    std::optional<std::string> episodeNavigationStatus{};
    std::vector<MediaAction> actions{};
};

// The running player as it was when resolved.
struct TencentMediaTarget {
    platform::RunningApplication application{};
};

// A running player with a launch date and an installed entry.
std::optional<TencentMediaTarget> resolveTencentTarget(const platform::RunningApplication& application);

// Drives the video player through its address scheme and learns what it plays from its logs.
// Main loop only; completions are called once.
class TencentMediaClient {
public:
    virtual ~TencentMediaClient() = default;

    virtual TencentPlaybackInspection basicInspection(const std::optional<TencentMediaTarget>& target) = 0;
    virtual void inspectEpisodes(const std::optional<TencentMediaTarget>& target, bool wantsNavigation,
                                 std::function<void(TencentPlaybackInspection)> completion) = 0;
    virtual void observePlayback(const std::optional<TencentMediaTarget>& target,
                                 std::function<void(TencentPlaybackInspection)> completion) = 0;
    // The Boolean is always false.
    virtual void sendControl(MediaAction action, const TencentMediaTarget& target,
                             std::function<void(YoukuControlResult, bool)> completion) = 0;
    virtual std::optional<TencentPlaybackEvidence> observedEvidence(
        const platform::RunningApplication& application) = 0;
    virtual std::optional<TencentEpisodeTransition> lastEpisodeTransition(
        const platform::RunningApplication& application) = 0;
    virtual std::optional<TencentPlaybackEntry> currentPlaybackEntry(
        const platform::RunningApplication& application) = 0;
};

// The player's address scheme and logs do not exist on this desktop: it is listed, never driven.
class UncontrollableTencentMediaClient final : public TencentMediaClient {
public:
    TencentPlaybackInspection basicInspection(const std::optional<TencentMediaTarget>&) override {
        return {.issue = TencentControlIssue::unsupported};
    }
    void inspectEpisodes(const std::optional<TencentMediaTarget>& target, bool,
                         std::function<void(TencentPlaybackInspection)> completion) override {
        completion(basicInspection(target));
    }
    void observePlayback(const std::optional<TencentMediaTarget>& target,
                         std::function<void(TencentPlaybackInspection)> completion) override {
        completion(basicInspection(target));
    }
    void sendControl(MediaAction, const TencentMediaTarget&,
                     std::function<void(YoukuControlResult, bool)> completion) override {
        completion(YoukuControlResult::rejected("MEDIA_TENCENT_UNSUPPORTED"), false);
    }
    std::optional<TencentPlaybackEvidence> observedEvidence(const platform::RunningApplication&) override {
        return std::nullopt;
    }
    std::optional<TencentEpisodeTransition> lastEpisodeTransition(
        const platform::RunningApplication&) override {
        return std::nullopt;
    }
    std::optional<TencentPlaybackEntry> currentPlaybackEntry(const platform::RunningApplication&) override {
        return std::nullopt;
    }
};

// Changes only the player's own source.
void applyTencentInspection(MediaSource& source, const TencentPlaybackInspection& inspection);

}  // namespace orvanta
