#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base/BackgroundQueue.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Orvantis/Media/DesktopPlayerEntries.hpp"
#include "Orvantis/Wire/MediaWindowChoice.hpp"
#include "Orvantis/Wire/MediaWindowFocusRequest.hpp"
#include "Platform/DesktopApplications.hpp"
#include "Platform/Permissions.hpp"
#include "Platform/WindowSystem.hpp"

namespace orvanta {

struct MediaWindowFocusOutcome {
    enum class Kind { choices, failure, focused };

    Kind kind = Kind::failure;
    std::vector<MediaWindowChoice> choices{};
    std::string code{};

    static MediaWindowFocusOutcome failure(std::string code) { return {Kind::failure, {}, std::move(code)}; }
    static MediaWindowFocusOutcome focused() { return {Kind::focused, {}, {}}; }
};

// Brings a player's window to the front. A browser may own many windows in several processes:
// those are listed, one is raised when it is clear which one plays, otherwise the list is
// offered to the phone and remembered for a minute so that its choice raises exactly that
// window. Main loop only; window-system calls run on the worker queue, each bounded in time.
class MediaWindowFocus {
public:
    struct WindowTarget {
        MediaWindowChoice choice{};
        platform::RunningApplication app{};
        std::optional<double> launchedAt{};
        platform::WindowId element = 0;
    };
    struct WindowOffer {
        std::string sourceID;
        double expiresAt = 0;
        std::vector<WindowTarget> windows;
    };
    struct Collaborators {
        base::ControlTimeSource& clock;
        platform::WindowSystem& windows;
        platform::DesktopApplications& applications;
        const platform::Permissions& permissions;
        base::BackgroundQueue& queue;
    };
    using PlaybackProbe = std::function<base::Awaitable<bool>(std::int32_t)>;
    using RemoteControlCheck = std::function<bool()>;

    static constexpr double offerLifetime = 60.0;
    static constexpr double callTimeout = 0.2;
    static constexpr double listingBudget = 1.4;
    static constexpr std::size_t maximumListedWindows = 128;
    static constexpr std::size_t maximumTitleScalars = 160;
    static constexpr int frontmostChecks = 6;
    static constexpr double frontmostInterval = 0.1;

    explicit MediaWindowFocus(Collaborators collaborators) : c_(collaborators) {}

    base::Awaitable<MediaWindowFocusOutcome> focus(MediaWindowFocusRequest request, std::string deviceID,
                                                   std::optional<platform::RunningApplication> application,
                                                   PlaybackProbe isChromePlaybackProcess,
                                                   RemoteControlCheck remoteControl);

    const std::map<std::string, WindowOffer>& offers() const { return offers_; }

private:
    struct Listing {
        std::vector<WindowTarget> targets;
        bool complete = true;
    };

    // The windows of every running copy of `browser` (one of its identifiers).
    base::Awaitable<Listing> chromeWindowTargets(std::string browser, std::optional<std::int32_t> preferred);
    base::Awaitable<std::optional<WindowTarget>> automaticChromeTarget(
        const Listing& listing, const std::optional<platform::RunningApplication>& application,
        const PlaybackProbe& isChromePlaybackProcess);
    base::Awaitable<std::optional<std::string>> focusOfferedWindow(const WindowTarget& target,
                                                                   const RemoteControlCheck& remoteControl);
    base::Awaitable<std::optional<std::string>> raiseWindow(platform::WindowId window,
                                                            const platform::RunningApplication& application,
                                                            const RemoteControlCheck& remoteControl);
    MediaWindowFocusOutcome offer(const MediaWindowFocusRequest& request, const std::string& deviceID,
                                  const Listing& listing, const RemoteControlCheck& remoteControl);
    base::Awaitable<bool> isTerminated(const platform::RunningApplication& application);
    template <class T>
    base::Awaitable<std::optional<T>> call(std::function<T()> work);

    Collaborators c_;
    std::map<std::string, WindowOffer> offers_;
};

// Trimmed of white space and line breaks and cut to its first 160 Unicode scalars; none when
// nothing is left.
std::optional<std::string> windowChoiceTitle(const std::optional<std::string>& title);

}  // namespace orvanta
