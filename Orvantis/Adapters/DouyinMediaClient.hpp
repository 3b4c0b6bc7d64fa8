#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "Orvantis/Adapters/YoukuControlResult.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaPlaybackState.hpp"
#include "Orvantis/Wire/MediaSnapshot.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

inline constexpr std::string_view douyinBundleIdentifier = "com.bytedance.douyin.desktop";

// Why the short-video player could not be read or driven.
enum class DouyinAXIssue { permission, requiresForeground, targetChanged, timeout, readFailed, unsupported };

enum class DouyinPlaybackControl { toggle, play, pause, next, previous };

struct DouyinPlaybackInspection {
    MediaPlaybackState state = MediaPlaybackState::unknown;
    std::optional<DouyinAXIssue> issue{};
    std::set<DouyinPlaybackControl> supportedActions{};
};

// The running player's process, as it was when a control was prepared.
struct DouyinMediaTarget {
    std::int32_t pid = 0;
    double launchedAt = 0;

    // Only a running player with a launch date.
    static std::optional<DouyinMediaTarget> fromApplication(const platform::RunningApplication& application);
};

// Inspects and drives the short-video player. Used on the main loop only; every completion is
// called exactly once there.
class DouyinMediaClient {
public:
    virtual ~DouyinMediaClient() = default;

    // None without an application: the state unknown with the issue targetChanged; while busy:
    // unknown with the issue timeout.
    virtual void inspect(const std::optional<platform::RunningApplication>& application, double budget,
                         std::function<void(std::optional<DouyinPlaybackInspection>)> completion) = 0;
    // Clears `busy` before it calls back.
    virtual void control(const DouyinMediaTarget& target, MediaAction action,
                         std::function<void(YoukuControlResult)> completion) = 0;

    bool busy = false;
};

// The player's accessibility tree is not reachable on this desktop: it is listed, never driven.
class UncontrollableDouyinMediaClient final : public DouyinMediaClient {
public:
    void inspect(const std::optional<platform::RunningApplication>& application, double budget,
                 std::function<void(std::optional<DouyinPlaybackInspection>)> completion) override;
    void control(const DouyinMediaTarget& target, MediaAction action,
                 std::function<void(YoukuControlResult)> completion) override;
};

// Changes only the player's own source: its kind, state, offered controls and why it cannot be
// controlled.
void applyDouyinInspection(MediaSource& source, const DouyinPlaybackInspection& inspection);
MediaSnapshot applyingDouyinInspection(MediaSnapshot snapshot, const std::string& sourceID,
                                       const DouyinPlaybackInspection& inspection);

}  // namespace orvanta
