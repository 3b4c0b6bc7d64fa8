/*
 * Sets up a simulated desktop for tests of the Douyin accessibility code: one running process, one
 * window known to the window system, and a scripted element tree that describes the same window.
 * The constructor makes the three agree; a test then alters one of them and asks an access object
 * or the worker how it reacts. Clock, wall time and sleep are ordinary members, so time passes
 * only when a test, a hook or the injected sleep moves it. No window is made active at the start,
 * so tests that need the foreground call setFrontmost(true) first.
 */
#pragma once

#include <gtest/gtest.h>

#include "Orvantis/Adapters/DouyinAccessibilityWorker.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Platform/Simulated/ScriptedAccessibilityTree.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"

namespace douyintest {

using namespace orvanta;
using platform::AccessibleFrame;
using platform::ScriptedAccessibilityTree;

inline constexpr std::int32_t playerPid = 4242;
// Identity is the pid together with this start time, which is how relaunch() can turn the same pid
// into another process.
inline constexpr double playerLaunch = 1'700'000'000.5;

// The player's page as a scripted tree: a window holding one page with a playing video, its
// toggle inside the player, previous and next beside it, and a search field.
class DouyinPlayerTest : public ::testing::Test {
protected:
    DouyinPlayerTest() {
        applications.running = {
            platform::RunningApplication{.processIdentifier = playerPid,
                                         .bundleIdentifier = std::string(douyinBundleIdentifier),
                                         .launchDate = playerLaunch}};
        // Key 7 is the number that setFrontmost() makes active. The title has to equal the one
        // given to the "win" node below, because the two views of the window are matched by title.
        windows.windows[7] = {.pid = playerPid, .description = {.role = "AXWindow", .title = "Douyin"}};
        tree.applications[playerPid] = {.focusedWindow = "win", .mainWindow = "win"};
        tree.nodes["pid:" + std::to_string(playerPid)].children = {"win"};
        add("win", "AXWindow", {}, {0, 0, 1280, 800}, {"page"});
        tree.nodes["win"].record.title = "Douyin";
        add("page", "AXWebArea", {}, {0, 0, 1280, 800}, {"feed", "prev", "next", "search"});
        tree.nodes["page"].record.url = "https://www.douyin.com/jingxuan";
        add("feed", "AXGroup", {"feed"}, {0, 0, 1280, 800}, {"player"});
        add("player", "AXGroup", {"xgplayer", "xgplayer-playing"}, {100, 100, 800, 450}, {"toggle"});
        // The toggle spans y 500 to 532, inside the player's 100 to 550. The previous and next
        // buttons start at x 1000, beyond the player's right edge at 900.
        add("toggle", "AXButton", {"xgplayer-play"}, {120, 500, 32, 32}, {}, {"AXPress"});
        add("prev", "AXButton", {"xgplayer-playswitch-prev"}, {1000, 300, 40, 40}, {}, {"AXPress"});
        add("next", "AXButton", {"xgplayer-playswitch-next"}, {1000, 360, 40, 40}, {}, {"AXPress"});
        add("search", "AXTextField", {}, {10, 10, 200, 30});
    }

    // Creates the node or overwrites these fields of an existing one; a title or url set earlier
    // stays. Children are named by path only, so a parent may be added before them.
    void add(const std::string& path, const std::string& role, std::vector<std::string> classes,
             AccessibleFrame frame, std::vector<std::string> children = {},
             std::vector<std::string> actions = {}) {
        auto& node = tree.nodes[path];
        node.record.role = role;
        // An empty list leaves classList as it was, so a new node has no class list instead of an
        // empty one.
        if (!classes.empty()) node.record.classList = std::move(classes);
        node.record.frame = frame;
        node.children = std::move(children);
        node.actions = std::move(actions);
        node.owner = playerPid;
    }
    void setFrontmost(bool frontmost) {
        if (frontmost) {
            windows.active = 7;
        } else {
            // Leaves no window active at all, which differs from another window being in front.
            windows.active.reset();
        }
    }
    // A second window of the same process, titled `title`, in front of the player's.
    void openOtherWindowInFront(const std::string& title) {
        windows.windows[8] = {.pid = playerPid, .description = {.role = "AXWindow", .title = title}};
        windows.active = 8;
        // The tree learns of the window too, but the application's focusedWindow stays "win".
        tree.nodes["pid:" + std::to_string(playerPid)].children.push_back("other");
        add("other", "AXWindow", {}, {0, 0, 800, 600});
        tree.nodes["other"].record.title = title;
    }
    void relaunch() { applications.running[0].launchDate = playerLaunch + 60; }

    std::unique_ptr<SystemDouyinAXAccess> access(double budget = 2.5) {
        // The deadline is absolute and fixed here: with now at 100.0 and the default budget it is
        // 102.5, and moving now afterwards uses it up.
        return std::make_unique<SystemDouyinAXAccess>(DouyinMediaTarget{playerPid, playerLaunch},
                                                      now + budget, desktop);
    }
    // Created on first use and then kept, so state in the worker carries over between calls within
    // one test.
    DouyinAccessibilityWorker& worker() {
        if (!worker_) {
            worker_ = std::make_unique<DouyinAccessibilityWorker>(DouyinAccessibilityWorker::Collaborators{
                .desktop = desktop,
                .sleep =
                    [this](int milliseconds) {
                        // Nobody really waits: a sleep of 250 is noted and moves the clock by 0.25
                        // seconds, so loops with a deadline still come to their end.
                        slept.push_back(milliseconds);
                        now += milliseconds / 1000.0;
                        return true;
                    },
            });
        }
        return *worker_;
    }

    ScriptedAccessibilityTree tree;
    platform::SimulatedDesktopApplications applications;
    platform::SimulatedWindowSystem windows;
    platform::RecordingKeyEvents keys;
    double now = 100.0;
    double wall = 1'800'000'000.0;
    std::vector<int> slept;
    // Declared after the parts it is built from, because members are initialised in order of
    // declaration. The clocks are lambdas that read now and wall at each call, so later changes
    // are seen.
    DouyinDesktop desktop{tree, applications, windows, keys, [this] { return now; }, [this] { return wall; }};
    std::vector<std::string> traces;
    std::function<void(const std::string&)> trace = [this](const std::string& line) {
        traces.push_back(line);
    };

private:
    // Declared last and so destroyed first, while the desktop it was given still exists.
    std::unique_ptr<DouyinAccessibilityWorker> worker_;
};

}  // namespace douyintest
