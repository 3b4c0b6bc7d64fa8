/*
 * Grants one lease at a time that keeps sleep disabled, and puts the old setting back when it
 * ends. Taking a lease locks the journal, records the setting there, then changes it; giving it up
 * goes through `reconcile`, which restores, clears the journal and unlocks. A restore that fails
 * under the lock keeps the lock and the record and sets the recovery flag, and `expireLease` tries
 * again when next called. Without calls to `expireLease`, a silent owner's lease outlasts its
 * deadline.
 */
#include "Sentrel/KeepAwakeSession.hpp"

#include "Sentrel/KeepAwakeXPCProtocol.hpp"

namespace sentrel {

KeepAwakeSession::KeepAwakeSession(std::shared_ptr<KeepAwakePowerControlling> power,
                                   std::shared_ptr<KeepAwakeJournalStoring> journal,
                                   std::function<double()> now)
    : power_(std::move(power)), journal_(std::move(journal)), now_(std::move(now)) {}

KeepAwakeReply KeepAwakeSession::busyReply() {
    KeepAwakeReply reply;
    reply.occupied = true;
    reply.failure = KeepAwakeFailure::busy;
    return reply;
}

KeepAwakeReply KeepAwakeSession::status(const base::Uuid& id) const {
    KeepAwakeReply reply;
    reply.active = owner_ == id && !recoveryRequired_;
    reply.recoveryRequired = recoveryRequired_;
    // A last failure of `busy` can come from the journal lock, with no owner here, and counts as
    // occupied too.
    reply.occupied = (owner_ && *owner_ != id) || lastFailure_ == KeepAwakeFailure::busy;
    reply.failure = lastFailure_;
    return reply;
}

KeepAwakeReply KeepAwakeSession::activate(const base::Uuid& id) {
    // Taking the lease again would first restore the old setting, so an owner's repeated call only
    // renews.
    if (owner_ == id) return renew(id);
    if (owner_) return busyReply();
    if (auto taken = takeLease(id); !taken) {
        // Without the lock nothing was changed yet; with it, any step may have been reached, so
        // all is undone.
        if (ownsLock_) {
            recoveryRequired_ = true;
            if (restoreSleepSetting()) {
                journal_->unlock();
                ownsLock_ = false;
            } else {
                lastFailure_ = KeepAwakeFailure::recovery;
            }
        }
        // A failed undo outranks the error that caused it.
        if (lastFailure_ != KeepAwakeFailure::recovery) lastFailure_ = taken.error();
    }
    return status(id);
}

KeepAwakeResult<> KeepAwakeSession::takeLease(const base::Uuid& id) {
    if (!ownsLock_) {
        if (auto locked = journal_->lock(); !locked) return locked;
        ownsLock_ = true;
    }
    // Whatever an earlier lease or an earlier daemon left behind goes back first.
    if (auto restored = restoreSleepSetting(); !restored) return restored;
    const auto original = power_->readSleepDisabled();
    if (!original) return std::unexpected(original.error());
    // Recorded before anything is changed: if the daemon dies after the switch, the next one finds
    // the old value in the journal. Memory is set first so that a failed write can still be undone
    // here.
    record_ = KeepAwakeRecoveryRecord{KeepAwakeRecoveryRecord::currentVersion, *original};
    recoveryRequired_ = true;
    if (auto written = journal_->write(*record_); !written) return written;
    if (auto acquired = power_->acquireAssertion(); !acquired) return acquired;
    if (auto set = power_->setSleepDisabled(true); !set) return set;
    const auto disabled = power_->readSleepDisabled();
    if (!disabled) return std::unexpected(disabled.error());
    if (!*disabled || !power_->isAssertionHeld()) return std::unexpected(KeepAwakeFailure::power);
    owner_ = id;
    deadline_ = now_() + leaseLength;
    recoveryRequired_ = false;
    lastFailure_.reset();
    return {};
}

KeepAwakeReply KeepAwakeSession::deactivate(const base::Uuid& id) {
    if (owner_ && *owner_ != id) return busyReply();
    // Cleared first, because `reconcile` returns at once while there is an owner.
    owner_.reset();
    reconcile();
    return status(id);
}

KeepAwakeReply KeepAwakeSession::renew(const base::Uuid& id) {
    if (owner_ != id) {
        KeepAwakeReply reply;
        reply.recoveryRequired = recoveryRequired_;
        reply.occupied = owner_.has_value();
        reply.failure = owner_ ? KeepAwakeFailure::busy : KeepAwakeFailure::expired;
        return reply;
    }
    const auto checked = checkRenewal();
    if (checked) {
        deadline_ = now_() + leaseLength;
        lastFailure_.reset();
        return status(id);
    }
    const KeepAwakeFailure failure = checked.error();
    keepAwakeLogger().error("Releasing closed-lid lease after failed renewal: {}",
                            base::pub(rawValue(failure)));
    // Resets or replaces `lastFailure_`, so the renewal's own failure is stored only afterwards.
    // An expiry is told in this reply alone and not stored.
    deactivate(id);
    if (failure == KeepAwakeFailure::expired) {
        KeepAwakeReply reply;
        reply.recoveryRequired = recoveryRequired_;
        reply.failure = KeepAwakeFailure::expired;
        return reply;
    }
    lastFailure_ = recoveryRequired_ ? KeepAwakeFailure::recovery : failure;
    return status(id);
}

KeepAwakeResult<> KeepAwakeSession::checkRenewal() {
    // The deadline itself is already too late: with a deadline of 100, 99.9 passes and 100 does
    // not.
    const auto expired = [this] { return !(now_() < deadline_); };
    if (expired()) return std::unexpected(KeepAwakeFailure::expired);
    // The property needs no child process; the tool is the fallback.
    const auto readSetting = [this]() -> KeepAwakeResult<bool> {
        if (const auto property = power_->readSleepDisabledProperty()) return *property;
        return power_->readSleepDisabled();
    };
    auto disabled = readSetting();
    if (!disabled) {
        // Reading the setting may run a tool and take time, so the deadline is tested again before
        // the retry.
        if (expired()) return std::unexpected(KeepAwakeFailure::expired);
        keepAwakeLogger().notice("Retrying an unreadable closed-lid power setting");
        disabled = readSetting();
        if (!disabled) return std::unexpected(disabled.error());
    }
    if (expired()) return std::unexpected(KeepAwakeFailure::expired);
    if (*disabled && power_->isAssertionHeld()) return {};
    keepAwakeLogger().error("Closed-lid power check failed (SleepDisabled: {})", base::pub(*disabled));
    return std::unexpected(KeepAwakeFailure::power);
}

void KeepAwakeSession::endpointClosed(const base::Uuid& id) {
    if (owner_ == id) deactivate(id);
}

void KeepAwakeSession::reconcile() {
    if (owner_) return;
    // Starts out as success, so a lock already held leads straight to the restore.
    KeepAwakeResult<> outcome;
    if (!ownsLock_) {
        outcome = journal_->lock();
        if (outcome) ownsLock_ = true;
    }
    if (outcome) outcome = restoreSleepSetting();
    if (outcome) {
        journal_->unlock();
        ownsLock_ = false;
        lastFailure_.reset();
        return;
    }
    lastFailure_ =
        outcome.error() == KeepAwakeFailure::busy ? KeepAwakeFailure::busy : KeepAwakeFailure::recovery;
    recoveryRequired_ = ownsLock_;
}

void KeepAwakeSession::expireLease() {
    if (owner_ && !(now_() < deadline_)) {
        keepAwakeLogger().notice("Closed-lid lease expired without a renewal; restoring sleep settings");
        owner_.reset();
        reconcile();
    } else if (recoveryRequired_) {
        reconcile();
    }
}

KeepAwakeResult<> KeepAwakeSession::restoreSleepSetting() {
    if (!record_) {
        auto stored = journal_->read();
        if (!stored) return std::unexpected(stored.error());
        record_ = *stored;
    }
    if (record_) {
        // A record of another version is neither applied nor removed; it stays cached, so later
        // attempts fail here too.
        if (record_->version != KeepAwakeRecoveryRecord::currentVersion) {
            return std::unexpected(KeepAwakeFailure::storage);
        }
        const bool original = record_->originalSleepDisabled;
        const auto current = power_->readSleepDisabled();
        if (!current) return std::unexpected(current.error());
        // When sleep was already disabled before the lease, both are true and nothing is written.
        if (*current != original) {
            if (auto set = power_->setSleepDisabled(original); !set) return set;
        }
        const auto after = power_->readSleepDisabled();
        if (!after) return std::unexpected(after.error());
        if (*after != original) return std::unexpected(KeepAwakeFailure::recovery);
    }
    if (auto released = power_->releaseAssertion(); !released)
        return std::unexpected(KeepAwakeFailure::power);
    // The journal goes last, so a failure in any step before it leaves the record for another
    // attempt.
    if (auto removed = journal_->remove(); !removed) return std::unexpected(KeepAwakeFailure::storage);
    record_.reset();
    recoveryRequired_ = false;
    lastFailure_.reset();
    return {};
}

}  // namespace sentrel
