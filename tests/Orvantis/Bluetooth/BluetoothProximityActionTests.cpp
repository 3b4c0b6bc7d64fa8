#include "Orvantis/Bluetooth/BluetoothFixture.hpp"

namespace bluetoothtests {
namespace {

using platform::LockScreenEvent;
using platform::LockScreenKey;
using Command = ProximityMediaControlling::Command;

struct BluetoothProximityActionTests : ManagerFixture {
    // Monitoring, then the device leaves for good: the screen is locked and presence is false.
    void leave() {
        loop.advance(manager->signalLostTimeout);
        loop.poll();
        ASSERT_FALSE(manager->presence.get());
    }
    void storePassword(const std::string& password) {
        ASSERT_TRUE(manager->passwords().savePassword(password));
        loop.poll();
    }
};

TEST_F(BluetoothProximityActionTests, NearWhileTheDisplaySleepsWakesItEverySecondAndUnlocksOnlyOnceAwake) {
    monitor(true);
    storePassword("correct horse");
    leave();
    screen.displayAwake = false;
    screen.emit(LockScreenEvent::displaySleep);
    sample(-50);
    EXPECT_EQ(screen.userActivity, 1);
    loop.advance(3);
    EXPECT_EQ(screen.userActivity, 4);
    EXPECT_TRUE(typed().empty());

    screen.displayAwake = true;
    screen.emit(LockScreenEvent::displayWake);
    EXPECT_FALSE(manager->isWakeTimerRunning());
    loop.advance(1);
    EXPECT_EQ(typed(), u"correct horse");
    EXPECT_EQ(keys(LockScreenKey::returnKey), 1);
}

TEST_F(BluetoothProximityActionTests, NearWithALockedScreenTypesThePasswordOnceAndResumesMediaAfterUnlock) {
    monitor(true, true);
    storePassword("pw");
    media.playing = true;
    leave();
    EXPECT_EQ(media.commands, std::vector{Command::pause});
    EXPECT_TRUE(manager->wasPlayingBeforeLock());
    sample(-50);
    // The login window is brought up: pointer nudge and a Shift tap, then the password and Return.
    loop.advance(0.5);
    EXPECT_EQ(keys(LockScreenKey::shift), 1);
    EXPECT_EQ(typed(), u"pw");
    screen.locked = false;
    loop.advance(1);
    EXPECT_EQ(media.commands, (std::vector{Command::pause, Command::play}));
    EXPECT_FALSE(manager->wasPlayingBeforeLock());
    sample(-50);
    loop.advance(5);
    EXPECT_EQ(keys(LockScreenKey::returnKey), 1);
}

TEST_F(BluetoothProximityActionTests, LossDuringSystemSleepNeitherLocksNorPauses) {
    monitor(false, true);
    manager->handleSystemSleep();
    loop.advance(60);
    loop.poll();
    EXPECT_EQ(screen.lockRequests, 0);
    EXPECT_TRUE(media.commands.empty());
}

TEST_F(BluetoothProximityActionTests, RefusedSessionLockFallsBackToTheBoundedDisplaySleepTool) {
    monitor();
    screen.locksSession = false;
    runner.answer(platform::BoundedProcessOutput{"", "", 1});
    leave();
    const auto runs = runner.runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto& request = runs[0].request;
    EXPECT_EQ(request.executable, "/usr/bin/xset");
    EXPECT_GT(request.timeout, 0);

    bool result = true;
    system.lockScreenFallback([&](bool slept) { result = slept; });
    loop.poll();
    EXPECT_FALSE(result) << "a non-zero exit is a failure";
}

TEST_F(BluetoothProximityActionTests, TheDeviceReturningDuringAPauseDecidesWhetherItIsSent) {
    monitor(false, true);
    media.autoAnswer = false;
    leave();
    screen.locked = false;
    // Back before the pause command starts: nothing is sent at all.
    media.answerRead();
    sample(-50);
    media.finishSend();
    EXPECT_TRUE(media.commands.empty());
    EXPECT_FALSE(manager->wasPlayingBeforeLock());

    // Back while it runs: the pause completes and play follows at once.
    leave();
    screen.locked = false;
    media.answerRead();
    media.launch();
    sample(-50);
    media.finishSend();
    ASSERT_EQ(media.pending.size(), 1u);
    media.finishSend();
    EXPECT_EQ(media.commands, (std::vector{Command::pause, Command::play}));
}

TEST_F(BluetoothProximityActionTests, LeavingWhilePlayIsSentPausesAgainAfterIt) {
    monitor(false, true);
    leave();
    screen.locked = false;
    media.autoAnswer = false;
    sample(-50);
    ASSERT_EQ(media.pending.size(), 1u);
    media.launch();
    leave();
    media.finishSend();
    ASSERT_EQ(media.pendingReads.size(), 1u);
    media.answerRead();
    media.finishSend();
    EXPECT_EQ(media.commands, (std::vector{Command::pause, Command::play, Command::pause}));
}

TEST_F(BluetoothProximityActionTests, NothingPlayingOrAnotherUserOnTheConsoleMeansNothingResumes) {
    monitor(false, true);
    media.playing = false;
    leave();
    screen.locked = false;
    sample(-50);
    EXPECT_TRUE(media.commands.empty());

    media.playing = true;
    leave();
    ASSERT_TRUE(manager->wasPlayingBeforeLock());
    screen.emit(LockScreenEvent::sessionResigned);
    sample(-50);
    EXPECT_EQ(media.commands, std::vector{Command::pause});
}

TEST_F(BluetoothProximityActionTests, ScreenSaverEndingUnlocksOnlyAfterRecentInputAndWithoutPreparing) {
    monitor(true);
    storePassword("pw");
    sample(-50);
    loop.advance(5);
    screen.posts.clear();
    const int activity = screen.userActivity;

    screen.idleSeconds = 4;
    screen.emit(LockScreenEvent::screenSaverStarted);
    screen.emit(LockScreenEvent::screenSaverEnding);
    loop.advance(5);
    EXPECT_TRUE(screen.posts.empty());

    screen.idleSeconds = 1;
    screen.emit(LockScreenEvent::screenSaverEnding);
    EXPECT_TRUE(manager->unlockCoordinator().isAttemptRunning());
    loop.advance(5);
    EXPECT_EQ(screen.userActivity, activity) << "no login window preparation without force";
    EXPECT_EQ(typed(), u"pw");
}

TEST_F(BluetoothProximityActionTests, UserUnlockCancelsTheAttemptAndResumesOnceTheScreenIsReallyUnlocked) {
    monitor(true, true);
    storePassword("pw");
    leave();
    sample(-50);
    ASSERT_TRUE(manager->unlockCoordinator().isAttemptRunning());
    screen.emit(LockScreenEvent::screenUnlocked);
    EXPECT_FALSE(manager->unlockCoordinator().isAttemptRunning());
    // The lock screen takes a moment to go: checked every 50 ms for about a second.
    loop.advance(0.5);
    EXPECT_EQ(media.commands, std::vector{Command::pause});
    screen.locked = false;
    loop.advance(0.2);
    EXPECT_EQ(media.commands, (std::vector{Command::pause, Command::play}));
    EXPECT_TRUE(typed().empty());
}

TEST_F(BluetoothProximityActionTests, AHalfTypedPasswordIsClearedBeforeTheNextAttempt) {
    monitor(true);
    storePassword(std::string(45, 'x'));
    leave();
    // The screen unlocks between chunks: typing stops and Escape cannot be posted any more.
    screen.unlockAfterPosts = 3;
    sample(-50);
    loop.advance(2);
    EXPECT_EQ(typed().size(), 20u);
    EXPECT_EQ(keys(LockScreenKey::escape), 0);
}

// The keys go out on the input worker while the loop goes on: the device may leave, or the
// manager go, while the password is on its way.
struct UnlockWhileTypingTest : BluetoothProximityActionTests {
    // Near with a locked screen, up to the moment the password is handed to the worker.
    void startTyping(const std::string& password) {
        monitor(true);
        storePassword(password);
        leave();
        sample(-50);
        worker->holding = true;
        loop.advance(0.5);
        // The fresh look at the password field's focus goes first; the typing job follows it.
        ASSERT_EQ(worker->held.size(), 1u) << "the focus reading waits on the worker";
        worker->release();
        worker->holding = true;
        loop.advance(0.01);
        ASSERT_EQ(worker->held.size(), 1u) << "the typing job waits on the worker";
        ASSERT_TRUE(typed().empty());
    }
};

TEST_F(UnlockWhileTypingTest, TheDeviceLeavingBetweenTwoPiecesStopsTheRestAndClearsTheField) {
    startTyping(std::string(45, 'x'));
    // The loop hears that the device left while the worker is between the first and second piece.
    bool left = false;
    screen.liveLock = [&] {
        if (typed().size() == 20 && !left) {
            left = true;
            manager->handleDeviceAway("away");
        }
        return platform::LockScreen::LockReading{screen.locked, false};
    };
    worker->release();
    loop.advance(2);
    EXPECT_TRUE(left);
    EXPECT_EQ(typed(), std::u16string(20, u'x'));
    EXPECT_EQ(keys(LockScreenKey::escape), 1) << "the half-typed password is cleared";
    EXPECT_EQ(keys(LockScreenKey::returnKey), 0);
    EXPECT_FALSE(manager->unlockCoordinator().isAttemptRunning());
}

TEST_F(UnlockWhileTypingTest, AManagerGoneWhileTheJobWaitsGetsNothingTyped) {
    startTyping("pw");
    manager.reset();
    worker->release();
    loop.advance(2);
    EXPECT_TRUE(typed().empty());
    EXPECT_EQ(keys(LockScreenKey::returnKey), 0);
}

TEST_F(UnlockWhileTypingTest, AnAnswerArrivingAfterTheManagerIsGoneIsDroppedAndTheFieldCleared) {
    startTyping("pw");
    // All of it went in, but the manager goes before the answer reaches the loop: the answer is
    // dropped (nothing of the manager is touched; the sanitizer would see it), nothing is
    // submitted, and the password does not stay in the field.
    worker->release();
    EXPECT_EQ(typed(), u"pw");
    manager.reset();
    loop.advance(2);
    EXPECT_EQ(keys(LockScreenKey::returnKey), 0);
    EXPECT_EQ(keys(LockScreenKey::escape), 1);
    EXPECT_EQ(screen.posts.back().key, LockScreenKey::escape);
}

}  // namespace
}  // namespace bluetoothtests
