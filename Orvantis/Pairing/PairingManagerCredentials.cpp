// What the secure control server asks of the trust store: a command's signature, the TLS
// identities and keys of each phone, and the credential transactions that replace them.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Base/AsciiText.hpp"
#include "Base/Base64.hpp"
#include "Base/Crypto.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pairing/CommandSignatureTexts.hpp"
#include "Orvantis/Pairing/PairingCredentialAbortAuthorizationState.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"

namespace orvanta {

namespace {

constexpr double preparedLifetime = 604'800;  // seven days
constexpr std::string_view bootstrapIdentityPrefix = "quillon-bootstrap:";
constexpr std::string_view controlIdentityPrefix = "device:";
constexpr std::string_view commandProtocolVersion = "2.0";
constexpr std::size_t maximumMessageIDBytes = 128;

}  // namespace

// MARK: Commands

bool PairingManager::verifyCommandSignature(const CommandMessage& command,
                                            std::string_view connectionDeviceID,
                                            bool requiresBoundSignature) {
    // The device comes from commandDevice, which is given both the connection's identifier and the
    // one in the command; when it yields none, the command is rejected before any key is read.
    auto device = commandDevice(connectionDeviceID, command.deviceId);
    if (!device || command.protocolVersion != commandProtocolVersion) return false;
    if (!command.messageId || command.messageId->empty() ||
        command.messageId->size() > maximumMessageIDBytes) {
        return false;
    }
    // Both texts need the timestamp as a signed 64-bit count of seconds or as its exact bits.
    if (!std::isfinite(command.timestamp) || command.timestamp < -twoToThe63 ||
        command.timestamp >= twoToThe63) {
        // The upper bound is exclusive because 2^63 itself does not fit a signed 64-bit integer
        // while -2^63 does. Converting a double outside that range would be undefined behaviour,
        // and a NaN would pass both comparisons, hence the finite test first.
        return false;
    }
    // The key is found through the device's committed credential alone, so a phone whose
    // credential is still pending cannot get a command accepted here.
    const std::string* credentialID = committedCredentialIDFor(*device);
    if (!credentialID) return false;
    auto key = deviceControlCredentialStore_->loadSigningKey(*credentialID);
    if (!key || (*key)->keySize() < minimumKeyLength) return false;
    // A bound signature, once present, decides alone: if it fails there is no second try with the
    // plain one. The plain signature counts only when the command carries no bound one and the
    // caller does not require it.
    if (command.boundSignature) {
        return (*key)->verifyBase64(*command.boundSignature, CommandSignatureTexts::bound(command));
    }
    if (requiresBoundSignature) return false;
    return (*key)->verifyBase64(command.signature, CommandSignatureTexts::plain(command));
}

// MARK: Server-side credentials

const std::string* PairingManager::committedCredentialIDFor(const base::Uuid& device) const {
    // The result points into the index, so use it at once and do not keep it across a change of
    // the index, such as a commit.
    auto found = committedCredentialIndex_.find(device);
    return found == committedCredentialIndex_.end() ? nullptr : &found->second;
}

// Unlike committedCredentialIDFor, this returns a copy. applyCredentialTransaction relies on that,
// because it passes the old identifier to a commit that reindexes the devices.
std::optional<std::string> PairingManager::committedCredentialID(std::string_view canonicalDeviceID) const {
    auto device = deviceUuid(canonicalDeviceID);
    const std::string* credentialID = device ? committedCredentialIDFor(*device) : nullptr;
    if (!credentialID) return std::nullopt;
    return *credentialID;
}

std::optional<base::Bytes> PairingManager::committedKey(const base::Uuid& device) const {
    const std::string* credentialID = committedCredentialIDFor(device);
    if (!credentialID) return std::nullopt;
    auto key = deviceControlCredentialStore_->loadKey(*credentialID);
    // A key shorter than the minimum is treated like a missing one, so callers need no length
    // check of their own.
    if (!key || key->size() < minimumKeyLength) return std::nullopt;
    return std::move(*key);
}

std::optional<base::Bytes> PairingManager::controlPSK(std::string_view deviceID) const {
    auto device = deviceUuid(deviceID);
    // A committed credential is not enough: the phone must also be in the paired index. Without
    // this test, a leftover credential entry would still yield a key for a phone that is no longer
    // paired.
    if (!device || !pairedDeviceIndex_.contains(*device)) return std::nullopt;
    return committedKey(*device);
}

// Expired candidates are pruned first so that a lapsed key cannot make the answer true. The
// committed key is tried next, and a pending one counts only if it has the minimum length.
bool PairingManager::hasUsableControlKey(std::string_view deviceID) {
    pruneExpiredPendingCredentials();
    auto canonical = base::normalizedDeviceIdentifier(deviceID);
    if (!canonical) return false;
    if (controlPSK(*canonical)) return true;
    auto pending = pendingDeviceControlCredentials_.find(*canonical);
    return pending != pendingDeviceControlCredentials_.end() &&
           pending->second.key.size() >= minimumKeyLength;
}

void PairingManager::pruneExpiredPendingCredentials() {
    auto current = now();
    // The lapsed keys are copied out first, because removing entries while ranging over the map
    // would invalidate the iteration. An entry whose expiry equals the current time already counts
    // as lapsed.
    std::vector<std::string> lapsed;
    for (const auto& [key, pending] : pendingDeviceControlCredentials_) {
        if (pending.expiresAt <= current) lapsed.push_back(key);
    }
    for (const auto& key : lapsed) {
        // Each key is looked up again, since the hook called for an earlier one may have changed
        // the map in the meantime.
        auto found = pendingDeviceControlCredentials_.find(key);
        if (found == pendingDeviceControlCredentials_.end()) continue;
        std::optional<std::string> discardedSessionID;
        // The active bootstrap is cleared only when both its device and its transaction match the
        // lapsed candidate, so a newer bootstrap of the same phone survives. The session
        // identifier is copied before the removal, and the hook runs after it, when the candidate
        // is already gone.
        if (activeBootstrapDeviceID_ == key &&
            sameTransaction(activeBootstrapTransactionID_, found->second.transactionID) &&
            storedActiveBootstrapSession_) {
            discardedSessionID = storedActiveBootstrapSession_->sessionID;
            activeBootstrapTransactionID_.reset();
            activeBootstrapDeviceID_.reset();
        }
        removePendingControlCredential(key);
        if (discardedSessionID && onPairingBootstrapCandidateDiscarded) {
            onPairingBootstrapCandidateDiscarded(*discardedSessionID);
        }
    }
}

std::vector<ControlTLSCredential> PairingManager::secureControlTLSIdentities() {
    // Pruning comes first so that the list offers no lapsed credential. It may also clear the
    // active bootstrap, so the live session must be read after it.
    pruneExpiredPendingCredentials();
    std::vector<ControlTLSCredential> identities;
    if (auto live = activeBootstrapSessionMaterial()) {
        identities.push_back({std::string(bootstrapIdentityPrefix) + base::asciiLowercased(live->sessionID),
                              live->bootstrapPSK});
    }
    std::unordered_set<std::string> emitted;
    for (const auto& [deviceKey, credentialID] : deviceControlCredentialIDs_) {
        auto canonical = base::normalizedDeviceIdentifier(deviceKey);
        if (!canonical || !isPairedCanonical(*canonical)) continue;
        // Each credential identifier is listed once even if several device keys map to it. The
        // pairing test stands before this line so that an entry of an unpaired device does not use
        // up the identifier for a paired one.
        if (!emitted.insert(credentialID).second) continue;
        auto key = deviceControlCredentialStore_->loadKey(credentialID);
        if (!key || key->size() < minimumKeyLength) continue;
        identities.push_back(
            {std::string(controlIdentityPrefix) + base::asciiLowercased(credentialID), std::move(*key)});
    }
    // Pending keys are listed beside the committed ones, so during a replacement a phone can
    // connect with either. It has to be able to use the new key, since prepare and finalize are
    // accepted only over a connection that proved it.
    for (const auto& [deviceID, pending] : pendingDeviceControlCredentials_) {
        identities.push_back(
            {std::string(controlIdentityPrefix) + base::asciiLowercased(pending.credentialID), pending.key});
    }
    return identities;
}

std::vector<base::Bytes> PairingManager::candidateControlKeys(std::string_view deviceID) {
    pruneExpiredPendingCredentials();
    std::vector<base::Bytes> keys;
    auto canonical = base::normalizedDeviceIdentifier(deviceID);
    if (!canonical) return keys;
    // The pending key goes first. The committed key is added only if it differs, so the result
    // holds zero, one or two distinct keys.
    if (auto pending = pendingDeviceControlCredentials_.find(*canonical);
        pending != pendingDeviceControlCredentials_.end()) {
        keys.push_back(pending->second.key);
    }
    if (auto committed = controlPSK(*canonical);
        committed && std::ranges::find(keys, *committed) == keys.end()) {
        keys.push_back(std::move(*committed));
    }
    return keys;
}

std::optional<std::string> PairingManager::pendingCredentialID(std::string_view deviceID,
                                                               std::span<const std::uint8_t> key) {
    // After pruning, a lapsed credential gives none even when the key matches. The comparison
    // takes constant time so that its duration tells nothing about how many bytes agreed.
    pruneExpiredPendingCredentials();
    auto canonical = base::normalizedDeviceIdentifier(deviceID);
    if (!canonical) return std::nullopt;
    auto pending = pendingDeviceControlCredentials_.find(*canonical);
    if (pending == pendingDeviceControlCredentials_.end() ||
        !base::constantTimeEqual(pending->second.key, key)) {
        return std::nullopt;
    }
    return pending->second.credentialID;
}

// Works in three steps: normalize the identifiers, find out which credential the connection's key
// belongs to, then let a decision function choose the effect. Aborts have their own authorization
// and return early; prepare and finalize are judged by the state derived from the current and the
// pending credential. A refusal comes back as an outcome with an error code.
PairingCredentialTransactionOutcome PairingManager::applyCredentialTransaction(
    const PairingCredentialTransactionRequest& request,
    std::optional<std::span<const std::uint8_t>> connectionKey) {
    using Outcome = PairingCredentialTransactionOutcome;
    using Action = PairingCredentialTransactionAction;
    using State = PairingCredentialTransactionState;
    const auto refuse = [](std::string_view code) {
        return Outcome{.ok = false, .errorCode = std::string(code)};
    };

    pruneExpiredPendingCredentials();
    const auto device = base::normalizedDeviceIdentifier(request.deviceID);
    const auto credential = base::normalizedDeviceIdentifier(request.credentialID);
    // The transaction identifier only has to parse as a UUID; the text itself is kept and compared
    // as sent, whereas device and credential are used in normalized form.
    if (!device || !credential || !base::Uuid::parse(request.transactionID)) {
        return refuse("PAIRING_TRANSACTION_INVALID");
    }

    // Only the key the connection proved may move a credential, so every "authenticated with"
    // below compares that key, in constant time.
    const auto ownsKey = [&](std::span<const std::uint8_t> key) {
        // Without a connection key this is false for every credential, so such a request can
        // neither match a candidate nor count as authenticated with the current one.
        return connectionKey && base::constantTimeEqual(key, *connectionKey);
    };
    const auto storedCurrent = committedCredentialID(*device);
    const auto current = storedCurrent ? base::normalizedDeviceIdentifier(*storedCurrent) : std::nullopt;
    const auto committedKey = controlPSK(*device);
    const bool withCurrent = committedKey && ownsKey(*committedKey);
    auto pending = pendingDeviceControlCredentials_.find(*device);
    PendingDeviceControlCredential* candidate =
        pending == pendingDeviceControlCredentials_.end() ? nullptr : &pending->second;

    // An abort is judged on both credentials, because the connection may have proved the current
    // key or the candidate's. Only abortCandidate changes anything; acknowledge reports success
    // and leaves the stored state alone.
    if (request.action == Action::abort) {
        PairingCredentialAbortAuthorizationState authorization{
            .currentCredentialID = current,
            .authenticatedWithCurrentCredential = withCurrent,
            .pendingCandidate = std::nullopt,
        };
        if (candidate) {
            authorization.pendingCandidate = PairingCredentialAbortCandidateState{
                candidate->credentialID, candidate->transactionID, ownsKey(candidate->key)};
        }
        switch (authorization.decision(*credential, request.transactionID)) {
            case PairingCredentialAbortDecision::abortCandidate:
                discardPendingCandidate(*device);
                return Outcome{.ok = true, .errorCode = std::nullopt, .finalized = false, .aborted = true};
            case PairingCredentialAbortDecision::acknowledge:
                return Outcome{.ok = true, .errorCode = std::nullopt, .finalized = false, .aborted = true};
            case PairingCredentialAbortDecision::alreadyFinalized:
                return refuse("PAIRING_TRANSACTION_ALREADY_FINALIZED");
            case PairingCredentialAbortDecision::conflict: return refuse("PAIRING_TRANSACTION_CONFLICT");
            case PairingCredentialAbortDecision::notAuthorized:
                return refuse("PAIRING_ROLLBACK_NOT_AUTHORIZED");
        }
        return refuse("PAIRING_TRANSACTION_INVALID");
    }

    // Both the identifier and the key must fit. A phone connected with its old key that names the
    // new credential gets no match, so it cannot prepare or finalize a key it has not shown it
    // holds.
    PendingDeviceControlCredential* match =
        candidate && candidate->credentialID == *credential && ownsKey(candidate->key) ? candidate : nullptr;
    State state = State::none();
    // The finalized state is tested first and needs no candidate. If the answer to a finalize is
    // lost and the phone repeats it with the now committed key, the pending entry is gone, yet the
    // request is still recognized as done.
    if (current == *credential && withCurrent) {
        state = State::finalized();
    } else if (match) {
        state = match->phase == PendingControlCredentialPhase::provisioned
                    ? State::provisioned()
                    : State::prepared(match->transactionID.value_or(""));
    }

    switch (decision(request.action, request.transactionID, state)) {
        case PairingCredentialTransactionDecision::notPrepared:
            return refuse(state.kind == State::Kind::none ? "PAIRING_CREDENTIAL_NOT_PENDING"
                                                          : "PAIRING_TRANSACTION_NOT_PREPARED");
        case PairingCredentialTransactionDecision::conflict: return refuse("PAIRING_TRANSACTION_CONFLICT");
        case PairingCredentialTransactionDecision::alreadyFinalized:
            // Nothing is changed here. The flag repeats the finalized result only for a finalize;
            // another action gets plain success.
            return Outcome{
                .ok = true, .errorCode = std::nullopt, .finalized = request.action == Action::finalize};
        case PairingCredentialTransactionDecision::abort: return refuse("PAIRING_TRANSACTION_INVALID");
        case PairingCredentialTransactionDecision::applyPrepare:
            if (!match) return refuse("PAIRING_CREDENTIAL_NOT_PENDING");
            // The phone's own transaction text replaces the bootstrap's, so a finalize must repeat
            // it exactly.
            match->phase = PendingControlCredentialPhase::prepared;
            match->transactionID = request.transactionID;
            // Preparing restarts the clock, whatever was left of the earlier lifetime: prepared at
            // second 1,000, the candidate lapses at 605,800. The timer set next uses the same
            // lifetime, so the two must change together.
            match->expiresAt = now().adding(preparedLifetime);
            schedulePendingCredentialExpiry(*device, match->credentialID, preparedLifetime);
            persist();
            return Outcome{.ok = true, .errorCode = std::nullopt};
        case PairingCredentialTransactionDecision::applyFinalize:
            if (!match) return refuse("PAIRING_CREDENTIAL_NOT_PENDING");
            // The commit takes the pending entry out of the map and destroys it, so match and
            // candidate dangle afterwards and must not be read again.
            commitPendingCredential(*device, *credential, storedCurrent);
            return Outcome{.ok = true, .errorCode = std::nullopt, .finalized = true};
    }
    return refuse("PAIRING_TRANSACTION_INVALID");
}

// Requires a pending entry for the device, which the caller ensures through its match; reading an
// empty extracted node would be undefined.
void PairingManager::commitPendingCredential(const std::string& device, const std::string& credential,
                                             const std::optional<std::string>& previousCredentialID) {
    // Every key that normalizes to this device is erased, not just the canonical spelling, so that
    // exactly one entry per phone remains after the assignment.
    std::erase_if(deviceControlCredentialIDs_,
                  [&](const auto& entry) { return base::normalizedDeviceIdentifier(entry.first) == device; });
    deviceControlCredentialIDs_[device] = credential;
    reindexDevices();
    // The expiry timer is stopped because the credential is no longer pending and must not lapse
    // after its commit.
    if (auto task = pendingCredentialExpiryTasks_.find(pendingKey(device));
        task != pendingCredentialExpiryTasks_.end()) {
        task->second.cancel();
        pendingCredentialExpiryTasks_.erase(task);
    }
    // Extracting removes the entry from the map but keeps its node alive, so the name and alias
    // can still be read for the device record.
    auto pending = pendingDeviceControlCredentials_.extract(device);
    recordPairedDevice(PairedDevice{
        .id = base::Uuid::random(),
        .deviceId = device,
        .deviceName = pending.mapped().deviceName,
        .deviceAlias = pending.mapped().deviceAlias,
        .pairingDate = now(),
    });
    // The old key is deleted only if its identifier differs; otherwise this would delete the key
    // just committed. A failed deletion is ignored and does not undo the commit.
    if (previousCredentialID && base::normalizedDeviceIdentifier(*previousCredentialID) != credential) {
        (void)deviceControlCredentialStore_->deleteKey(*previousCredentialID);
    }
    // Saving comes after all changes in memory, and the hooks come last, so listeners see the
    // finished commit.
    persist();
    notifyCredentialSetChanged();
    if (onPairingCredentialTransactionFinalized) onPairingCredentialTransactionFinalized(device);
}
}  // namespace orvanta
