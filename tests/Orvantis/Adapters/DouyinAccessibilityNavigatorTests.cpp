/*
 * Runs the player search against a simulated accessibility tree and checks what it accepts, what
 * it refuses, and which issue or trace line a refusal leaves. The fixture supplies a tree that
 * shows a playing video; the tests edit its nodes in place and search again, so later steps in a
 * test build on edits left by earlier ones. Each search goes through locate(), which makes a new
 * access object and navigator, so what carries over is the fixture's tree and traces. The rules
 * for page addresses and for reading the state from classes are also checked directly, without a
 * search.
 */
#include "DouyinPlayerFixture.hpp"

namespace douyintest {
namespace {

class DouyinNavigatorTest : public DouyinPlayerTest {
protected:
    DouyinAXResult<DouyinAccessibilityNavigator::Player> locate() {
        // Declared before the navigator, which is given the pointed-to object, so that it is
        // destroyed after it.
        auto budgeted = access();
        DouyinAccessibilityNavigator navigator(*budgeted, trace);
        return navigator.locatePlayer();
    }
    // Finding a player records a test failure without stopping the test, so a value must still be
    // returned: readFailed, which no test here expects, makes the caller's comparison fail too.
    DouyinAXFailure failure() {
        auto result = locate();
        EXPECT_FALSE(result) << "a player was found";
        return result ? DouyinAXFailure(DouyinAXIssue::readFailed) : result.error();
    }
    // False means either that the search failed or that the player lacks the control; a check that
    // expects true elsewhere in the test tells the two apart.
    bool hasControl(DouyinPlaybackControl control) {
        auto result = locate();
        return result && result->controls.contains(control);
    }
};

TEST_F(DouyinNavigatorTest, FindsThePlayingVideoWithItsThreeControls) {
    const auto player = locate();
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(player) << traces.size();
    EXPECT_EQ(player->node.path, "player");
    EXPECT_EQ(player->page.path, "page");
    EXPECT_EQ(player->pageURL, "https://www.douyin.com/jingxuan");
    EXPECT_EQ(player->surface, DouyinPlaybackSurface::video);
    EXPECT_EQ(player->state, MediaPlaybackState::playing);
    EXPECT_EQ(player->controls.at(DouyinPlaybackControl::toggle).path, "toggle");
    EXPECT_EQ(player->controls.at(DouyinPlaybackControl::previous).path, "prev");
    EXPECT_EQ(player->controls.at(DouyinPlaybackControl::next).path, "next");
}

TEST_F(DouyinNavigatorTest, PageAddressesOutsideThePlayersSiteAreNotItsPage) {
    // Host case and an explicit port 443 make no difference. The path is matched by whole
    // segments: /video/123 passes while /videos does not.
    const std::pair<const char*, bool> cases[] = {
        {"https://www.douyin.com/", true},
        {"https://douyin.com", true},
        {"https://WWW.Douyin.com/video/123", true},
        {"https://www.douyin.com:443/follow?x=1", true},
        {"https://www.douyin.com/videos", false},
        {"https://www.douyin.com:8443/", false},
        {"http://www.douyin.com/", false},
        {"https://user:pw@www.douyin.com/", false},
        {"https://www.douyin.com.example.org/", false},
        {"https://www.douyin.com/search/cats", false},
        {"http://127.0.0.1:8080/video/1", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(isDouyinPageURL(url), accepted) << url;
    // With these hosts the loopback address refused above passes, plain http and port 8080
    // included, but the path still has to be one of the player's.
    const DouyinPageHosts standIn{{"127.0.0.1"}, true};
    EXPECT_TRUE(isDouyinPageURL("http://127.0.0.1:8080/video/1", standIn));
    EXPECT_FALSE(isDouyinPageURL("http://127.0.0.1:8080/elsewhere", standIn));
}

TEST_F(DouyinNavigatorTest, TheStateComesFromThePlayersClasses) {
    // A pause class outweighs a playing class, and loading turns playing into unknown. An ended
    // video counts as paused, and the player marker alone says nothing about the state.
    const std::pair<std::set<std::string>, MediaPlaybackState> cases[] = {
        {{"xgplayer", "xgplayer-playing"}, MediaPlaybackState::playing},
        {{"xgplayer", "xgplayer-playing", "xgplayer-isloading"}, MediaPlaybackState::unknown},
        {{"xgplayer", "xgplayer-pause", "xgplayer-playing"}, MediaPlaybackState::paused},
        {{"xgplayer", "xgplayer-ended"}, MediaPlaybackState::paused},
        {{"xgplayer"}, MediaPlaybackState::unknown},
    };
    for (const auto& [classes, state] : cases) EXPECT_EQ(douyinPlaybackStateFromClasses(classes), state);
}

TEST_F(DouyinNavigatorTest, UnusableWindowsAndPageCountsAreNoPlayer) {
    // The cases here all end in the same issue, so the trace line is what shows which check
    // stopped the search.
    tree.nodes["win"].record.frame->width = 160;
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::noPlayer));
    EXPECT_EQ(traces.back(), "locate unusable-window");

    // The width is restored first, so that being minimized is the only reason left to refuse the
    // window.
    tree.nodes["win"].record.frame->width = 1280;
    tree.nodes["win"].record.minimized = true;
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::noPlayer));

