/*
 * Exercises the worker's inspect and control operations against the fixture's simulated tree, with
 * the clock, the sleeps and the key events in the tests' hands. An operation may walk the tree
 * several times, with a wait before each retry, as long as its time budget allows. A control
 * prepares, then validates with a second look at the page, and only then presses a button or posts
 * a key. Results are read from the returned value, the pressed nodes, the posted keys, the
 * recorded sleeps and the log.
 */
#include "DouyinPlayerFixture.hpp"
#include "Support/LogCapture.hpp"

namespace douyintest {
namespace {

using platform::AccessibilityError;

class DouyinWorkerTest : public DouyinPlayerTest {
protected:
    // Process id and launch together name the target, so a relaunched browser no longer matches
    // it.
    DouyinMediaTarget target{playerPid, playerLaunch};
    testsupport::LogCapture log;

    // Searches all records kept so far for a substring, so a line logged by an earlier step of the
    // same test also counts.
    bool logged(std::string_view text) const {
        for (const auto& record : log.sink().records()) {
            if (record.message.find(text) != std::string::npos) return true;
        }
        return false;
    }
    YoukuControlResult control(
        MediaAction action, std::function<bool()> enabled = [] { return true; }) {
        return worker().control(action, target, enabled);
    }
    // The page shows no player until `attempt` walks have started.
    void exposePlayerOnAttempt(int attempt) {
        tree.nodes["player"].record.classList = {"feed-item"};
        // Every attempt turns accessibility on once through its fresh access object.
        tree.beforeQuestion = [this, attempt](const std::string&) {
            // The count is compared as it stands, not from the moment of this call, so this helper
            // must be set up before the test's first operation. With attempt 3, the first two
            // walks see no marker and the third does.
            if (tree.enables >= attempt)
                tree.nodes["player"].record.classList = {"xgplayer", "xgplayer-playing"};
        };
    }
};

TEST_F(DouyinWorkerTest, APlayerThatAppearsLateIsFoundOnTheThirdAttempt) {
    exposePlayerOnAttempt(3);
    const auto inspection = worker().inspect(target, 2.5);
    EXPECT_EQ(inspection.issue, std::nullopt);
    EXPECT_EQ(inspection.state, MediaPlaybackState::playing);
    // Three attempts need two waits, the second twice as long as the first.
    EXPECT_EQ(slept, (std::vector<int>{120, 240}));
    EXPECT_TRUE(logged("douyin pid=4242 stage=inspect player-not-exposed retry=1"));
    EXPECT_TRUE(logged("stage=inspect player-not-exposed retry=2"));
    EXPECT_TRUE(logged("stage=inspect recovered retries=2"));
}

TEST_F(DouyinWorkerTest, AThirdMissingPlayerIsNoPlayer) {
    tree.nodes["player"].record.classList = {"feed-item"};
    const auto inspection = worker().inspect(target, 2.5);
    // Once the retries are used up, the player that was not exposed is reported as noPlayer.
    EXPECT_EQ(inspection, (DouyinPlaybackInspection{MediaPlaybackState::unknown, DouyinAXIssue::noPlayer}));
    EXPECT_TRUE(logged("stage=inspect player-not-exposed exhausted"));
}

TEST_F(DouyinWorkerTest, RetriesNeverRunPastTheDeadline) {
    // A stale window would normally be retried, but the 120 ms wait is longer than the whole 100
    // ms budget, so the worker gives up without sleeping.
    tree.failures["win"] = {AccessibilityError::invalidElement};
    EXPECT_EQ(worker().inspect(target, 0.1).issue, DouyinAXIssue::timeout) << "120 ms do not fit in 0.1 s";
    EXPECT_TRUE(slept.empty());

    const auto asked = tree.timeouts.size();
    EXPECT_EQ(worker().inspect(target, -1).issue, DouyinAXIssue::timeout);
    // Every ordered comparison with NaN is false, so a check such as budget <= 0 would let it
    // through; it has to be refused as firmly as a negative budget.
    EXPECT_EQ(worker().inspect(target, std::nan("")).issue, DouyinAXIssue::timeout);
    EXPECT_EQ(tree.timeouts.size(), asked) << "no budget, no call";

    // A longer budget is cut to 2.5 s: the clock passing 2.5 s ends the stage.
    tree.beforeQuestion = [this](const std::string&) { now += 0.3; };
    // Each question moves the clock 0.3 s, so nine of them reach 2.7 s and pass the cut-off, long
    // before the 10 s asked for.
    EXPECT_EQ(worker().inspect(target, 10).issue, DouyinAXIssue::timeout);
}

TEST_F(DouyinWorkerTest, InspectionsOfferWhatCanBePressedOrKeyed) {
    // The toggle loses its class but the player keeps its own, so the state is still known while
    // play and pause have no button.
    tree.nodes["toggle"].record.classList = {"something-else"};
    auto inspection = worker().inspect(target, 2.5);
    EXPECT_EQ(inspection.issue, std::nullopt);
    EXPECT_EQ(inspection.supportedActions,
              (std::vector<MediaAction>{MediaAction::previous, MediaAction::next}))
        << "in the background only the buttons count";

    // In front, keys can stand in for the missing toggle, so the full set for a playing video is
    // offered.
    setFrontmost(true);
    inspection = worker().inspect(target, 2.5);
    EXPECT_EQ(inspection.supportedActions, douyinCandidateActions(MediaPlaybackState::playing));

    setFrontmost(false);
    // Now previous and next are gone as well. In the background no button and no key is left, and
    // the inspection asks for the foreground.
    tree.nodes["page"].children = {"feed", "search"};
    inspection = worker().inspect(target, 2.5);
    EXPECT_EQ(inspection.issue, DouyinAXIssue::foregroundRequired);
}

TEST_F(DouyinWorkerTest, ControlsPressThePlayersOwnButtons) {
    EXPECT_EQ(control(MediaAction::next), YoukuControlResult::sent(wall));
    EXPECT_EQ(tree.pressed, (std::vector<std::string>{"next"}));
    // The button works with the browser in the background, and the press does not bring it to the
    // front.
    EXPECT_TRUE(
        logged("douyin AXPress control=xgplayer-playswitch-next pid=4242 frontmostBefore=false "
               "frontmostAfter=false result=0"));
    EXPECT_EQ(control(MediaAction::toggle), YoukuControlResult::sent(wall));
    EXPECT_EQ(tree.pressed.back(), "toggle");
}

TEST_F(DouyinWorkerTest, ControlsThatNeedNothingOrCannotBeDoneTouchNothing) {
    // Pausing a paused player counts as sent because the wanted state is already reached.
    tree.nodes["player"].record.classList = {"xgplayer", "xgplayer-pause"};
    EXPECT_EQ(control(MediaAction::pause), YoukuControlResult::sent(wall));
    // With the state unknown, a toggle might just as well pause, so play is refused rather than
    // guessed.
    tree.nodes["player"].record.classList = {"xgplayer"};
    EXPECT_EQ(control(MediaAction::play), YoukuControlResult::rejected("MEDIA_UNSUPPORTED"));

    tree.nodes["player"].record.classList = {"douyin-player", "LivePlayer_Preview"};
    // Being in front would allow the key route for a video; the live preview is refused even so.
    setFrontmost(true);
    EXPECT_EQ(control(MediaAction::toggle), YoukuControlResult::rejected("MEDIA_UNSUPPORTED"))
        << "a live preview without its play button";
    // Neither list is cleared in between, so these two checks cover all three controls above.
    EXPECT_TRUE(tree.pressed.empty());
    EXPECT_TRUE(keys.events().empty());
}

TEST_F(DouyinWorkerTest, WithoutAButtonTheKeyGoesToTheFrontmostPlayerOnly) {
    // Only the next button is removed, so the key is the one way left to do this action.
    tree.nodes["page"].children = {"feed", "prev", "search"};
    EXPECT_EQ(control(MediaAction::next), YoukuControlResult::rejected("MEDIA_FOREGROUND_REQUIRED"));
    EXPECT_TRUE(keys.events().empty());
    // The browser is in front with another of its windows: the key would land there.
    openOtherWindowInFront("Downloads");
    EXPECT_EQ(control(MediaAction::next), YoukuControlResult::rejected("MEDIA_FOREGROUND_REQUIRED"));
    EXPECT_TRUE(keys.events().empty());
    setFrontmost(true);
    EXPECT_EQ(control(MediaAction::next), YoukuControlResult::sent(wall));
    ASSERT_EQ(keys.events().size(), 1u);
    // For a video, next is posted as the down key. std::get throws if the event is of another
    // kind.
    EXPECT_EQ(std::get<platform::NamedKey>(keys.events()[0]), platform::NamedKey::down);
}

TEST_F(DouyinWorkerTest, ValidationRefusesWhatChangedSincePreparing) {
    int asked = 0;
    // The first call raises asked to 1, and 1 < 1 is false, so the very first question refuses the
    // action and there is no second one.
    EXPECT_EQ(control(MediaAction::next, [&] { return ++asked < 1; }),
              YoukuControlResult::rejected("Remote control is disabled"));
    EXPECT_EQ(asked, 1);

    // Another player node shows up between the two stages.
    tree.beforeQuestion = [this, validating = tree.enables + 2](const std::string&) {
        // Two more enables are expected, one for preparing and one for validating, so the swap
        // happens exactly when validation begins. The contains check keeps it from being repeated
        // at each later question.
        if (tree.enables == validating && !tree.nodes.contains("player2")) {
            tree.nodes["feed"].children = {"player2"};
            // Same classes, frame and toggle as a playing video, so only the node's identity gives
            // the change away.
            add("player2", "AXGroup", {"xgplayer", "xgplayer-playing"}, {100, 100, 800, 450}, {"toggle"});
        }
    };
    EXPECT_EQ(control(MediaAction::next), YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));

