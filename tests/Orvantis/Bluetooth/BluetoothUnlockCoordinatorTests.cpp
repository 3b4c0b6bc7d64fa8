/*
 * Runs unlock attempts against callbacks that answer from scripted values, on a virtual clock the
 * tests move by hand. An attempt reads the screen, sits out a first wait, looks for the password
 * field's focus, recovers the field, reads the password, types it, submits it and polls for the
 * unlock. Actions leave words in a shared log, so one comparison checks both what ran and in which
 * order. Values have to be set before the clock reaches the step that reads them. The last test
 * holds the typing answer back instead, to outlive the coordinator.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Orvantis/Bluetooth/BluetoothUnlockCoordinator.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using orvanta::BluetoothUnlockCoordinator;
using Screen = BluetoothUnlockCoordinator::Screen;
using UnlockEntry = BluetoothUnlockCoordinator::PasswordEntry;
using Recovery = BluetoothUnlockCoordinator::PasswordFieldRecovery;

// The coordinator with scripted actions; every call is logged, every screen read timed.
struct ScriptedCoordinator {
    testsupport::VirtualLoop loop;
    // First flag: locked; second: in transition. No value at all means there is no screen to work
    // on, and then an attempt does not start.
    std::optional<Screen> screen = Screen{true, false};
    // Screens read in turn before `screen` is used.
    std::deque<std::optional<Screen>> script;
    // Handed over as it is, so a test can tell a missing password from an empty one.
    std::optional<std::string> password = "secret";
    UnlockEntry entry = UnlockEntry::complete;
    bool submits = true;
    Recovery recovery = Recovery::unnecessary;
    std::vector<std::string> log;
    std::vector<double> reads;
    // The password field's focus, answered in turn before it has it for good (or `focusedAtLast`).
    std::deque<bool> focus;
    bool focusedAtLast = true;
    std::vector<double> focusAsks;
    // Stays empty until typing is asked for, which lets a test prove that it never was.
    std::optional<double> typedAt;
    // The clock need not begin at zero, so recorded times are differences from this reading. It
    // depends on `loop` being declared above it.
    double start = loop.clock.uptime();

    // Declared last and therefore destroyed first, while the log and the queues its actions write
    // to still exist. The actions capture `this`, so the struct has to stay where it was built.
    BluetoothUnlockCoordinator coordinator{
        loop.clock,
        {
            .readScreen =
                [this] {
                    reads.push_back(loop.clock.uptime() - start);
                    if (script.empty()) return screen;
                    auto next = script.front();
                    script.pop_front();
                    return next;
                },
            .prepareLogin = [this] { log.push_back("prepare"); },
            .recoverPasswordField =
                [this](auto done) {
                    log.push_back("recover");
                    // The scripted outcome is given once; asking again gets `unnecessary`, so a
                    // `cleared` field does not report itself cleared forever.
                    done(std::exchange(recovery, Recovery::unnecessary));
                },
            .readPassword =
                [this](auto completion) {
                    log.push_back("read");
                    completion(password);
                },
            .passwordFieldReady =
                [this](auto done) {
                    focusAsks.push_back(loop.clock.uptime() - start);
                    if (focus.empty()) return done(focusedAtLast);
                    const bool now = focus.front();
                    focus.pop_front();
                    done(now);
                },
            .typePassword =
                [this](const std::string& text, std::stop_token, auto done) {
                    log.push_back("type " + text);
                    typedAt = loop.clock.uptime() - start;
                    // Answering inside the call costs no virtual time: once the field has the
                    // focus, recovery, reading, typing and submitting share one instant.
                    done(entry);
                },
            .submitPassword =
                [this](auto done) {
                    log.push_back("submit");
                    done(submits);
                },
            .clearPassword =
                [this](auto done) {
                    log.push_back("clear");
                    done();
                },
            .onUnlocked = [this] { log.push_back("unlocked"); },
        }};
};

using Log = std::vector<std::string>;

// Tests reach the scripted values as their own members, while table tests can still build a bare
// ScriptedCoordinator for each case.
struct UnlockCoordinatorTest : ::testing::Test, ScriptedCoordinator {};

TEST_F(UnlockCoordinatorTest, AForcedAttemptPreparesTypesAndSubmitsAndASecondRequestIsDropped) {
    coordinator.attemptUnlock(true);
    // The first attempt still holds the slot. If this request were queued or restarted the work,
    // the log below would show a second "prepare".
    coordinator.attemptUnlock(true);
    loop.advance(0.5);
    EXPECT_EQ(log, (Log{"prepare", "recover", "read", "type secret", "submit"}));
    // The attempt is now polling for its result, and the next poll finds the screen unlocked.
    screen = Screen{false, false};
    loop.advance(1);
    EXPECT_EQ(log.back(), "unlocked");
    EXPECT_FALSE(coordinator.isAttemptRunning());
    // The slot is free again, so this request is taken. An unlocked screen does not prevent a
    // start; only a missing one does.
    coordinator.attemptUnlock(false);
    EXPECT_TRUE(coordinator.isAttemptRunning());
}

TEST_F(UnlockCoordinatorTest, WithoutForceNothingIsPreparedAndWithoutAScreenNothingStarts) {
    coordinator.attemptUnlock(false);
    loop.advance(2);
    // A forced attempt would have logged "prepare" first.
    EXPECT_EQ(log.front(), "recover");
    log.clear();
    screen.reset();
    coordinator.attemptUnlock(true);
    EXPECT_FALSE(coordinator.isAttemptRunning());
}

TEST_F(UnlockCoordinatorTest, ATransitioningScreenIsPolledForTwoSecondsThenGivenUp) {
    // The screen stays locked and in transition, so the attempt never gets as far as the password
    // field.
    screen = Screen{true, true};
    coordinator.attemptUnlock(false);
    loop.advance(5);
    EXPECT_TRUE(log.empty());
    // The first read after 450 ms, then every 150 ms until 2 s have passed, then one last read.
    ASSERT_GE(reads.size(), 16u);
    // reads[0] is the check made by attemptUnlock itself at time 0. Polls at 0.45, 0.60 and so on
    // up to 2.55 add fifteen more, which gives the sixteen required above.
    EXPECT_NEAR(reads[1], 0.45, 1e-9);
    EXPECT_NEAR(reads[2], 0.60, 1e-9);
    EXPECT_LE(reads.back(), 0.45 + 2.0 + 0.15 + 1e-9);
    EXPECT_FALSE(coordinator.isAttemptRunning());
}

// The lock screen lifts its curtain in an animation: the password waits for its field to take
// the focus, and a field that never does ends the attempt at the limit, where typing (which looks
// at the focus again) types nothing.
TEST_F(UnlockCoordinatorTest, ThePasswordWaitsForItsFieldToTakeTheFocus) {
    struct Case {
        const char* name;
        std::deque<bool> focus;
        bool focusedAtLast;
        std::optional<double> typedAt;
    };
    const double first = BluetoothUnlockCoordinator::firstWait;
    const double poll = BluetoothUnlockCoordinator::pollInterval;
    const double limit = BluetoothUnlockCoordinator::passwordFieldLimit;
    const Case cases[] = {
        {"focused at once", {}, true, first},
        {"focused after three polls", {false, false, false}, true, first + 3 * poll},
        {"never focused", {}, false, first + std::ceil(limit / poll - 1e-9) * poll},
    };
    for (const auto& c : cases) {
        // A fresh coordinator and clock for each case, so times count from zero and no log or
        // focus answer carries over.
        ScriptedCoordinator t;
        t.focus = c.focus;
        t.focusedAtLast = c.focusedAtLast;
        t.coordinator.attemptUnlock(true);
        // Long enough for the result wait to run out too: the screen stays locked, and the slot
        // has to be free all the same.
        t.loop.advance(10);
        ASSERT_TRUE(t.typedAt) << c.name;
        EXPECT_NEAR(*t.typedAt, *c.typedAt, 1e-6) << c.name;
        EXPECT_FALSE(t.coordinator.isAttemptRunning()) << c.name;
    }

    // The user unlocking by hand while the field comes up: nothing is typed.
    focusedAtLast = false;
    coordinator.attemptUnlock(true);
    loop.advance(first + 2 * poll);
    screen = Screen{false, false};
    loop.advance(10);
    // No "recover" or "read" either: the wait for the focus comes before both, so the password is
    // not even fetched.
    EXPECT_EQ(log, (Log{"prepare", "unlocked"}));
    EXPECT_FALSE(typedAt);
}

TEST_F(UnlockCoordinatorTest, OutcomesOfEachStep) {
    struct Case {
        const char* name;
        std::function<void(ScriptedCoordinator&)> setUp;
        Log expected;
    };
    // The screen stays locked unless a case changes it. A submitted password that brings no unlock
    // therefore ends with "submit" and is not cleared. Only text left in the field is: `partial`
    // typing or a refused Return logs "clear", while `none` left nothing to remove.
    const Case cases[] = {
        {"unlocked during the first wait",
         [](auto& t) {
             t.screen = Screen{false, false};
         },
         {"unlocked"}},
        {"field not clearable", [](auto& t) { t.recovery = Recovery::blocked; }, {"recover"}},
        {"empty password", [](auto& t) { t.password = ""; }, {"recover", "read"}},
        {"no password", [](auto& t) { t.password.reset(); }, {"recover", "read"}},
        {"nothing typed", [](auto& t) { t.entry = UnlockEntry::none; }, {"recover", "read", "type secret"}},
        {"half typed",
         [](auto& t) { t.entry = UnlockEntry::partial; },
         {"recover", "read", "type secret", "clear"}},
        {"Return refused",
         [](auto& t) { t.submits = false; },
         {"recover", "read", "type secret", "submit", "clear"}},
        {"cleared field: prepared and waited for again",
         [](auto& t) { t.recovery = Recovery::cleared; },
         {"recover", "prepare", "read", "type secret", "submit"}},
    };
    for (const auto& c : cases) {
        // The actions point into this object, so it is built in place and then changed by setUp
        // before the attempt begins.
        ScriptedCoordinator t;
        c.setUp(t);
        t.coordinator.attemptUnlock(false);
        t.loop.advance(5);
        EXPECT_EQ(t.log, c.expected) << c.name;
    }
}

TEST_F(UnlockCoordinatorTest, CancelDuringTheResultWaitStopsAtOnceAndFreesTheSlot) {
    coordinator.attemptUnlock(false);
    loop.advance(0.5);
    ASSERT_EQ(log.back(), "submit");
    // Set before the cancel on purpose: if the old result wait were still alive, its next poll
    // would see the unlock and log it.
    screen = Screen{false, false};
    coordinator.cancel();
    EXPECT_FALSE(coordinator.isAttemptRunning());
    // A new attempt is not disturbed by the old task's end.
    coordinator.attemptUnlock(false);
    // At 0.7 s the new attempt, begun at 0.5 s, is still in its first wait of 0.45 s. The old task
    // must not have released the slot by now.
    loop.advance(0.2);
    EXPECT_TRUE(coordinator.isAttemptRunning());
    // Now at 1.1 s, past the new attempt's first look at 0.95 s.
    loop.advance(0.4);
    EXPECT_EQ(std::count(log.begin(), log.end(), "unlocked"), 1) << "only the new attempt saw the unlock";
}

// Typing answers from another thread, possibly after the coordinator is gone: the late answer
// only ends the attempt through its own copy of the actions (asan watches the rest).
TEST(UnlockCoordinatorLifetime, TypingInFlightIsCalledOffAndItsLateAnswerOnlyClears) {
    // These locals are captured by reference in the actions and used after the coordinator is
    // gone, so they are declared before it.
    testsupport::VirtualLoop loop;
    std::function<void(UnlockEntry)> typingDone;
    std::stop_token typingStop;
    Log log;
    auto coordinator = std::make_unique<BluetoothUnlockCoordinator>(
        loop.clock, BluetoothUnlockCoordinator::Actions{
                        .readScreen =
                            [] {
                                return std::optional<Screen>(Screen{true, false});
                            },
                        .prepareLogin = [] {},
                        .recoverPasswordField = [](auto done) { done(Recovery::unnecessary); },
                        .readPassword = [](auto done) { done(std::optional<std::string>("secret")); },
                        .passwordFieldReady = [](auto done) { done(true); },
                        .typePassword =
                            [&](const std::string&, std::stop_token stop, auto done) {
                                typingStop = stop;
                                // Kept instead of called, which leaves the attempt suspended in
                                // the middle of typing.
                                typingDone = std::move(done);
                            },
                        .submitPassword =
                            [&](auto done) {
                                log.push_back("submit");
                                done(true);
                            },
                        .clearPassword =
                            [&](auto done) {
                                log.push_back("clear");
                                done();
                            },
                        .onUnlocked = [&] { log.push_back("unlocked"); },
                    });
    coordinator->attemptUnlock(false);
    // Covers the first wait; the field reports focus at once, so typing has begun by then.
    loop.advance(1);
    ASSERT_TRUE(typingDone) << "the password is being typed";
    EXPECT_FALSE(typingStop.stop_requested());
    // The token copied above shares its stop state and stays valid after the coordinator is
    // destroyed.
    coordinator.reset();
    EXPECT_TRUE(typingStop.stop_requested()) << "typing under way hears that the attempt is off";

    // Even `complete` must not lead to a submit here: the text is in the field, but nobody is left
    // to watch for the result.
    typingDone(UnlockEntry::complete);
    // Gives a wrongly continued attempt time to submit or report an unlock.
    loop.advance(2);
    EXPECT_EQ(log, Log{"clear"}) << "typed but called off: cleared, never submitted";
}

}  // namespace
