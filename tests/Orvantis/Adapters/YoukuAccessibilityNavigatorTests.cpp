// The video player's page walked on a scripted tree: which controls are offered, and how a
// control lands.
#include "Orvantis/Adapters/YoukuAccessibilityNavigator.hpp"

#include <gtest/gtest.h>

#include "YoukuPlayerFixture.hpp"

namespace youkutest {
namespace {

// The inspections are compared with this list by vector equality, so the order toggle, previous,
// next is part of what is checked.
std::vector<MediaAction> all() {
    return {MediaAction::toggle, MediaAction::previous, MediaAction::next};
}

TEST_F(YoukuPlayerTest, APlayingEpisodeWithNeighboursOffersAllThreeControls) {
    // The access is given the call allowance named for inspections, so the whole walk, episode
    // list included, has to fit into it. An allowance that ran out would cost the episodes and
    // leave only toggle.
    auto a = access(SystemYoukuAXAccess::inspectionCalls);
    const auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
    EXPECT_EQ(inspection.issue, std::nullopt);
    EXPECT_EQ(inspection.actions, all());
    EXPECT_EQ(inspection.title, youkuTitle);
    EXPECT_EQ(inspection.playerTitles, std::vector<std::string>{youkuTitle});
    // One inspection turns accessibility on exactly once, however many elements it reads.
    EXPECT_EQ(tree.enables, 1);
}

TEST_F(YoukuPlayerTest, PlayerWindowsAreCountedByTheirTitles) {
    // Two player windows: ambiguous, and both reported.
    const std::string second = "远山 第4集-远山-视频在线观看-优酷";
    // The application's own node is keyed by "pid:" and its process number, and its children are
    // its windows. "other" is listed as well, to show that an ordinary window is neither counted
    // nor reported. The titles come back in the order of this list.
    tree.nodes["pid:" + std::to_string(youkuPid)].children = {"win", "win2", "other"};
    node("win2", "AXWindow", {}, {}).record.title = second;
    node("other", "AXWindow", {}, {}).record.title = "Settings";
    auto a = access();
    auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
    EXPECT_EQ(inspection.issue, "MEDIA_YOUKU_AMBIGUOUS_PLAYER");
    EXPECT_EQ(inspection.playerTitles, (std::vector<std::string>{youkuTitle, second}));
    // A title of 301 characters is no player window.
    std::string longTitle;
    while (youkuCharacterCount(longTitle) < 292) longTitle += "长";
    // The ending adds nine characters: six, a hyphen and two. The loop stops at 292, so the title
    // comes to 301. Characters are counted here, not bytes; each of these ideographs takes three
    // bytes in UTF-8.
    longTitle += "视频在线观看-优酷";
    ASSERT_EQ(youkuCharacterCount(longTitle), 301u);
    tree.nodes["win2"].record.title = longTitle;
    // The call count belongs to the access, so a new one keeps this inspection from being charged
    // for the calls of the last.
    a = access();
    inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
    EXPECT_EQ(inspection.issue, std::nullopt);
    // Now neither window counts as a player, and finding none is a diagnostic, a different answer
    // from finding two.
    tree.nodes["win"].record.title = longTitle;
    a = access();
    EXPECT_EQ(YoukuAccessibilityNavigator(*a).inspectCapabilities().issue, "MEDIA_DIAGNOSTIC:noPlayerWindow");
}

TEST_F(YoukuPlayerTest, AnUnexpectedPageShapeIsReportedNotGuessed) {
    struct Case {
        const char* name;
        std::function<void(YoukuPlayerPage&)> change;
        const char* issue;
    };
    const Case cases[] = {
        {"two web areas",
         [](YoukuPlayerPage& t) {
             // Creating a node does not place it on the page. It is reached only once some parent
             // lists it among its children, which is why the next statement is needed.
             t.node("web2", "AXWebArea", {}, {});
             t.tree.nodes["win"].children.push_back("web2");
         },
         "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {"a web area with two children",
         [](YoukuPlayerPage& t) {
             t.node("root2", "AXGroup", {}, {});
             t.tree.nodes["web"].children.push_back("root2");
         },
         "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {"two players",
         [](YoukuPlayerPage& t) {
             // The second player has an id and class of its own kind in the same container. Two
             // matches are refused; the first one found is not simply taken.
             t.node("player2", "AXGroup", "ykPlayer", {"youku-player-electron"});
             t.tree.nodes["container"].children.push_back("player2");
         },
         "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {"no advertisement layer",
         [](YoukuPlayerPage& t) { t.tree.nodes["player"].children = {"dashboard"}; },
         "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {"half an advertisement",
         [](YoukuPlayerPage& t) {
             // An advertisement is recognised by two classes together. With one of them present
             // and the other absent the layer is neither clearly playing nor clearly idle, so the
             // page counts as unreadable.
             t.tree.nodes["adinner"].record.classList = std::vector<std::string>{"adtopright_container"};
         },
         "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {"an advertisement",
         [](YoukuPlayerPage& t) {
             // Here the two classes sit on two separate elements below the layer, and together
             // they make an advertisement. Both on a single element count as well, as the test of
             // a changed page shows.
             t.tree.nodes["adinner"].record.classList = std::vector<std::string>{"adtopright_container"};
             t.node("adbottom", "AXGroup", {}, {"adbottomright_container"});
             t.tree.nodes["adslot"].children.push_back("adbottom");
         },
         "MEDIA_YOUKU_AD_PLAYING"},
        {"a dashboard that cannot be pressed",
         [](YoukuPlayerPage& t) { t.tree.nodes["panel"].actions.clear(); }, "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {"too many children", [](YoukuPlayerPage& t) { t.tree.nodes["root"].claimedChildCount = 33; },
         "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {"no accessibility", [](YoukuPlayerPage& t) { t.tree.trusted = false; },
         "MEDIA_DIAGNOSTIC:accessibilityPermission"},
        {"a call that does not complete",
         [](YoukuPlayerPage& t) { t.tree.failures["page"] = {platform::AccessibilityError::cannotComplete}; },
         "MEDIA_DIAGNOSTIC:readTimeout"},
        {"a restarted player",
         [](YoukuPlayerPage& t) { t.applications.running[0].launchDate = youkuLaunch + 5; },
         "MEDIA_TARGET_CHANGED"},
    };
    for (const auto& c : cases) {
        // Every case starts from an untouched page, so no change carries over into the next case
        // and each issue has one cause.
        YoukuPlayerPage fresh;
        c.change(fresh);
        auto a = fresh.access();
        const auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
        EXPECT_EQ(inspection.issue, std::optional<std::string>(c.issue)) << c.name;
        // A fault of the page as a whole withholds every control, toggle included. A fault
        // confined to the episode list is reported as navigationIssue instead and leaves toggle in
        // place.
        EXPECT_TRUE(inspection.actions.empty()) << c.name;
    }
}

// Toggle is typed as a key and would land in whatever has the focus, so a focused text field would
// receive a space. Previous and next press their elements directly and do not depend on the focus,
// so they stay on offer.
TEST_F(YoukuPlayerTest, AFocusedFieldTakesToggleAwayButKeepsTheEpisodes) {
    node("search", "AXTextField", {}, {});
    tree.nodes["root"].children.push_back("search");
    tree.applications[youkuPid].focusedElement = "search";
    auto a = access();
    auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
    EXPECT_EQ(inspection.actions, (std::vector<MediaAction>{MediaAction::previous, MediaAction::next}));
    EXPECT_EQ(inspection.toggleIssue, "MEDIA_FOCUS_UNAVAILABLE");
    // Focus on the page's own content is fine.
    tree.applications[youkuPid].focusedElement = "panel";
    a = access();
    EXPECT_EQ(YoukuAccessibilityNavigator(*a).inspectCapabilities().actions, all());
    // Another window focused: no toggle.
    tree.applications[youkuPid].focusedWindow = "elsewhere";
    // The focused element is still the panel, which was accepted a moment ago, so the refusal can
    // only come from the focused window.
    a = access();
    EXPECT_EQ(YoukuAccessibilityNavigator(*a).inspectCapabilities().toggleIssue, "MEDIA_FOCUS_UNAVAILABLE");
}

// A browser that reports none of its windows active: the display's active window decides, and
// only when it is the player's own window, recognised by its title.
TEST_F(YoukuPlayerTest, WithoutAnActiveWindowInTheTreeTheDisplaysActiveWindowDecides) {
    // With no focused window reported by the tree, the answer has to come from the display's
    // window list.
    tree.applications[youkuPid].focusedWindow.reset();
    // Window 20 belongs to another process and serves the second case below.
    windows.windows[20] = {.pid = 4242, .description = {.role = "AXWindow", .title = "Terminal"}};
    struct Case {
        const char* what;
        platform::WindowId active;
        std::optional<std::string> title;
        bool offersToggle;
    };
    // Two things must hold: the active window is the player's, number 9, and its title is the
    // player's title. The second case keeps the title right but activates window 20; the last two
    // activate window 9 but change or remove its title.
    const Case cases[] = {
        {"the player's window is active on the display", 9, youkuTitle, true},
        {"another application's window is active", 20, youkuTitle, false},
        {"the player's active window is not the player window", 9, "Downloads", false},
        {"the player's active window has no title", 9, std::nullopt, false},
    };
    for (const auto& c : cases) {
        windows.active = c.active;
        // These cases share the fixture's windows, so both the active window and the title are set
        // anew in every round. Otherwise "Downloads" would still be there for the case after it.
        windows.windows[9].description.title = c.title;
        auto a = access(SystemYoukuAXAccess::inspectionCalls);
        const auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
        // Losing toggle to the focus is not a fault of the page: issue stays empty and the reason
        // goes into toggleIssue.
        EXPECT_EQ(inspection.issue, std::nullopt) << c.what;
        if (c.offersToggle) {
            EXPECT_EQ(inspection.actions, all()) << c.what;
        } else {
            EXPECT_EQ(inspection.toggleIssue, "MEDIA_FOCUS_UNAVAILABLE") << c.what;
        }
    }
}

TEST_F(YoukuPlayerTest, AnEpisodeListThatCannotBeTrustedTakesOnlyTheEpisodesAway) {
    struct Case {
        const char* name;
        std::function<void(YoukuPlayerPage&)> change;
        const char* navigationIssue;
    };
    const Case cases[] = {
        {"current without active",
         [](YoukuPlayerPage& t) {
             // The playing item carries two marks, being current and the class "active", and they
             // must agree. Here the first remains without the second; the next case gives the
             // class to an item that is not current.
             t.tree.nodes["ep3"].record.classList = std::vector<std::string>{"box-anthology-item"};
         },
         "MEDIA_UNSUPPORTED"},
        {"active without current",
         [](YoukuPlayerPage& t) {
             t.tree.nodes["ep4"].record.classList = std::vector<std::string>{"box-anthology-item", "active"};
         },
         "MEDIA_UNSUPPORTED"},
        {"the same video twice",
         [](YoukuPlayerPage& t) { t.tree.nodes["ep4"].record.url = "client://v.youku.com/video?vid=X2"; },
         "MEDIA_UNSUPPORTED"},
        {"the same episode twice",
         [](YoukuPlayerPage& t) { t.tree.nodes["ep4"].record.title = "远山 第2集"; }, "MEDIA_UNSUPPORTED"},
        {"a link to another host",
         [](YoukuPlayerPage& t) { t.tree.nodes["ep2"].record.url = "client://evil.example/video?vid=X2"; },
         "MEDIA_UNSUPPORTED"},
        {"a current episode the title does not name",
         [](YoukuPlayerPage& t) { t.tree.nodes["ep3"].record.title = "远山 第5集"; }, "MEDIA_UNSUPPORTED"},
        {"33 episodes",
         [](YoukuPlayerPage& t) {
             // Episodes 5 to 34 are 30 items; with 2, 3 and 4 already listed that makes 33. Too
             // long a list is reported with the code for an unreadable page, not as unsupported.
             for (int episode = 5; episode <= 34; ++episode)
                 t.addEpisode("ep" + std::to_string(episode), episode, false);
         },
         "MEDIA_YOUKU_AX_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        YoukuPlayerPage fresh;
        c.change(fresh);
        auto a = fresh.access();
        const auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
        // The three checks belong together: the page itself is in order, toggle remains, and the
        // reason for the lost episodes is given separately.
        EXPECT_EQ(inspection.issue, std::nullopt) << c.name;
        EXPECT_EQ(inspection.actions, std::vector<MediaAction>{MediaAction::toggle}) << c.name;
        EXPECT_EQ(inspection.navigationIssue, std::optional<std::string>(c.navigationIssue)) << c.name;
    }
}

TEST_F(YoukuPlayerTest, OnlyTheAdjacentPressableNeighbourIsOffered) {
    // Episode 2 has the right number for previous, but a disabled item cannot be pressed.
    tree.nodes["ep2"].record.enabled = false;
    // Taking episode 4 out leaves 5 as the nearest later one. Next needs 3 + 1 = 4, so 5 is not
    // offered in its place.
    tree.nodes["r6"].children = {"ep2", "ep3"};
    addEpisode("ep5", 5, false);  // skips 4
    auto a = access();
    EXPECT_EQ(YoukuAccessibilityNavigator(*a).inspectCapabilities().actions,
              std::vector<MediaAction>{MediaAction::toggle});
    // Items without an episode number are allowed but never neighbours.
    YoukuPlayerPage other;
    // The leading word marks a preview, and such a text yields no episode identity. The item
    // therefore cannot be next, yet it does not make the list untrustworthy.
    other.tree.nodes["ep4"].record.title = "预告 远山 第4集";
    other.tree.nodes["ep2"].actions.clear();
    a = other.access();
    const auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
    EXPECT_EQ(inspection.actions, std::vector<MediaAction>{MediaAction::toggle});
    // Having no neighbour to press is an ordinary state, so no issue is reported, unlike a list
    // that contradicts itself.
    EXPECT_EQ(inspection.navigationIssue, std::nullopt);
}

TEST_F(YoukuPlayerTest, RunningOutOfBudgetInTheEpisodeListStillOffersToggle) {
    auto probe = access();
    // The first navigator only measures: locating toggle shows how many calls the page costs
    // before the episode list comes into it.
    YoukuAccessibilityNavigator counting(*probe);
    ASSERT_TRUE(counting.locate(std::nullopt, YoukuAXAction::toggle));
    // Three calls beyond that measure are enough to secure toggle but not to read the list, so the
    // allowance runs out among the episodes.
    auto a = access(probe->calls() + 3);
    const auto inspection = YoukuAccessibilityNavigator(*a).inspectCapabilities();
    EXPECT_EQ(inspection.actions, std::vector<MediaAction>{MediaAction::toggle});
    EXPECT_EQ(inspection.navigationIssue, "MEDIA_DIAGNOSTIC:readTimeout");
}

TEST_F(YoukuPlayerTest, NextAndPreviousPressTheNeighbourEpisode) {
    for (const auto action : {YoukuAXAction::next, YoukuAXAction::previous}) {
        // The presses are compared as a whole list, so those of the first round must be gone
        // before the second.
        tree.pressed.clear();
        auto a = access();
        YoukuAccessibilityNavigator navigator(*a);
        const auto located = navigator.locate(youkuTitle, action);
        ASSERT_TRUE(located);
        // This is the video playing when the target was located, not the one to be pressed, so it
        // is X3 for both directions.
        EXPECT_EQ(located->originVideoID, "X3");
        const auto result = navigator.perform(*located);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, YoukuControlResult::Kind::sent);
        EXPECT_EQ(tree.pressed, std::vector<std::string>{action == YoukuAXAction::next ? "ep4" : "ep2"});
    }
    // A press the page could not complete may still have acted; another error refuses.
    tree.pressAnswers["ep4"] = platform::AccessibilityError::cannotComplete;
    auto a = access();
    YoukuAccessibilityNavigator navigator(*a);
    EXPECT_EQ(navigator.perform(*navigator.locate(youkuTitle, YoukuAXAction::next))->kind,
              YoukuControlResult::Kind::uncertain);
    // A refused press still comes back as a result, with its code inside. The error side of
    // perform is for a page that no longer matches what was located, where no press is attempted.
    tree.pressAnswers["ep4"] = platform::AccessibilityError::invalidElement;
    EXPECT_EQ(navigator.perform(*navigator.locate(youkuTitle, YoukuAXAction::next))->code,
              "MEDIA_YOUKU_AX_UNAVAILABLE");
}

TEST_F(YoukuPlayerTest, ToggleIsTheSpaceKeyToThePlayersActiveWindow) {
    // Locating and performing use the same access, so this one allowance has to cover both.
    auto a = access(SystemYoukuAXAccess::toggleCalls);
    YoukuAccessibilityNavigator navigator(*a);
    auto located = navigator.locate(youkuTitle, YoukuAXAction::toggle);
    ASSERT_TRUE(located);
    const auto result = navigator.perform(*located);
    ASSERT_TRUE(result);
    // A posted key brings no answer from the page, so even a toggle that went out is uncertain,
    // where an accepted press is sent.
    EXPECT_EQ(result->kind, YoukuControlResult::Kind::uncertain);
    EXPECT_EQ(keys.events(), std::vector<platform::RecordingKeyEvents::Event>{platform::NamedKey::space});
    // With another application's window active the key would land there: refused.
    windows.active.reset();
    // The same located target is used again: perform checks the active window itself at the moment
    // of acting and does not rely on what locate found.
    EXPECT_EQ(navigator.perform(*located).error(), YoukuAXIssue::focusUnavailable);
    EXPECT_EQ(keys.events().size(), 1u);
}

// A browser with Wayland windows of its own is in no window list of the display's: whether the
// player's window has the focus is its frame's to say, through the accessibility bus.
TEST_F(YoukuPlayerTest, ToggleInABrowserTheDisplayCannotListGoesByTheFramesFocus) {
    // The empty list is the difference from the test before. There the display lists the player's
    // window, so having no active window refuses the key even though the tree still reports the
    // focus. Here the display knows nothing of the window, and the tree's focused window decides.
    windows.windows.clear();
    windows.active.reset();
    auto a = access(SystemYoukuAXAccess::toggleCalls);
    YoukuAccessibilityNavigator navigator(*a);
    auto located = navigator.locate(youkuTitle, YoukuAXAction::toggle);
    ASSERT_TRUE(located);
    ASSERT_TRUE(navigator.perform(*located));
    EXPECT_EQ(keys.events(), std::vector<platform::RecordingKeyEvents::Event>{platform::NamedKey::space});
    // The frame lost the focus to another application.
    tree.applications[youkuPid].focusedWindow.reset();
    EXPECT_EQ(navigator.perform(*located).error(), YoukuAXIssue::focusUnavailable);
    EXPECT_EQ(keys.events().size(), 1u);
}

TEST_F(YoukuPlayerTest, APageThatChangedBetweenLookingAndActingIsNotTouched) {
    auto a = access();
    YoukuAccessibilityNavigator navigator(*a);
    const auto located = navigator.locate(youkuTitle, YoukuAXAction::next);
    ASSERT_TRUE(located);
    // The next episode's item is replaced by a new element for the same episode.
    tree.nodes["ep4b"] = tree.nodes["ep4"];
    // The copy has the same title, link and actions, so only the element's identity differs, and
    // that alone is enough to refuse.
    tree.nodes["r6"].children = {"ep2", "ep3", "ep4b"};
    EXPECT_EQ(navigator.perform(*located).error(), YoukuAXIssue::targetChanged);
    // Or the window now shows another episode.
    tree.nodes["r6"].children = {"ep2", "ep3", "ep4"};
    // The original list was put back first, so the window's title is the only difference left.
    tree.nodes["win"].record.title = "远山 第4集-远山-视频在线观看-优酷";
    EXPECT_EQ(navigator.perform(*located).error(), YoukuAXIssue::targetChanged);
    // Or an advertisement started.
    tree.nodes["win"].record.title = youkuTitle;
    tree.nodes["adinner"].record.classList =
        std::vector<std::string>{"adtopright_container", "adbottomright_container"};
    EXPECT_EQ(navigator.perform(*located).error(), YoukuAXIssue::advertisement);
    // One check at the end covers all three refusals: none of them pressed anything before
    // noticing the change.
    EXPECT_TRUE(tree.pressed.empty());
    // A title one character off is another window.
    EXPECT_EQ(navigator.locate(youkuTitle + " ", YoukuAXAction::toggle).error(), YoukuAXIssue::targetChanged);
}

TEST_F(YoukuPlayerTest, AnElementOfAnotherProcessIsNeverPressed) {
    auto a = access();
    YoukuAccessibilityNavigator navigator(*a);
    const auto located = navigator.locate(youkuTitle, YoukuAXAction::next);
    ASSERT_TRUE(located);
    // The element keeps its place and content and only its owner changes after locating, so
    // ownership has to be checked again when acting.
    tree.nodes["ep4"].owner = youkuPid + 1;
    EXPECT_EQ(navigator.perform(*located).error(), YoukuAXIssue::targetChanged);
    EXPECT_TRUE(tree.pressed.empty());
}

TEST(YoukuEpisodeLinks, TheVideoComesFromThePlayersOwnLinkShape) {
    // The identifier may stand anywhere in the query and ends at "&" or "#". Everything else is
    // strict: the client scheme, the exact host without port or user, the path /video, and exactly
    // one vid that is not empty.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"client://v.youku.com/video?vid=XMz&s=1", "XMz"},
        {"client://v.youku.com/video?s=1&vid=abc#x", "abc"},
        {"https://v.youku.com/video?vid=XMz", std::nullopt},
        {"client://v.youku.com:80/video?vid=XMz", std::nullopt},
        {"client://user@v.youku.com/video?vid=XMz", std::nullopt},
        {"client://v.youku.com/play?vid=XMz", std::nullopt},
        {"client://v.youku.com/video?vid=", std::nullopt},
        {"client://v.youku.com/video?vid=a&vid=b", std::nullopt},
        {"client://v.youku.com/video", std::nullopt},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(YoukuAccessibilityNavigator::videoIdentifier(url, "v.youku.com"), expected) << url;
    // The identifier's length is bounded too; 129 characters are refused.
    EXPECT_FALSE(YoukuAccessibilityNavigator::videoIdentifier(
        "client://v.youku.com/video?vid=" + std::string(129, 'a'), "v.youku.com"));
}

TEST(YoukuEpisodeIdentity, EpisodeTextsAndWindowTitles) {
    using Id = std::optional<YoukuEpisodeIdentity>;
    // The VIP and 限免 marks are dropped, while 预告 rejects the text. A mark counts only as a whole
    // word, so 预告片 stays part of the title. Numbers run from 1 to 9999 without leading zeros, and
    // a title is required. With two episode numbers the last one counts: "远山 第3集 远山 第4集" is
    // episode 4 of "远山 第3集 远山".
    const std::pair<const char*, Id> texts[] = {
        {"VIP 远山 第12集", YoukuEpisodeIdentity{"远山", 12}},
        {"限免 远山 第1集", YoukuEpisodeIdentity{"远山", 1}},
        {"预告 远山 第1集", std::nullopt},
        {"花絮", std::nullopt},
        {"预告片 远山 第1集", YoukuEpisodeIdentity{"预告片 远山", 1}},
        {"远山 第0集", std::nullopt},
        {"远山 第012集", std::nullopt},
        {"远山 第10000集", std::nullopt},
        {"远山 第9999集", YoukuEpisodeIdentity{"远山", 9999}},
        {"远山 第3集 远山 第4集", YoukuEpisodeIdentity{"远山 第3集 远山", 4}},
        {"第3集", std::nullopt},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(YoukuEpisodeIdentity::parse(text), expected) << text;
    // The patterns' matcher recurses per character, so texts are bounded before matching: the
    // longest one let through, in four-byte characters, still parses; one character more is refused.
    std::string longest;
    for (int i = 0; i < 296; ++i) longest += "\U0001D49C";
    // 296 characters, a space and the three of "第1集" make exactly 300. The text is 1192 bytes
    // long, so the bound must count characters.
    EXPECT_EQ(YoukuEpisodeIdentity::parse(longest + " 第1集"), (YoukuEpisodeIdentity{longest, 1}));
    EXPECT_EQ(YoukuEpisodeIdentity::parse("\U0001D49C" + longest + " 第1集"), std::nullopt);
    // A window title needs the site's ending with the hyphen before it, and other text may stand
    // between the episode and that ending. The marks dropped from an item's text are not accepted
    // here, so the VIP title has no identity.
    const std::pair<const char*, Id> titles[] = {
        {"远山 第3集-远山-视频在线观看-优酷", YoukuEpisodeIdentity{"远山", 3}},
        {"远山 第3集 高清-视频在线观看-优酷", YoukuEpisodeIdentity{"远山", 3}},
        {"远山 第3集-远山", std::nullopt},
        {"VIP 远山 第3集-远山-视频在线观看-优酷", std::nullopt},
        {"远山 第3集视频在线观看-优酷", std::nullopt},
    };
    for (const auto& [title, expected] : titles)
        EXPECT_EQ(YoukuEpisodeIdentity::fromWindowTitle(title), expected) << title;
    // A neighbour has the same title and a number exactly one higher for next or one lower for
    // previous. Toggle has no direction, so nothing is adjacent for it, not even episode 6.
    const YoukuEpisodeIdentity five{"远山", 5};
    EXPECT_TRUE(YoukuEpisodeIdentity::isAdjacent(five, YoukuAXAction::next, {"远山", 6}));
    EXPECT_TRUE(YoukuEpisodeIdentity::isAdjacent(five, YoukuAXAction::previous, {"远山", 4}));
    EXPECT_FALSE(YoukuEpisodeIdentity::isAdjacent(five, YoukuAXAction::next, {"远山", 7}));
    EXPECT_FALSE(YoukuEpisodeIdentity::isAdjacent(five, YoukuAXAction::next, {"近水", 6}));
    EXPECT_FALSE(YoukuEpisodeIdentity::isAdjacent(five, YoukuAXAction::toggle, {"远山", 6}));
}

}  // namespace
}  // namespace youkutest
