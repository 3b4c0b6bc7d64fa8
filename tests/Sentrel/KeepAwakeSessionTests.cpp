/*
 * Drives one keep-awake session through its lease: activation, renewal, expiry, release and
 * recovery after a failed restore. The power control and the journal are fakes that the tests
 * script and inspect, and the clock is a plain number, so time passes only when a test changes it.
 * Activation records the earlier sleep setting, disables sleep and takes an assertion; each way of
 * ending the lease must undo this. The lock and the record go only once the setting is back, which
 * is what lets a failed restore be tried again.
 */
#include <gtest/gtest.h>

#include "Base/Log.hpp"
#include "KeepAwakeFakes.hpp"
#include "Sentrel/KeepAwakeSession.hpp"

namespace sentrel {
namespace {

using testing::MemoryJournal;
using testing::ScriptedPower;

// Members are built in order of declaration, so the fakes and the clock must stay above the
// session that is constructed from them.
class KeepAwakeSessionTest : public ::testing::Test {
protected:
    // The sink is global to the process. It is set once the members exist and taken away before
    // they are destroyed, so nothing logs into a finished test's sink.
    KeepAwakeSessionTest() { base::setLogSink(log); }
    ~KeepAwakeSessionTest() override { base::setLogSink(nullptr); }

    // Counts the records that contain the text, not its occurrences: each comparison adds 0 or 1.
    // The total runs from the start of the test, so later checks include earlier lines.
    std::size_t logLines(std::string_view text) const {
        std::size_t count = 0;
        for (const auto& record : log->records()) count += record.message.find(text) != std::string::npos;
        return count;
    }

    // The machine is back as the user had it: no lease, no lock, no journal, no assertion.
    void expectIdleWithSleep(bool disabled) {
        EXPECT_FALSE(session.owner());
        EXPECT_FALSE(journal->locked);
        EXPECT_FALSE(journal->record);
        EXPECT_FALSE(power->assertion);
        EXPECT_EQ(power->sleepDisabled, disabled);
    }