    tree.nodes["win"].record.minimized.reset();
    tree.nodes["page"].record.url = "https://www.douyin.com:8443/";
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::noPlayer));
    EXPECT_EQ(traces.back(), "locate page-count=0");

    // The first page becomes valid again beside a second valid one. The search does not choose
    // between them: a count of 2 is refused just as 0 is.
    tree.nodes["page"].record.url = "https://www.douyin.com/";
    add("second", "AXWebArea", {}, {0, 0, 100, 100});
    tree.nodes["second"].record.url = "https://douyin.com/follow";
    tree.nodes["win"].children.push_back("second");
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::noPlayer));
    EXPECT_EQ(traces.back(), "locate page-count=2");

    // An empty application entry has no window to offer, so the search ends before it counts
    // pages.
    tree.applications[playerPid] = {};
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::noPlayer));
    EXPECT_EQ(traces.back(), "locate missing-window");
}

TEST_F(DouyinNavigatorTest, APageTheWindowNamesIsTakenWithoutSearchingTheWindow) {
    // A browser's own chrome is deeper than the window search may go.
    add("chrome", "AXGroup", {}, {0, 0, 1280, 60}, {"c1"});
    // Each group holds only the next, which puts c6 seven levels below the window, counting chrome
    // as the first. Running out of depth is reported as unsupported, not as a missing player, even
    // though the page is a direct child of the window.
    add("c1", "AXGroup", {}, {0, 0, 10, 10}, {"c2"});
    add("c2", "AXGroup", {}, {0, 0, 10, 10}, {"c3"});
    add("c3", "AXGroup", {}, {0, 0, 10, 10}, {"c4"});
    add("c4", "AXGroup", {}, {0, 0, 10, 10}, {"c5"});
    add("c5", "AXGroup", {}, {0, 0, 10, 10}, {"c6"});
    add("c6", "AXGroup", {}, {0, 0, 10, 10});
    tree.nodes["win"].children = {"chrome", "page"};
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::unsupported)) << "five levels below the window";
    // The deep chain is still in place; naming the page as a shown document is the only change
    // that makes the search succeed.
    tree.nodes["win"].shownDocuments = std::vector<std::string>{"page"};
    EXPECT_TRUE(locate());
}

TEST_F(DouyinNavigatorTest, PlayerCandidatesMustBeSingleMarkedAndVisible) {
    // Without a marker class the node is no candidate, yet the trace still counts the three
    // controls, which tells an unrecognised player from an empty page.
    tree.nodes["player"].record.classList = {"feed-item"};
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXReadError::playerNotExposed));
    EXPECT_TRUE(traces.back().starts_with("locate visible-players=0 player-markers=0 controls=3 nodes="))
        << traces.back();

    tree.nodes["player"].record.classList = {"xgplayer", "douyin-player", "LivePlayer_Preview"};
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXReadError::playerNotExposed)) << "both markers is no marker";

    // Back to a single valid marker, so that only the frame can be the cause of the next two
    // refusals.
    tree.nodes["player"].record.classList = {"xgplayer", "xgplayer-pause"};
    tree.nodes["player"].record.frame = AccessibleFrame{100, 100, 159, 450};
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXReadError::playerNotExposed)) << "too narrow";
    // The frame runs from x 880 to 1680, so a window 1280 wide shows 400 of its 800 points.
    tree.nodes["player"].record.frame = AccessibleFrame{880, 100, 800, 450};
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXReadError::playerNotExposed)) << "half outside the window";

    tree.nodes["player"].record.frame = AccessibleFrame{100, 100, 800, 450};
    // This one starts at y 560, below the first player's end at 550, so both are fully valid
    // candidates. Two of them give noPlayer, not playerNotExposed, which is the error the worker
    // is seen to retry.
    add("other", "AXGroup", {"xgplayer"}, {100, 560, 800, 200});
    tree.nodes["feed"].children.push_back("other");
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::noPlayer));
}

