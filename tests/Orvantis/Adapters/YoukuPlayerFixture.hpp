/*
 * Builds a simulated desktop on which a video player's web page is open, so that accessibility
 * code can be tested without the real application. The constructor fills the process, window and
 * node tables with matching ids, linking nodes by path strings through node and addEpisode. Tests
 * then alter the tree, the keys or the clock directly, and access hands the same desktop to the
 * code under test.
 */
#pragma once

#include <gtest/gtest.h>

#include "Orvantis/Adapters/SystemYoukuAXAccess.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityNavigator.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Platform/Simulated/ScriptedAccessibilityTree.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"

namespace youkutest {

using namespace orvanta;
using platform::ScriptedAccessibilityTree;

inline constexpr std::int32_t youkuPid = 7070;
inline constexpr double youkuLaunch = 1'700'000'000.25;
// Names episode 3, the entry the constructor marks as current, so the window title and the list
// agree.
inline const std::string youkuTitle = "远山 第3集-远山-视频在线观看-优酷";

// The player's page as a scripted tree: one window with the web player, its dashboard, an empty
// advertisement layer, and an episode list of episodes 2, 3 (playing) and 4.
struct YoukuPlayerPage {
    explicit YoukuPlayerPage(std::int32_t processIdentifier = youkuPid) : pid(processIdentifier) {
        applications.running = {platform::RunningApplication{
            .processIdentifier = pid, .bundleIdentifier = "com.youku.mac", .launchDate = youkuLaunch}};
        windows.windows[9] = {.pid = pid};
        windows.active = 9;
        tree.applications[pid] = {.focusedWindow = "win", .mainWindow = "win"};
        // The application's own node is keyed by its pid, "pid:7070" by default. It links to
        // "win", the path also given as focused and main window, and the rest of the page hangs
        // below that.
        tree.nodes["pid:" + std::to_string(pid)].children = {"win"};
        node("win", "AXWindow", {}, {}, {"web"}).record.title = youkuTitle;
        node("web", "AXWebArea", {}, {}, {"root"});
        node("root", "AXGroup", {}, {}, {"app"});
        node("app", "AXGroup", "app", {}, {"wrap"});
        node("wrap", "AXGroup", {}, {"iku-content-wrap"}, {"page"});
        node("page", "AXGroup", {}, {"pagefull-player"}, {"container", "r1"});
        node("container", "AXGroup", {}, {"player-container-iku"}, {"player"});
        node("player", "AXGroup", "ykPlayer", {"youku-player-electron", "paused"}, {"ads", "dashboard"});
        node("ads", "AXGroup", {}, {"advertise-layer"}, {"adslot"});
        node("adslot", "AXGroup", {}, {}, {"adinner"});
        node("adinner", "AXGroup", {}, {"ad-placeholder"});
        node("dashboard", "AXGroup", "youku-dashboard", {}, {"panel"});
        node("panel", "AXGroup", "playerMouseWheel", {"kui-dashboard-display-panel"}).actions = {"AXPress"};
        const char* chain[] = {"right-container-warp", "right-container",     "right-wrap",
                               "contents-wrap",        "anthology-container", "box-anthology-items"};
        // Links r1 to r6 into a single line: i = 0 makes r1 with child r2, while i = 5 makes r6
        // with no child. The episodes are added under r6 afterwards, so this loop must run first.
        for (int i = 0; i < 6; ++i) {
            const auto path = "r" + std::to_string(i + 1);
            const std::vector<std::string> next =
                i < 5 ? std::vector<std::string>{"r" + std::to_string(i + 2)} : std::vector<std::string>{};
            node(path, "AXGroup", {}, {chain[i]}, next);
        }
        for (int episode = 2; episode <= 4; ++episode)
            addEpisode("ep" + std::to_string(episode), episode, episode == 3);
    }

    // Creates the node or updates the one already at this path. Children are replaced, so calling
    // it again for "r6" without children would detach the episodes, whereas an empty class list
    // leaves earlier classes in place.
    ScriptedAccessibilityTree::Node& node(const std::string& path, const std::string& role,
                                          std::optional<std::string> identifier,
                                          std::vector<std::string> classes,
                                          std::vector<std::string> children = {}) {
        auto& entry = tree.nodes[path];
        entry.record.role = role;
        entry.record.enabled = true;
        entry.record.domIdentifier = std::move(identifier);
        if (!classes.empty()) entry.record.classList = std::move(classes);
        entry.children = std::move(children);
        entry.owner = pid;
        return entry;
    }
    // Number 3 with current set gives the title "远山 第3集", vid=X3, the extra class "active" and the
    // identifier "current-video". Reusing a path lists it twice under r6, and an earlier current
    // episode keeps its mark.
    ScriptedAccessibilityTree::Node& addEpisode(const std::string& path, int number, bool current,
                                                std::string series = "远山") {
        std::vector<std::string> classes{"box-anthology-item"};
        if (current) classes.push_back("active");
        auto& entry = node(path, "AXLink",
                           current ? std::optional<std::string>("current-video") : std::nullopt, classes);
        entry.record.title = series + " 第" + std::to_string(number) + "集";
        entry.record.url = "client://v.youku.com/video?vid=X" + std::to_string(number) + "&s=1";
        entry.actions = {"AXPress"};
        tree.nodes["r6"].children.push_back(path);
        return entry;
    }

    // The target repeats the pid and launch date of the running application set up in the
    // constructor. Keep this page alive as long as the result, because the desktop's clocks read
    // from it.
    std::unique_ptr<SystemYoukuAXAccess> access(int calls = SystemYoukuAXAccess::navigationCalls) {
        return std::make_unique<SystemYoukuAXAccess>(YoukuAXTarget{pid, youkuLaunch}, calls, true, desktop);
    }

    std::int32_t pid;
    ScriptedAccessibilityTree tree;
    platform::SimulatedDesktopApplications applications;
    platform::SimulatedWindowSystem windows;
    platform::RecordingKeyEvents keys;
    double now = 5000;
    // Declared last because it is built from the members above. Both clocks read now when called,
    // so setting now to 5010 moves them together, the second staying 1e9 ahead. They capture this,
    // so a copied page would still follow the original's time.
    DouyinDesktop desktop{tree, applications,           windows,
                          keys, [this] { return now; }, [this] { return now + 1e9; }};
};

class YoukuPlayerTest : public ::testing::Test, public YoukuPlayerPage {};

}  // namespace youkutest