    std::shared_ptr<base::MemoryLogSink> log = std::make_shared<base::MemoryLogSink>();
    std::shared_ptr<ScriptedPower> power = std::make_shared<ScriptedPower>();
    std::shared_ptr<MemoryJournal> journal = std::make_shared<MemoryJournal>();
    double now = 100.0;
    KeepAwakeSession session{power, journal, [this] { return now; }};
    const base::Uuid first = base::Uuid::random();
    const base::Uuid second = base::Uuid::random();
};

TEST_F(KeepAwakeSessionTest, ActivationJournalsTheSettingAndHoldsTheLease) {
    const auto reply = session.activate(first);
    // The fields in order are version, active, recoveryRequired, occupied, failure and
    // helperBuild.
    EXPECT_EQ(reply, (KeepAwakeReply{1, true, false, false, std::nullopt, std::nullopt}));
    EXPECT_TRUE(power->sleepDisabled);
    EXPECT_TRUE(power->assertion);
    EXPECT_TRUE(journal->locked);
    // The record keeps the setting from before activation, here false, because that is the value
    // to put back.
    EXPECT_EQ(journal->record, (KeepAwakeRecoveryRecord{1, false}));
    // A lease lasts 15 seconds: the clock stands at 100, so it ends at 115.
    EXPECT_EQ(session.deadline(), 115.0);

    // For anyone but the owner the lease shows as occupied, not active. Asking is no failure,
    // whereas trying to change the lease is answered with busy.
    const auto other = session.status(second);
    EXPECT_FALSE(other.active);
    EXPECT_TRUE(other.occupied);

    EXPECT_EQ(session.deactivate(first),
              (KeepAwakeReply{1, false, false, false, std::nullopt, std::nullopt}));
    expectIdleWithSleep(false);
}

TEST_F(KeepAwakeSessionTest, OneLeaseAtATime) {
    ASSERT_TRUE(session.activate(first).active);
    const KeepAwakeReply busy{1, false, false, true, KeepAwakeFailure::busy, std::nullopt};
    EXPECT_EQ(session.activate(second), busy);
    EXPECT_EQ(session.deactivate(second), busy);
    EXPECT_EQ(session.renew(second), busy);
    EXPECT_EQ(session.owner(), first);
    EXPECT_TRUE(power->sleepDisabled);

    // The owner activating again renews.
    now += 10;
    // At 110 the deadline moves from 115 to 125. The assertion already held is kept, so the count
    // of those created stays at 1.
    EXPECT_TRUE(session.activate(first).active);
    EXPECT_EQ(session.deadline(), now + 15);
    EXPECT_EQ(power->assertionsCreated, 1);
}

TEST_F(KeepAwakeSessionTest, RenewingWithoutALeaseChangesNothing) {
    EXPECT_EQ(session.renew(first),
              (KeepAwakeReply{1, false, false, false, KeepAwakeFailure::expired, std::nullopt}));
    // Without a lease the renewal is turned down before the power tool is run or the journal
    // locked.
    EXPECT_EQ(power->toolReads, 0);
    EXPECT_FALSE(journal->locked);
}

TEST_F(KeepAwakeSessionTest, ARenewalExtendsTheLeaseUntilOneComesTooLate) {
    ASSERT_TRUE(session.activate(first).active);
    const int toolReads = power->toolReads;
    // The clock is at 114.9, just before the deadline of 115, so the lease now runs to 129.9.
    now += 14.9;
    EXPECT_TRUE(session.renew(first).active);
    EXPECT_EQ(power->toolReads, toolReads) << "the property answers without the tool";
    EXPECT_DOUBLE_EQ(session.deadline(), now + 15);

    // This lands exactly on the new deadline, which already counts as too late. The late renewal
    // itself ends the lease and puts the setting back, without waiting for a tick.
    now += 15;
    EXPECT_EQ(session.renew(first),
              (KeepAwakeReply{1, false, false, false, KeepAwakeFailure::expired, std::nullopt}));
    expectIdleWithSleep(false);
    EXPECT_EQ(logLines("Releasing closed-lid lease after failed renewal: expired"), 1u);
}

TEST_F(KeepAwakeSessionTest, AnUnrenewedLeaseEndsOnTheFirstTickAtItsDeadline) {
    ASSERT_TRUE(session.activate(first).active);
    // At 114.5 the tick leaves the lease alone; at 115.0 the deadline is reached and the tick ends
    // it.
    now += 14.5;
    session.expireLease();
    EXPECT_EQ(session.owner(), first);
    now += 0.5;
    session.expireLease();
    expectIdleWithSleep(false);
    // A further tick finds no lease, so the expiry is logged once and not again.
    session.expireLease();
    EXPECT_EQ(logLines("Closed-lid lease expired without a renewal; restoring sleep settings"), 1u);
}

TEST_F(KeepAwakeSessionTest, AnUnreadableSettingIsRetriedOnceAtRenewal) {
    ASSERT_TRUE(session.activate(first).active);
    // With the property unreadable the renewal falls back on the tool. Its first read fails and
    // the second succeeds, so the lease survives.
    power->propertyReadable = false;
    power->failedReads = {KeepAwakeFailure::power, std::nullopt};
    now += 5;
    EXPECT_TRUE(session.renew(first).active);
    EXPECT_EQ(logLines("Retrying an unreadable closed-lid power setting"), 1u);

    // Now both reads fail. There is no third attempt: the lease is given up and the setting
    // restored.
    power->failedReads = {KeepAwakeFailure::power, KeepAwakeFailure::power};
    now += 5;
    const auto reply = session.renew(first);
    EXPECT_EQ(reply.failure, KeepAwakeFailure::power);
    EXPECT_FALSE(reply.active);
    EXPECT_EQ(logLines("Retrying an unreadable closed-lid power setting"), 2u);
    expectIdleWithSleep(false);
}

TEST_F(KeepAwakeSessionTest, ARenewalThatFindsSleepEnabledAgainReleasesTheLease) {
    ASSERT_TRUE(session.activate(first).active);
    power->sleepDisabled = false;  // someone turned sleep back on
    now += 5;
    const auto reply = session.renew(first);
    EXPECT_EQ(reply.failure, KeepAwakeFailure::power);
    EXPECT_FALSE(reply.active);
    EXPECT_EQ(logLines("Closed-lid power check failed (SleepDisabled: false)"), 1u);
    expectIdleWithSleep(false);

    // The failed renewal ended the lease, so a new one is needed. This time the setting is still
    // right and only the assertion is lost, which is enough to fail the check; the log line tells
    // the two cases apart.
    ASSERT_TRUE(session.activate(first).active);
    power->systemDroppedAssertion = true;
    EXPECT_EQ(session.renew(first).failure, KeepAwakeFailure::power);
    EXPECT_EQ(logLines("Closed-lid power check failed (SleepDisabled: true)"), 1u);
}

TEST_F(KeepAwakeSessionTest, ASettingTheUserAlreadyDisabledIsLeftAlone) {
    power->sleepDisabled = true;
    ASSERT_TRUE(session.activate(first).active);
    EXPECT_EQ(journal->record, (KeepAwakeRecoveryRecord{1, true}));
    // Taken after activation, so that only writes made while releasing would show as a difference.
    const int writes = power->toolWrites;
    session.endpointClosed(first);
    expectIdleWithSleep(true);
    EXPECT_EQ(power->toolWrites, writes) << "nothing to put back";
}

TEST_F(KeepAwakeSessionTest, AFailedRestoreStaysPendingAndIsRetried) {
    ASSERT_TRUE(session.activate(first).active);
    // The fake ignores attempts to write false, so sleep stays disabled although the restore was
    // tried. The lease is over, but the lock and the record stay, since the record is what says
    // which value is still owed.
    power->ignoreWritesOf = false;
    EXPECT_EQ(session.deactivate(first),
              (KeepAwakeReply{1, false, true, false, KeepAwakeFailure::recovery, std::nullopt}));
    EXPECT_TRUE(journal->locked);
    EXPECT_EQ(journal->record, (KeepAwakeRecoveryRecord{1, false}));
    const int writes = power->toolWrites;
    session.expireLease();
    session.expireLease();
    EXPECT_EQ(power->toolWrites, writes + 2) << "retried on every tick";
    EXPECT_TRUE(session.status(first).recoveryRequired);

    // A new activation first tries the restore again; while it fails no lease is given.
    const auto refused = session.activate(second);
    EXPECT_FALSE(refused.active);
    EXPECT_EQ(refused.failure, KeepAwakeFailure::recovery);
    EXPECT_FALSE(session.owner());

    // Once writes work again a single tick finishes the restore, clears the failure and makes room
    // for a new lease.
    power->ignoreWritesOf.reset();
    session.expireLease();
    expectIdleWithSleep(false);
    EXPECT_FALSE(session.lastFailure());
    EXPECT_TRUE(session.activate(second).active);
}

TEST_F(KeepAwakeSessionTest, ALockHeldElsewhereBlocksWithoutChangingAnything) {
    // Another holder of the lock is reported as occupied, even though this session has no owner.
    // The lock is tried before the power setting is read, so a refused activation has nothing to
    // undo.
    journal->heldElsewhere = true;
    EXPECT_EQ(session.activate(first),
              (KeepAwakeReply{1, false, false, true, KeepAwakeFailure::busy, std::nullopt}));
    EXPECT_EQ(power->toolReads, 0);
    EXPECT_FALSE(power->sleepDisabled);
    EXPECT_TRUE(session.status(second).occupied);
    session.expireLease();
    EXPECT_EQ(power->toolReads, 0) << "the timer does not retry a blocked lock";

    journal->heldElsewhere = false;
    EXPECT_TRUE(session.activate(first).active);
}

// Each case breaks a different step of activation. Whichever step fails, the reply names its
// failure without asking for recovery, and the setting, assertion, lock and record must all be as
// before. A single failed read is enough here, unlike at renewal, which reads again.
TEST_F(KeepAwakeSessionTest, FailedActivationsPutTheSettingBack) {
    const struct {
        const char* name;
        void (*arrange)(ScriptedPower&, MemoryJournal&);
        KeepAwakeFailure expected;
    } cases[] = {
        {"journal write fails", [](ScriptedPower&, MemoryJournal& j) { j.failWrite = true; },
         KeepAwakeFailure::storage},
        {"assertion refused", [](ScriptedPower& p, MemoryJournal&) { p.failAcquire = true; },
         KeepAwakeFailure::power},
        {"setting does not change", [](ScriptedPower& p, MemoryJournal&) { p.ignoreWritesOf = true; },
         KeepAwakeFailure::power},
        {"tool cannot read",
         [](ScriptedPower& p, MemoryJournal&) { p.failedReads = {KeepAwakeFailure::power}; },
         KeepAwakeFailure::power},
    };
    for (const auto& c : cases) {
        // These hide the fixture's members of the same names, so each case starts with fresh fakes
        // and nothing carries over from the one before.
        auto power = std::make_shared<ScriptedPower>();
        auto journal = std::make_shared<MemoryJournal>();
        c.arrange(*power, *journal);
        KeepAwakeSession session(power, journal, [] { return 0.0; });
        const auto reply = session.activate(first);
        EXPECT_EQ(reply, (KeepAwakeReply{1, false, false, false, c.expected, std::nullopt})) << c.name;
        EXPECT_FALSE(power->sleepDisabled) << c.name;
        EXPECT_FALSE(power->assertion) << c.name;
        EXPECT_FALSE(journal->locked) << c.name;
        EXPECT_FALSE(journal->record) << c.name;
    }
}

TEST_F(KeepAwakeSessionTest, AClosedConnectionEndsOnlyItsOwnLease) {
    ASSERT_TRUE(session.activate(first).active);
    // A closed connection that does not own the lease must not end it, or any caller could do so
    // by hanging up.
    session.endpointClosed(second);
    EXPECT_EQ(session.owner(), first);
    session.endpointClosed(first);
    expectIdleWithSleep(false);
}

TEST_F(KeepAwakeSessionTest, AJournalLeftByAnEarlierRunIsRestoredAtStart) {
    // This is the state a run leaves when it ends while holding a lease: sleep disabled, with the
    // record saying it was enabled before.
    journal->record = KeepAwakeRecoveryRecord{1, false};
    power->sleepDisabled = true;
    session.reconcile();
    expectIdleWithSleep(false);
    EXPECT_FALSE(session.lastFailure());

    // The version differs from the 1 this session writes, so the record's false is not applied:
    // sleep stays disabled and recovery stays required.
    journal->record = KeepAwakeRecoveryRecord{2, false};
    power->sleepDisabled = true;
    KeepAwakeSession later(power, journal, [] { return 0.0; });
    later.reconcile();
    EXPECT_EQ(later.lastFailure(), KeepAwakeFailure::recovery) << "a foreign record is not guessed at";
    EXPECT_TRUE(later.recoveryRequired());
    EXPECT_TRUE(power->sleepDisabled);
}

}  // namespace
}  // namespace sentrel
