#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Base/Uuid.hpp"
#include "Sentrel/KeepAwakeJournalStoring.hpp"
#include "Sentrel/KeepAwakePowerControlling.hpp"
#include "Sentrel/KeepAwakeReply.hpp"

namespace sentrel {

// Lends closed-lid protection to one connection at a time under a lease that the connection must
// keep renewing. The setting as it was is journalled before anything changes, and whenever the
// lease ends (release, failed renewal, expiry, a closed connection, exit) it is put back, read
// back, the assertion dropped and the journal removed. A restore that fails stays pending and is
// retried; a journal left by an earlier process is restored first. Confined to the main thread.
class KeepAwakeSession {
public:
    static constexpr double leaseLength = 15.0;

    KeepAwakeSession(std::shared_ptr<KeepAwakePowerControlling> power,
                     std::shared_ptr<KeepAwakeJournalStoring> journal, std::function<double()> now);

    KeepAwakeReply activate(const base::Uuid& id);
    KeepAwakeReply deactivate(const base::Uuid& id);
    KeepAwakeReply renew(const base::Uuid& id);
    KeepAwakeReply status(const base::Uuid& id) const;
    void endpointClosed(const base::Uuid& id);
    // Restores when nobody holds a lease.
    void reconcile();
    // The once-a-second tick: ends an expired lease, retries a pending restore.
    void expireLease();
    // For an orderly exit: whatever connection held the lease no longer does.
    void dropOwner() { owner_.reset(); }

    const std::optional<base::Uuid>& owner() const { return owner_; }
    const std::optional<KeepAwakeFailure>& lastFailure() const { return lastFailure_; }
    bool recoveryRequired() const { return recoveryRequired_; }
    bool ownsLock() const { return ownsLock_; }
    double deadline() const { return deadline_; }

private:
    static KeepAwakeReply busyReply();
    KeepAwakeResult<> takeLease(const base::Uuid& id);
    KeepAwakeResult<> checkRenewal();
    KeepAwakeResult<> restoreSleepSetting();

    std::shared_ptr<KeepAwakePowerControlling> power_;
    std::shared_ptr<KeepAwakeJournalStoring> journal_;
    std::function<double()> now_;
    bool ownsLock_ = false;
    std::optional<base::Uuid> owner_;
    double deadline_ = 0;
    std::optional<KeepAwakeRecoveryRecord> record_;
    bool recoveryRequired_ = false;
    std::optional<KeepAwakeFailure> lastFailure_;
};

}  // namespace sentrel
