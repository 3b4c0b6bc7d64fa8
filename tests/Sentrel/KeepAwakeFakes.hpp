/*
 * Replaces the power controls and the journal with objects in memory, so that keep-awake code can
 * be tested without touching the machine. Both keep their state in public fields, which a test
 * sets to arrange a failure and reads to see what was done. Failures are returned as
 * KeepAwakeFailure values through the interfaces' own result type.
 */
#pragma once

#include <deque>
#include <optional>

#include "Sentrel/KeepAwakeJournalStoring.hpp"
#include "Sentrel/KeepAwakePowerControlling.hpp"

namespace sentrel::testing {

// The machine's power state in memory, with failures a test can arrange.
class ScriptedPower final : public KeepAwakePowerControlling {
public:
    KeepAwakeResult<> acquireAssertion() override {
        if (failAcquire) return std::unexpected(KeepAwakeFailure::power);
        // Acquiring again while the assertion is held creates no second one, so the count rises
        // only when it goes from not held to held.
        if (!assertion) ++assertionsCreated;
        assertion = true;
        return {};
    }
    // Lets a test take the assertion away behind the caller's back. Acquiring does not clear the
    // flag, so the test has to reset it before the assertion can count as held again.
    bool isAssertionHeld() override { return assertion && !systemDroppedAssertion; }
    KeepAwakeResult<> releaseAssertion() override {
        assertion = false;
        return {};
    }
    KeepAwakeResult<bool> readSleepDisabled() override {
        // Counted before the outcome is chosen, so failed reads count too.
        ++toolReads;
        if (!failedReads.empty()) {
            const auto failure = failedReads.front();
            failedReads.pop_front();
            // An empty entry is used up as well: with none followed by a failure, the first read
            // succeeds and the second fails.
            if (failure) return std::unexpected(*failure);
        }
        return sleepDisabled;
    }
    KeepAwakeResult<> setSleepDisabled(bool disabled) override {
        ++toolWrites;
        // While ignoreWritesOf is empty it equals neither true nor false, so no write is ignored.
        // Coming first, it reports success even when failWrites is set.
        if (ignoreWritesOf == disabled) return {};
        if (failWrites) return std::unexpected(KeepAwakeFailure::power);
        sleepDisabled = disabled;
        return {};
    }
    // Answers from the same state as readSleepDisabled, but without counting as a tool read or
    // using up a scripted failure.
    std::optional<bool> readSleepDisabledProperty() override {
        if (!propertyReadable) return std::nullopt;
        return sleepDisabled;
    }

    bool sleepDisabled = false;
    bool assertion = false;
    int assertionsCreated = 0;
    bool systemDroppedAssertion = false;
    bool failAcquire = false;
    bool failWrites = false;
    // A write of this value "succeeds" but changes nothing.
    std::optional<bool> ignoreWritesOf;
    bool propertyReadable = true;
    // Outcomes of the next tool reads, in order: a failure, or none to read normally.
    std::deque<std::optional<KeepAwakeFailure>> failedReads;
    int toolReads = 0;
    int toolWrites = 0;
};

// A journal in memory; `heldElsewhere` stands for another process holding the lock.
class MemoryJournal final : public KeepAwakeJournalStoring {
public:
    KeepAwakeResult<> lock() override {
        if (heldElsewhere) return std::unexpected(KeepAwakeFailure::busy);
        locked = true;
        return {};
    }
    // The record outlives the lock, so whoever locks this journal next finds what was left in it.
    void unlock() override { locked = false; }
    KeepAwakeResult<std::optional<KeepAwakeRecoveryRecord>> read() override {
        // A journal without a record is a success holding an empty optional; reading without the
        // lock is an error.
        if (!locked) return std::unexpected(KeepAwakeFailure::storage);
        return record;
    }
    KeepAwakeResult<> write(const KeepAwakeRecoveryRecord& value) override {
        // A failed write leaves the earlier record in place. failWrite affects neither reading nor
        // removing.
        if (!locked || failWrite) return std::unexpected(KeepAwakeFailure::storage);
        record = value;
        return {};
    }
    KeepAwakeResult<> remove() override {
        if (!locked) return std::unexpected(KeepAwakeFailure::storage);
        record.reset();
        return {};
    }

    std::optional<KeepAwakeRecoveryRecord> record;
    bool locked = false;
    bool heldElsewhere = false;
    bool failWrite = false;
};

}  // namespace sentrel::testing
