#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Adapters/DouyinAXAccess.hpp"
#include "Orvantis/Wire/MediaPlaybackState.hpp"

namespace orvanta {

enum class DouyinPlaybackSurface { video, livePreview };

// The web hosts a page must be on to count as the player's; a setting, so that a stand-in page
// can be served from elsewhere.
struct DouyinPageHosts {
    std::vector<std::string> hosts{"douyin.com", "www.douyin.com"};
    // Only for a stand-in page on this computer: plain http on a loopback host and any port.
    bool allowLoopbackStandIn = false;
};

// Whether the address is one of the player's pages: https on a player host, no user or password,
// port 443 or none, and the home page or one of its sections.
bool isDouyinPageURL(std::string_view url, const DouyinPageHosts& hosts = {});
MediaPlaybackState douyinPlaybackStateFromClasses(const std::set<std::string>& classes);
bool isVisiblePlayerFrame(const platform::AccessibleFrame& frame, const platform::AccessibleFrame& window);
bool isVisibleControlFrame(const platform::AccessibleFrame& frame, const platform::AccessibleFrame& window);

// Finds the single visible player of the player's page in its focused window, with its state and
// the on-screen controls that belong to it, and refuses when a press or key could land elsewhere.
// Reads only; keeps nothing between runs.
class DouyinAccessibilityNavigator {
public:
    struct Player {
        DouyinElement window;
        DouyinElement page;
        DouyinElement node;
        std::string pageURL;
        DouyinPlaybackSurface surface = DouyinPlaybackSurface::video;
        MediaPlaybackState state = MediaPlaybackState::unknown;
        std::map<DouyinPlaybackControl, DouyinElement> controls;
    };

    DouyinAccessibilityNavigator(DouyinAXAccess& access, std::function<void(const std::string&)> trace,
                                 DouyinPageHosts hosts = {})
        : access_(access), trace_(std::move(trace)), hosts_(std::move(hosts)) {}

    DouyinAXResult<Player> locatePlayer();
    DouyinAXResult<void> checkFocus(const Player& player);

private:
    struct WalkEntry {
        DouyinElement element;
        std::vector<DouyinElement> ancestors;
    };
    using Visitor = std::function<DouyinAXResult<bool>(const WalkEntry&, const DouyinAttributes&)>;

    DouyinAXResult<void> walkTree(const DouyinElement& root, std::size_t depthLimit,
                                  const platform::AccessibleFrame& clip, const Visitor& visitor);
    DouyinAXResult<std::vector<std::pair<DouyinElement, std::string>>> findPages(
        const DouyinElement& window, const platform::AccessibleFrame& clip);

    DouyinAXAccess& access_;
    std::function<void(const std::string&)> trace_;
    DouyinPageHosts hosts_;
};

}  // namespace orvanta