TEST_F(DouyinNavigatorTest, ControlsAreTakenOnlyWhenTheyBelongAndAreUsable) {
    // The toggle must lie inside the player.
    tree.nodes["player"].children.clear();
    // The same toggle, moved from the player to its parent's level, no longer counts.
    tree.nodes["feed"].children.push_back("toggle");
    EXPECT_FALSE(hasControl(DouyinPlaybackControl::toggle));
    tree.nodes["feed"].children.pop_back();
    tree.nodes["player"].children = {"toggle"};

    // Three ways to lose a toggle: a separate disabled class, a disabled form of its own class,
    // and a class that also marks it as another control.
    const std::vector<std::string> unusable[] = {{"xgplayer-play", "disabled"},
                                                 {"xgplayer-play", "xgplayer-play-disabled"},
                                                 {"xgplayer-play", "xgplayer-playswitch-next"}};
    for (const auto& classes : unusable) {
        tree.nodes["toggle"].record.classList = classes;
        EXPECT_FALSE(hasControl(DouyinPlaybackControl::toggle)) << classes.back();
    }
    tree.nodes["toggle"].record.classList = std::vector<std::string>{"xgplayer-play"};
    tree.nodes["toggle"].record.enabled = false;
    EXPECT_FALSE(hasControl(DouyinPlaybackControl::toggle));
    // Enabled is unset again, so that the missing press action is the only thing wrong.
    tree.nodes["toggle"].record.enabled.reset();
    tree.nodes["toggle"].actions.clear();
    EXPECT_FALSE(hasControl(DouyinPlaybackControl::toggle)) << "nothing to press";

    // The second button hangs from the page, not from the player, so next buttons are looked for
    // outside the player too. A duplicate drops only its own control: previous is still found,
    // which also proves that the player was.
    add("next2", "AXButton", {"xgplayer-playswitch-next"}, {1000, 420, 40, 40}, {}, {"AXPress"});
    tree.nodes["page"].children.push_back("next2");
    EXPECT_FALSE(hasControl(DouyinPlaybackControl::next)) << "two next buttons";
    EXPECT_TRUE(hasControl(DouyinPlaybackControl::previous));
}

TEST_F(DouyinNavigatorTest, ALivePreviewTakesItsStateAndToggleFromItsPlayButton) {
    tree.nodes["player"].record.classList = {"douyin-player", "LivePlayer_Preview"};
    // The video toggle stays under the player as a decoy beside the live preview's own bar.
    tree.nodes["player"].children = {"toggle", "bar"};
    add("bar", "AXGroup", {"douyin-player-controls"}, {100, 500, 800, 50}, {"play"});
    add("play", "AXGroup", {"douyin-player-play"}, {110, 505, 40, 40}, {"icon"});
    // The player carries no state class here, so playing comes from this icon: a pause icon is
    // shown while something plays. The icon, not the button around it, has the press action, so it
    // becomes the toggle.
    add("icon", "AXImage", {"douyin-player-icon-pause"}, {115, 510, 30, 30}, {}, {"AXPress"});
    const auto player = locate();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->surface, DouyinPlaybackSurface::livePreview);
    EXPECT_EQ(player->state, MediaPlaybackState::playing);
    EXPECT_EQ(player->controls.at(DouyinPlaybackControl::toggle).path, "icon")
        << "a video toggle is never a live preview's";
}

TEST_F(DouyinNavigatorTest, PromptsAndFocusOutsideThePageStopTheRun) {
    add("prompt", "AXStaticText", {}, {400, 300, 300, 20});
    // A sign-in prompt in plain text is enough to stop the search, although the player and its
    // controls are still there.
    tree.nodes["prompt"].record.value = "登录后免费畅享高清视频";
    tree.nodes["feed"].children.push_back("prompt");
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::unknownFocus));
    tree.nodes["feed"].children.pop_back();

    // The prompt was taken out first, so the modal flag alone causes this refusal.
    tree.nodes["feed"].record.modal = true;
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::unknownFocus));
    tree.nodes["feed"].record.modal.reset();

    tree.applications[playerPid].focusedElement = "search";
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::editableFocus));

    // Focus is accepted on a link however it is nested here: page, feed, list, link.
    add("list", "AXList", {}, {0, 0, 10, 10}, {"link"});
    add("link", "AXLink", {}, {0, 0, 10, 10});
    tree.nodes["feed"].children.push_back("list");
    tree.applications[playerPid].focusedElement = "link";
    EXPECT_TRUE(locate()) << "a link in a list in a group of the page";

    tree.applications[playerPid].focusedElement = "next";
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::unknownFocus))
        << "a button is not a place focus may rest";

    // The focused element is cleared so that only the window differs. The search stays with the
    // focused window and does not fall back to the one that has the page.
    tree.applications[playerPid].focusedElement.reset();
    tree.applications[playerPid].focusedWindow = "elsewhere";
    add("elsewhere", "AXWindow", {}, {0, 0, 400, 400});
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::noPlayer)) << "no page in the focused window";
}

TEST_F(DouyinNavigatorTest, APageThatHoldsBackItsContentAsksForAccessibility) {
    // Withheld content is reported as a permission matter and not as an absent player.
    tree.nodes["page"].withholdsContent = true;
    EXPECT_EQ(failure(), DouyinAXFailure(DouyinAXIssue::permission));
}

}  // namespace
}  // namespace douyintest
