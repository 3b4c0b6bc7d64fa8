/*
 * Exercises the individual calls of SystemDouyinAXAccess against the scripted desktop: limits on
 * calls, time and size, translation of platform errors, presses, keys and the check of the target.
 * Refusals come back as error values, and several tests also look at tree.timeouts, tree.pressed
 * or the recorded keys to show that nothing went out. Many checks take a new access() for each
 * call and so begin with a new deadline and call count; tests about a budget, an old identity or
 * the prepared state hold on to one object.
 */
#include "DouyinPlayerFixture.hpp"

namespace douyintest {
namespace {

using platform::AccessibilityError;
using platform::AccessibleRelative;

using DouyinAccessTest = DouyinPlayerTest;

const auto playerWindow = ScriptedAccessibilityTree::object("win");

// The count belongs to the object, so one is kept throughout. The clock stands still, which leaves
// the number of calls as the only limit in play: 5999 and one more succeed, and the next is
// refused.
TEST_F(DouyinAccessTest, TheCallBudgetStopsBeforeTheCallThatWouldExceedIt) {
    auto budgeted = access();
    for (int call = 0; call < 5999; ++call) ASSERT_TRUE(budgeted->spendAXCall());
    EXPECT_EQ(budgeted->spendAXCall(), 0.12) << "the 6000th call still goes out";
    // Each call that goes out leaves its wait in tree.timeouts, so an unchanged size proves that
    // the refusal came first.
    const auto before = tree.timeouts.size();
    EXPECT_EQ(budgeted->attributes(ScriptedAccessibilityTree::object("win")).error(),
              DouyinAXFailure(DouyinAXIssue::timeout));
    EXPECT_EQ(tree.timeouts.size(), before) << "a spent budget never reaches the player";
}

TEST_F(DouyinAccessTest, EachCallWaitsNoLongerThanTheDeadlineLeaves) {
    auto nearlySpent = access(0.05);
    ASSERT_TRUE(nearlySpent->attributes(ScriptedAccessibilityTree::object("win")));
    // With 2.5 seconds left a call may wait 0.12; here only 0.05 remain, and the smaller value
    // wins.
    EXPECT_NEAR(tree.timeouts.back(), 0.05, 1e-9);
    // This brings the clock exactly to the deadline. Nothing left counts as spent, so the second
    // read fails without adding a timeout.
    now += 0.05;
    EXPECT_EQ(nearlySpent->attributes(ScriptedAccessibilityTree::object("win")).error(),
              DouyinAXFailure(DouyinAXIssue::timeout));
    EXPECT_EQ(tree.timeouts.size(), 1u);
}

TEST_F(DouyinAccessTest, WideElementsAndLongActionListsAreRefused) {
    // A claimed count stands in for building hundreds of nodes. 800 is the last width accepted,
    // and 801 fails as a whole instead of being cut down to 800.
    tree.nodes["page"].claimedChildCount = 800;
    EXPECT_EQ(access()->children(ScriptedAccessibilityTree::object("page"))->size(), 800u);
    tree.nodes["page"].claimedChildCount = 801;
    EXPECT_EQ(access()->children(ScriptedAccessibilityTree::object("page")).error(),
              DouyinAXFailure(DouyinAXIssue::unsupported));

    tree.nodes["next"].actions.assign(16, "AXPress");
    EXPECT_EQ(access()->actionNames(ScriptedAccessibilityTree::object("next"))->size(), 16u);
    // 16 names are accepted and 17 are not. The failure is readFailed here, whereas too many
    // children give unsupported.
    tree.nodes["next"].actions.assign(17, "AXPress");
    EXPECT_EQ(access()->actionNames(ScriptedAccessibilityTree::object("next")).error(),
              DouyinAXFailure(DouyinAXIssue::readFailed));
}

TEST_F(DouyinAccessTest, CallErrorsBecomeTheAdaptersFailures) {
    // A failure holds either an issue or a read error. Only invalidElement becomes a read error,
    // so a caller can tell a stale element from a call that went wrong.
    const std::pair<AccessibilityError, DouyinAXFailure> cases[] = {
        {AccessibilityError::apiDisabled, DouyinAXIssue::permission},
        {AccessibilityError::cannotComplete, DouyinAXIssue::timeout},
        {AccessibilityError::invalidElement, DouyinAXReadError::staleElement},
        {AccessibilityError::failure, DouyinAXIssue::readFailed},
    };
    for (const auto& [error, failure] : cases) {
        tree.failures["win"] = {error};
        EXPECT_EQ(access()->attributes(ScriptedAccessibilityTree::object("win")).error(), failure)
            << static_cast<int>(error);
    }
    // No value is no failure for the element-valued reads.
    tree.applications[playerPid].focusedElement.reset();
    const auto none = access()->elementAttribute(access()->application(), AccessibleRelative::focusedElement);
    // The result has two layers: the outer one says that the read worked, the inner one whether
    // there is an element.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST_F(DouyinAccessTest, PressesMapTheirAnswerAndKeepTheTimeBeforeThePress) {
    const double before = wall;
    // The wall clock jumps half a second with each question to the tree. The date must therefore
    // be taken after the first question and before the last, or one of the two comparisons below
    // fails.
    tree.beforeQuestion = [this](const std::string&) { wall += 0.5; };
    tree.pressAnswers["next"] = AccessibilityError::cannotComplete;
    const auto result =
        access()->pressControl(ScriptedAccessibilityTree::object("next"), DouyinPlaybackControl::next);
    ASSERT_TRUE(result);
    // A press whose call did not complete may still have taken effect, so the answer is a result
    // marked uncertain and not an error.
    EXPECT_EQ(result->kind, YoukuControlResult::Kind::uncertain);
    EXPECT_LT(result->date, wall) << "taken before the press call answered";
    EXPECT_GT(result->date, before);

    // An invalid element is a definite no. It is still returned as a value, a rejected result,
    // which is why the check reads the value and not error().
    tree.pressAnswers["next"] = AccessibilityError::invalidElement;
    EXPECT_EQ(*access()->pressControl(ScriptedAccessibilityTree::object("next"), DouyinPlaybackControl::next),
              YoukuControlResult::rejected("MEDIA_DIAGNOSTIC:readFailed"));
}

TEST_F(DouyinAccessTest, AnElementOfAnotherProcessIsNeverPressed) {
    // The element's owner becomes 4243 while the target is 4242. The mismatch has to be found
    // before the press, as the empty list of presses shows.
    tree.nodes["next"].owner = playerPid + 1;
    EXPECT_EQ(access()
                  ->pressControl(ScriptedAccessibilityTree::object("next"), DouyinPlaybackControl::next)
                  .error(),
              DouyinAXFailure(DouyinAXIssue::targetChanged));
    EXPECT_TRUE(tree.pressed.empty());
}

TEST_F(DouyinAccessTest, KeysGoOnlyToTheFrontmostPlayer) {
    // No window is active yet, so even an accepted key is turned down, and the issue names the
    // foreground as the reason.
    EXPECT_EQ(access()->postForegroundKey(douyinSpaceKey, playerWindow).error(),
              DouyinAXFailure(DouyinAXIssue::foregroundRequired));
    setFrontmost(true);
    // The player is in front now, but key 50 is not accepted. The issue is the same as when the
    // system does not let keys be posted, checked next with a key that is accepted.
    EXPECT_EQ(access()->postForegroundKey(50, playerWindow).error(),
              DouyinAXFailure(DouyinAXIssue::permission));
    keys.setCanPost(false);
    EXPECT_EQ(access()->postForegroundKey(douyinDownArrowKey, playerWindow).error(),
              DouyinAXFailure(DouyinAXIssue::permission));
    // Covers the three refusals above together: none of them left a key behind.
    EXPECT_TRUE(keys.events().empty());

    keys.setCanPost(true);
    const auto sent = access()->postForegroundKey(douyinDownArrowKey, playerWindow);
    ASSERT_TRUE(sent);
    // Nothing moves the wall clock in this test, so the date of the sent result can be compared
    // exactly.
    EXPECT_EQ(*sent, YoukuControlResult::sent(wall));
    ASSERT_EQ(keys.events().size(), 1u);
    EXPECT_EQ(std::get<platform::NamedKey>(keys.events()[0]), platform::NamedKey::down);
}

// The browser is the frontmost process, but the active window may be another of its windows: a
// key would land there. The display's active window must be the player's, told by its title.
TEST_F(DouyinAccessTest, KeysWaitWhileAnotherWindowOfThePlayersProcessIsActive) {
    setFrontmost(true);
    ASSERT_TRUE(access()->isTargetActive(playerWindow));
    openOtherWindowInFront("Downloads");
    EXPECT_FALSE(access()->isTargetActive(playerWindow));
    EXPECT_EQ(access()->postForegroundKey(douyinSpaceKey, playerWindow).error(),
              DouyinAXFailure(DouyinAXIssue::foregroundRequired));
    EXPECT_TRUE(keys.events().empty());

    // Both windows carry the player's title: the display cannot tell which one is active.
    windows.windows[8].description.title = "Douyin";
    // The title is changed in the window system and in the tree alike, since matching goes by
    // title in both. Window 8 is active, but "Douyin" now fits two windows, and the doubt is
    // settled as not active.
    tree.nodes["other"].record.title = "Douyin";
    EXPECT_FALSE(access()->isTargetActive(playerWindow));

    windows.windows[8].description.title = "Downloads";
    tree.nodes["other"].record.title = "Downloads";
    // The titles differ again and the player's window is active, so the key goes out. It is the
    // first one recorded in this test.
    windows.active = 7;
    EXPECT_TRUE(access()->postForegroundKey(douyinSpaceKey, playerWindow));
    EXPECT_EQ(keys.events().size(), 1u);
}

// A browser with Wayland windows of its own is in no window list of the display's, which then
// names no active window or another program's: the player's frame says whether it has the focus.
// Where the display lists the browser's windows, the display decides, whatever the frames say.
TEST_F(DouyinAccessTest, KeysToABrowserTheDisplayCannotListGoByThePlayersFrame) {
    // With window 7 gone the display lists no window of this process and names none as active, so
    // only the tree can answer.
    windows.windows.erase(7);
    tree.nodes["win"].record.active = true;
    EXPECT_TRUE(access()->isTargetActive(playerWindow));
    EXPECT_TRUE(access()->postForegroundKey(douyinSpaceKey, playerWindow));
    EXPECT_EQ(keys.events().size(), 1u);

    tree.nodes["win"].record.active = false;
    // Both signs of focus are taken away, the frame's own active flag and the application's
    // focused window, so that neither can speak for the player.
    tree.applications[playerPid].focusedWindow.reset();
    EXPECT_FALSE(access()->isTargetActive(playerWindow));
    EXPECT_EQ(access()->postForegroundKey(douyinSpaceKey, playerWindow).error(),
              DouyinAXFailure(DouyinAXIssue::foregroundRequired));
    // An X11 window of another program has the focus: the display names it.
    windows.windows[20] = {.pid = playerPid + 1, .description = {.role = "AXWindow", .title = "Terminal"}};
    windows.active = 20;
    EXPECT_FALSE(access()->isTargetActive(playerWindow));
    EXPECT_EQ(keys.events().size(), 1u);

    // Listed by the display, the player's window counts as active only when the display says so.
    windows.windows[7] = {.pid = playerPid, .description = {.role = "AXWindow", .title = "Douyin"}};
    // The tree now claims the focus in both ways while the display still names window 20. The
    // display wins, until window 7 becomes active below.
    tree.nodes["win"].record.active = true;
    tree.applications[playerPid].focusedWindow = "win";
    EXPECT_FALSE(access()->isTargetActive(playerWindow));
    windows.active = 7;
    EXPECT_TRUE(access()->isTargetActive(playerWindow));
}

TEST_F(DouyinAccessTest, TrustAndIdentityAreCheckedBeforeAnyCall) {
    // Made before the relaunch, so it holds the old launch date while the running process with the
    // same pid started 60 seconds later.
    auto trusted = access();
    relaunch();
    EXPECT_EQ(trusted->ensureTrustedTarget().error(), DouyinAXFailure(DouyinAXIssue::targetChanged));
    // The launch date is still wrong at this point, yet the answer changes to permission: trust is
    // checked ahead of identity.
    tree.trusted = false;
    EXPECT_EQ(trusted->ensureTrustedTarget().error(), DouyinAXFailure(DouyinAXIssue::permission));
    // Neither check uses up any of the call budget.
    EXPECT_EQ(trusted->calls(), 0);
}

TEST_F(DouyinAccessTest, TurningAccessibilityOnIsDoneOnceAndAnUnsupportedAnswerCounts) {
    auto prepared = access();
    // An application that does not know the attribute has nothing to turn on, so this answer
    // counts as success and the object is prepared. The second request then returns without
    // reaching the tree.
    tree.enableAnswer = AccessibilityError::attributeUnsupported;
    ASSERT_TRUE(prepared->enableManualAccessibility());
    EXPECT_TRUE(prepared->prepared());
    ASSERT_TRUE(prepared->enableManualAccessibility());
    EXPECT_EQ(tree.enables, 1);

    tree.enableAnswer = AccessibilityError::apiDisabled;
    // A new object is needed, since the prepared one would not ask again. After a refusal it stays
    // unprepared.
    auto refused = access();
    EXPECT_EQ(refused->enableManualAccessibility().error(), DouyinAXFailure(DouyinAXIssue::permission));
    EXPECT_FALSE(refused->prepared());
}

}  // namespace
}  // namespace douyintest
