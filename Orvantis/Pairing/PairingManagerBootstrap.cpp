// The pairing window's bootstrap session and the credentials it provisions: the session's QR
// payload, the pending credential of each phone that answers, and its expiry.

#include <algorithm>

#include "Base/Base64.hpp"
#include "Base/Crypto.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/Pairing/PairingQRCodePayloadV2.hpp"
#include "Orvantis/Pairing/PairingText.hpp"

namespace orvanta {

namespace {

// Length in bytes of both the session's bootstrap key and each phone's control key; activation
// refuses a bootstrap key of another size.
constexpr std::size_t controlKeyLength = 32;
// In seconds, counted from provisioning and independent of how long the session itself still has
// to run.
constexpr double provisionedLifetime = 60;
// In seconds, checked both when material is made and when it is activated: 600 passes, 601 is
// refused.
constexpr double maximumSessionLifetime = 600;
// Counted in bytes, not characters, so a name written in two-byte UTF-8 letters may have at most
// 127 of them. The alias has the same limit.
constexpr std::size_t maximumDeviceNameBytes = 255;

}  // namespace

// Reads only. A session past its deadline is reported as absent here but stays stored, so
// endBootstrapSession can still find it and clean up its candidate.
std::optional<PairingBootstrapSessionMaterial> PairingManager::activeBootstrapSessionMaterial() const {
    if (!storedActiveBootstrapSession_ || !activeBootstrapDeadline_) return std::nullopt;
    // The session is already over at the exact deadline.
    if (!(*activeBootstrapDeadline_ > timeSource_.uptime())) return std::nullopt;
    return storedActiveBootstrapSession_;
}

// Builds material without storing it; the session goes live only once the material is passed to
// activateBootstrapSession.
std::expected<PairingBootstrapSessionMaterial, PairingBootstrapError>
PairingManager::makeBootstrapSessionMaterial(PairingDate issuedAt, double lifetime) {
    // Written as a negated range so that a NaN lifetime fails too, along with zero and negative
    // ones.
    if (!isTrustSchemaReady.get() || !(lifetime > 0 && lifetime <= maximumSessionLifetime)) {
        return std::unexpected(PairingBootstrapError::invalidSession);
    }
    auto key = base::randomBytes(controlKeyLength);
    if (key.size() != controlKeyLength) return std::unexpected(PairingBootstrapError::invalidSession);
    return PairingBootstrapSessionMaterial{base::Uuid::random().lowerText(), std::move(key), issuedAt,
                                           issuedAt.adding(lifetime)};
}

// Only the live session can be shown. The argument is tied to it by session ID alone, while the
// key and dates are read from the argument, so pass the same material that was activated.
std::expected<std::string, PairingPayloadTextError> PairingManager::bootstrapQRCodePayloadText(
    const PairingBootstrapSessionMaterial& material, const std::vector<PairingEndpoint>& endpoints) {
    auto live = activeBootstrapSessionMaterial();
    if (!live || live->sessionID != material.sessionID) {
        return std::unexpected(PairingPayloadTextError::invalidSession);
    }
    if (endpoints.empty() || endpoints.size() > PairingQRCodePayloadV2::maximumEndpoints ||
        !std::ranges::all_of(endpoints, isAcceptablePairingEndpoint)) {
        return std::unexpected(PairingPayloadTextError::invalidSession);
    }
    auto name = computerName ? computerName() : std::nullopt;
    PairingQRCodePayloadV2 payload{
        .version = PairingQRCodePayloadV2::currentVersion,
        .macID = deviceUUID_,
        .macName = name && !name->empty() ? *name : std::string("Mac"),
        .sessionID = material.sessionID,
        .issuedAtMilliseconds = millisecondsSince1970(material.issuedAt),
        .expiresAtMilliseconds = millisecondsSince1970(material.expiresAt),
        .bootstrapKey = base::base64Encode(material.bootstrapPSK),
        .endpoints = endpoints,
    };
    if (!payload.isValid()) return std::unexpected(PairingPayloadTextError::invalidSession);
    auto text = payload.jsonData();
    if (!text) return std::unexpected(PairingPayloadTextError::encodingFailed);
    return std::move(*text);
}

// An ID other than the stored session's is ignored, so a late call for an earlier session cannot
// close its successor. The candidate's credential goes too if it is still provisioned; one in a
// later phase outlives the session.
void PairingManager::endBootstrapSession(std::string_view sessionID) {
    if (!storedActiveBootstrapSession_ || storedActiveBootstrapSession_->sessionID != sessionID) return;
    // Copied before the reset, because the session fields must already be empty when the removal
    // below runs the hook.
    auto device = activeBootstrapDeviceID_;
    auto transaction = activeBootstrapTransactionID_;
    storedActiveBootstrapSession_.reset();
    activeBootstrapDeadline_.reset();
    activeBootstrapTransactionID_.reset();
    activeBootstrapDeviceID_.reset();
    if (device && transaction) {
        auto found = pendingDeviceControlCredentials_.find(*device);
        if (found != pendingDeviceControlCredentials_.end() &&
            found->second.phase == PendingControlCredentialPhase::provisioned &&
            sameTransaction(found->second.transactionID, transaction)) {
            // Removing it writes and announces the new credential set, bootstrap identity gone included.
            removePendingControlCredential(*device);
            // The removal has already notified, so falling through would announce the same change
            // twice.
            return;
        }
    }
    // Without a credential to remove, the end of the session is still a change to announce.
    notifyCredentialSetChanged();
}

std::optional<PendingControlCredentialPhase> PairingManager::pendingCredentialPhase(
    std::string_view deviceID) const {
    auto found = pendingDeviceControlCredentials_.find(pendingKey(deviceID));
    if (found == pendingDeviceControlCredentials_.end()) return std::nullopt;
    return found->second.phase;
}

// A phone with no pending credential yields an empty phase, which compares unequal, so nothing
// happens. Credentials past the provisioned phase are kept.
void PairingManager::dropUnconfirmedCandidate(std::string_view deviceID) {
    if (pendingCredentialPhase(deviceID) == PendingControlCredentialPhase::provisioned) {
        removePendingControlCredential(deviceID);
    }
}

// Replaces whatever session is stored and starts with no candidate, so the first phone to be
// provisioned claims it. Pending credentials of an earlier session stay until their own expiry or
// removal. Unacceptable material is dropped silently and leaves the current session as it was.
void PairingManager::activateBootstrapSession(const PairingBootstrapSessionMaterial& material) {
    double lifetime =
        material.expiresAt.secondsSinceReferenceDate - material.issuedAt.secondsSinceReferenceDate;
    if (!isTrustSchemaReady.get() || material.bootstrapPSK.size() != controlKeyLength ||
        !base::normalizedDeviceIdentifier(material.sessionID) || !(material.issuedAt < material.expiresAt) ||
        !(lifetime > 0 && lifetime <= maximumSessionLifetime)) {
        return;
    }
    storedActiveBootstrapSession_ = material;
    // The full lifetime runs from activation on the uptime clock, not from issuedAt. Material
    // issued 10 seconds ago with a lifetime of 120 stays live for another 120 seconds here,
    // although its expiresAt is 110 seconds away.
    activeBootstrapDeadline_ = timeSource_.uptime() + lifetime;
    activeBootstrapTransactionID_.reset();
    activeBootstrapDeviceID_.reset();
    notifyCredentialSetChanged();
}

// Stops the timer even when no credential is found. The expiry task also ends up here and then
// cancels its own handle, which is harmless because it awaits nothing afterwards.
void PairingManager::removePendingControlCredential(std::string_view deviceID) {
    auto key = pendingKey(deviceID);
    if (auto task = pendingCredentialExpiryTasks_.find(key); task != pendingCredentialExpiryTasks_.end()) {
        task->second.cancel();
        pendingCredentialExpiryTasks_.erase(task);
    }
    auto found = pendingDeviceControlCredentials_.find(key);
    if (found == pendingDeviceControlCredentials_.end()) return;
    // Copied because the erase destroys the entry that owns the text, and the key store still
    // needs it.
    auto credentialID = found->second.credentialID;
    pendingDeviceControlCredentials_.erase(found);
    (void)deviceControlCredentialStore_->deleteKey(credentialID);
    persist();
    notifyCredentialSetChanged();
}

// The text is looked up as given, so it must be the exact map key. When the credential belongs to
// the stored session's candidate, the session is kept but freed for another phone, and the discard
// hook is told; otherwise this is a plain removal.
void PairingManager::discardPendingCandidate(std::string_view deviceID) {
    auto found = pendingDeviceControlCredentials_.find(std::string(deviceID));
    if (found == pendingDeviceControlCredentials_.end()) return;
    bool isCandidate = activeBootstrapDeviceID_ == deviceID &&
                       sameTransaction(activeBootstrapTransactionID_, found->second.transactionID) &&
                       storedActiveBootstrapSession_.has_value();
    if (!isCandidate) {
        removePendingControlCredential(deviceID);
        return;
    }
    // Taken before the removal, whose hook may end or replace the session.
    auto sessionID = storedActiveBootstrapSession_->sessionID;
    activeBootstrapTransactionID_.reset();
    activeBootstrapDeviceID_.reset();
    removePendingControlCredential(deviceID);
    if (onPairingBootstrapCandidateDiscarded) onPairingBootstrapCandidateDiscarded(sessionID);
}

// A device has one timer at a time: scheduling again cancels the earlier one, and the credential
// ID ties the new one to a particular credential.
void PairingManager::schedulePendingCredentialExpiry(std::string_view deviceID, std::string credentialID,
                                                     double delay) {
    auto key = pendingKey(deviceID);
    if (auto earlier = pendingCredentialExpiryTasks_.find(key);
        earlier != pendingCredentialExpiryTasks_.end()) {
        earlier->second.cancel();
    }
    pendingCredentialExpiryTasks_[key] = base::spawn(
        timeSource_.loop(), expirePendingCredential(lifetime_, this, key, std::move(credentialID), delay));
}

// Static, with its strings held by value, because the coroutine can outlive both the caller's
// arguments and the manager. The raw pointer may be used only while the lifetime token is alive.
base::Awaitable<void> PairingManager::expirePendingCredential(std::weak_ptr<Lifetime> lifetime,
                                                              PairingManager* manager, std::string key,
                                                              std::string credentialID, double delay) {
    if (lifetime.expired()) co_return;
    // Waits at least one second: a delay of 0 or -5 becomes 1.
    bool slept = co_await manager->timeSource_.sleep(std::max(1.0, delay));
    // The manager may have been destroyed during the sleep, so the token is checked again before
    // the pointer is used.
    if (!slept || lifetime.expired() || co_await base::isCancelled()) co_return;
    auto found = manager->pendingDeviceControlCredentials_.find(key);
    // A credential committed, removed or replaced meanwhile is not this task's to drop.
    if (found == manager->pendingDeviceControlCredentials_.end() ||
        found->second.credentialID != credentialID) {
        co_return;
    }
    manager->discardPendingCandidate(key);
}

// Gives the phone a new control key under the live session, or repeats the earlier answer when the
// same transaction asks again. The first success binds the session to that transaction and device.
std::expected<ProvisionedControlCredential, PairingBootstrapError> PairingManager::provisionControlCredential(
    std::string_view transactionID, std::string_view sessionID, std::string_view deviceID,
    std::string_view deviceName, const std::optional<std::string>& deviceAlias) {
    using Error = PairingBootstrapError;
    pruneExpiredPendingCredentials();
    auto transaction = base::normalizedDeviceIdentifier(transactionID);
    if (!transaction || !base::normalizedDeviceIdentifier(sessionID)) {
        return std::unexpected(Error::invalidProvisionedCredential);
    }
    auto live = activeBootstrapSessionMaterial();
    if (!live || !base::deviceIdentifiersMatch(live->sessionID, sessionID)) {
        return std::unexpected(Error::invalidProvisionedCredential);
    }
    auto device = base::normalizedDeviceIdentifier(deviceID);
    if (!device || isBlankPairingText(deviceName) || deviceName.size() > maximumDeviceNameBytes ||
        (deviceAlias && deviceAlias->size() > maximumDeviceNameBytes)) {
        return std::unexpected(Error::invalidProvisionedCredential);
    }
    // While the session is bound, another phone is refused, and so is the same phone with a new
    // transaction, until the candidate is dropped or the session changes.
    if (activeBootstrapTransactionID_ && activeBootstrapDeviceID_ &&
        (*activeBootstrapTransactionID_ != *transaction || *activeBootstrapDeviceID_ != *device)) {
        return std::unexpected(Error::invalidSession);
    }
    // A retry gets the same ID and key, and its expiry is not extended: asked again after 20
    // seconds, the credential still has 40 left.
    if (auto existing = pendingDeviceControlCredentials_.find(*device);
        existing != pendingDeviceControlCredentials_.end() &&
        sameTransaction(existing->second.transactionID, transaction)) {
        activeBootstrapTransactionID_ = transaction;
        activeBootstrapDeviceID_ = device;
        return ProvisionedControlCredential{existing->second.credentialID, existing->second.key};
    }
    auto key = base::randomBytes(controlKeyLength);
    auto credentialID = base::Uuid::random().lowerText();
    // Saved before any state changes, so a failed save leaves an earlier pending credential and
    // the session's binding intact.
    if (!deviceControlCredentialStore_->saveKey(key, credentialID)) {
        return std::unexpected(Error::invalidProvisionedCredential);
    }
    // Must come before the insertion, since it drops whatever is pending for this device,
    // including its timer and stored key.
    removePendingControlCredential(*device);
    activeBootstrapTransactionID_ = transaction;
    activeBootstrapDeviceID_ = device;
    pendingDeviceControlCredentials_[*device] = PendingDeviceControlCredential{
        .credentialID = credentialID,
        .key = key,
        .deviceName = std::string(deviceName),
        .deviceAlias = deviceAlias,
        .expiresAt = now().adding(provisionedLifetime),
        .phase = PendingControlCredentialPhase::provisioned,
        .transactionID = transaction,
        .bootstrapResponseWritten = false,
        .bootstrapResponsesInFlight = {},
    };
    schedulePendingCredentialExpiry(*device, credentialID, provisionedLifetime);
    persist();
    notifyCredentialSetChanged();
    // Answered from the locals, because the hook may already have altered the map.
    return ProvisionedControlCredential{credentialID, key};
}

// Both the credential ID and the transaction must match, so an attempt made for a since replaced
// credential finds nothing. The pointer leads into the map and dies with the entry.
PairingManager::PendingDeviceControlCredential* PairingManager::pendingCredentialForAttempt(
    std::string_view canonicalDeviceID, const PairingBootstrapResponseAttempt& attempt) {
    auto found = pendingDeviceControlCredentials_.find(std::string(canonicalDeviceID));
    if (found == pendingDeviceControlCredentials_.end()) return nullptr;
    auto& pending = found->second;
    if (pending.credentialID != attempt.credentialID ||
        !sameTransaction(pending.transactionID, attempt.transactionID)) {
        return nullptr;
    }
    return &pending;
}

// Registers a response as in flight, which keeps a failure of another attempt from dropping the
// credential. It needs a session within its deadline and bound to this very device and
// transaction.
bool PairingManager::beginBootstrapResponseAttempt(const PairingBootstrapResponseAttempt& attempt) {
    auto device = base::normalizedDeviceIdentifier(attempt.deviceID);
    if (!device) return false;
    auto live = activeBootstrapSessionMaterial();
    if (!live || !base::deviceIdentifiersMatch(live->sessionID, attempt.sessionID)) return false;
    auto* pending = pendingCredentialForAttempt(*device, attempt);
    if (!pending) return false;
    if (activeBootstrapDeviceID_ != *device ||
        !sameTransaction(activeBootstrapTransactionID_, pending->transactionID)) {
        return false;
    }
    pending->bootstrapResponsesInFlight.insert(attempt.id);
    return true;
}

// True only for the first delivered response, and only while its session and candidate are still
// the stored ones. The deadline is not checked, so a response begun in time may finish after it.
bool PairingManager::finishBootstrapResponseAttempt(const PairingBootstrapResponseAttempt& attempt,
                                                    bool delivered) {
    auto device = base::normalizedDeviceIdentifier(attempt.deviceID);
    if (!device) return false;
    auto* found = pendingCredentialForAttempt(*device, attempt);
    if (!found) return false;
    auto& pending = *found;
    // Each attempt counts once: finishing it again, or one that was never begun, changes nothing.
    if (pending.bootstrapResponsesInFlight.erase(attempt.id) == 0) return false;
    bool current = storedActiveBootstrapSession_ &&
                   storedActiveBootstrapSession_->sessionID == attempt.sessionID &&
                   activeBootstrapDeviceID_ == *device &&
                   sameTransaction(activeBootstrapTransactionID_, pending.transactionID);
    if (delivered) {
        bool first = !pending.bootstrapResponseWritten;
        pending.bootstrapResponseWritten = true;
        return first && current;
    }
    // A failure drops the credential only when no response got through and none is still under
    // way. With A and B in flight, A failing keeps it; B failing next drops it, whereas B being
    // delivered keeps it.
    if (pending.phase == PendingControlCredentialPhase::provisioned && !pending.bootstrapResponseWritten &&
        pending.bootstrapResponsesInFlight.empty()) {
        if (current) {
            // Unbinding first lets the session accept another phone, and the hook run by the
            // removal already sees it free.
            activeBootstrapTransactionID_.reset();
            activeBootstrapDeviceID_.reset();
        }
        // This destroys the entry that pending refers to, so pending must not be used after it.
        removePendingControlCredential(*device);
    }
    return false;
}
}  // namespace orvanta