    // The hook is removed so that the focus is the only new obstacle; player2 stays as the page's
    // player.
    tree.beforeQuestion = {};
    tree.applications[playerPid].focusedElement = "search";
    EXPECT_EQ(control(MediaAction::toggle), YoukuControlResult::rejected("MEDIA_DIAGNOSTIC:editableFocus"));
    EXPECT_TRUE(logged("stage=control rejected=MEDIA_DIAGNOSTIC:editableFocus"));
    EXPECT_TRUE(tree.pressed.empty());

    // The target still holds the old launch, so the relaunched browser is treated as a different
    // one.
    relaunch();
    EXPECT_EQ(control(MediaAction::toggle), YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
}

TEST_F(DouyinWorkerTest, AStaleElementIsRetriedWithAFreshAccess) {
    // One failure is queued, so the first walk meets a stale element and the second one succeeds
    // after a single wait.
    tree.failures["player"] = {AccessibilityError::invalidElement};
    EXPECT_EQ(control(MediaAction::next), YoukuControlResult::sent(wall));
    EXPECT_EQ(slept, (std::vector<int>{120}));
    EXPECT_TRUE(logged("stage=prepare stale-element retry=1"));
    EXPECT_TRUE(logged("stage=prepare recovered retries=1"));
}

}  // namespace
}  // namespace douyintest
