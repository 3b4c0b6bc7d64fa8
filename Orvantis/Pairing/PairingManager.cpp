#include "Orvantis/Pairing/PairingManager.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "Base/AsciiText.hpp"
#include "Base/Base64.hpp"
#include "Base/Crypto.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Base/Log.hpp"
#include "Orvantis/Pairing/CommandSignatureTexts.hpp"
#include "Orvantis/Pairing/DroppedPairingTrustReport.hpp"
#include "Orvantis/Pairing/PairingCredentialAbortAuthorizationState.hpp"
#include "Orvantis/Pairing/PairingQRCodePayloadV2.hpp"
#include "Orvantis/Pairing/PairingText.hpp"

namespace orvanta {

namespace {

constexpr std::size_t minimumKeyLength = 32;
constexpr std::size_t controlKeyLength = 32;
constexpr double provisionedLifetime = 60;
constexpr double preparedLifetime = 604'800;  // seven days
constexpr double maximumSessionLifetime = 600;
constexpr std::size_t maximumDeviceNameBytes = 255;
constexpr std::string_view bootstrapIdentityPrefix = "quillon-bootstrap:";
constexpr std::string_view controlIdentityPrefix = "device:";
constexpr std::string_view commandProtocolVersion = "2.0";
constexpr std::size_t maximumMessageIDBytes = 128;
constexpr double twoToThe63 = 9223372036854775808.0;

// Operations that key pending credentials by a caller's text use its canonical form when it has one.
std::string pendingKey(std::string_view deviceID) {
    return base::normalizedDeviceIdentifier(deviceID).value_or(std::string(deviceID));
}

// The identifier a text normalises to, as a value: texts match exactly when these are equal.
std::optional<base::Uuid> deviceUuid(std::string_view text) {
    if (text.size() > 36) return std::nullopt;
    return base::Uuid::parse(text);
}

bool sameTransaction(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && base::deviceIdentifiersMatch(*a, *b);
}

std::optional<std::string> systemHostName() {
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    return std::string(buffer.data());
}

const base::Logger& logger() {
    static const base::Logger instance("org.velmark.orvanta", "PairingTrust");
    return instance;
}

std::int64_t millisecondsSince1970(PairingDate date) {
    double milliseconds = std::trunc(date.secondsSince1970() * 1000);
    if (!(milliseconds >= -twoToThe63 && milliseconds < twoToThe63)) return 0;  // fails validation later
    return static_cast<std::int64_t>(milliseconds);
}

}  // namespace

PairingManager::PairingManager(std::shared_ptr<platform::UserDefaults> defaults,
                               std::shared_ptr<DeviceControlCredentialStoring> credentialStore,
                               LegacyTransportIdentity legacyTransportIdentity,
                               base::ControlTimeSource& timeSource, const platform::Environment& environment)
    : defaults_(std::move(defaults)),
      timeSource_(timeSource),
      deviceControlCredentialStore_(std::move(credentialStore)),
      legacyTransportIdentity_(std::move(legacyTransportIdentity)) {
    computerName = systemHostName;
    userDefaultsKey_ = std::string(baseDefaultsKey);
    if (auto instance = platform::orvantaInstance(environment)) userDefaultsKey_ += ".instance" + *instance;
    trustSchemaKey_ = userDefaultsKey_ + ".TrustSchemaVersion";
    trustEpochKey_ = userDefaultsKey_ + ".TrustSchemaEpoch";
    trustCleanupPendingKey_ = userDefaultsKey_ + ".TrustCleanupPending";

    deviceUUID_ =
        storedPairingMacID(defaults_->data(userDefaultsKey_)).value_or(base::Uuid::random().lowerText());

    if (storedTrust(*defaults_) == StoredTrust::current) {
        loadStoredPairingData();
        isTrustSchemaReady = true;
    } else {
        if (storedTrust(*defaults_) == StoredTrust::older) {
            DroppedPairingTrustReport::describe(
                *defaults_, {userDefaultsKey_, trustSchemaKey_, trustEpochKey_, trustCleanupPendingKey_},
                *deviceControlCredentialStore_)
                .log();
        }
        ensureTrustSchemaReady();
    }
}

PairingManager::~PairingManager() {
    for (auto& [key, task] : pendingCredentialExpiryTasks_) task.cancel();
}

PairingDate PairingManager::now() const {
    return PairingDate::fromSecondsSince1970(timeSource_.wallTime());
}

void PairingManager::notifyCredentialSetChanged() const {
    if (onControlCredentialSetChanged) onControlCredentialSetChanged();
}

bool PairingManager::hasPendingCredentialExpiryTask(std::string_view deviceID) const {
    auto found = pendingCredentialExpiryTasks_.find(std::string(deviceID));
    return found != pendingCredentialExpiryTasks_.end() && found->second.isRunning();
}

// MARK: Loading

void PairingManager::loadStoredPairingData() {
    auto bytes = defaults_->data(userDefaultsKey_);
    std::optional<PairingDataV2> data;
    if (bytes) data = PairingDataV2::decode(*bytes);
    std::optional<std::string> macID;
    if (data && data->schemaVersion == PairingDataV2::currentSchemaVersion) {
        macID = base::normalizedDeviceIdentifier(data->macID);
    }
    if (!macID) {
        // Unreadable trust data is not an error: start empty and leave the bytes until the next write.
        if (bytes) {
            logger().notice("the stored pairing document cannot be read ({}); starting with no paired phones",
                            base::pub(!data ? std::string("it does not decode")
                                            : "schema version " + std::to_string(data->schemaVersion) +
                                                  ", or no usable Mac identifier"));
        }
        pairedDevices.set(std::vector<PairedDevice>{});
        deviceControlCredentialIDs_.clear();
        reindexDevices();
        pendingDeviceControlCredentials_.clear();
        isPaired = false;
        persist();
        return;
    }
    deviceUUID_ = *macID;
    std::vector<PairedDevice> devices;
    for (const auto& device : data->pairedDevices) {
        if (base::normalizedDeviceIdentifier(device.deviceId)) devices.push_back(device);
    }
    if (const auto dropped = data->pairedDevices.size() - devices.size(); dropped > 0)
        logger().notice("dropped {} stored paired phones whose device identifier is not a UUID", dropped);
    pairedDevices = std::move(devices);
    deviceControlCredentialIDs_ = data->credentialIDsByDeviceID;
    reindexDevices();
    restorePendingCredentials(data->pendingCredentials);
    auditPairingTrust();
    removeOrphanedKeys();
}

void PairingManager::restorePendingCredentials(
    const std::vector<PendingDeviceControlCredentialMetadata>& stored) {
    auto current = now();
    for (const auto& entry : stored) {
        auto deviceID = base::normalizedDeviceIdentifier(entry.deviceID);
        auto credentialID = base::normalizedDeviceIdentifier(entry.credentialID);
        if (!deviceID || !credentialID || !(entry.expiresAt > current)) continue;
        auto key = deviceControlCredentialStore_->loadKey(*credentialID);
        if (!key) continue;
        pendingDeviceControlCredentials_[*deviceID] = PendingDeviceControlCredential{
            .credentialID = *credentialID,
            .key = std::move(*key),
            .deviceName = entry.deviceName,
            .deviceAlias = entry.deviceAlias,
            .expiresAt = entry.expiresAt,
            .phase = entry.phase,
            .transactionID = entry.transactionID,
            .bootstrapResponseWritten = true,
            .bootstrapResponsesInFlight = {},
        };
        schedulePendingCredentialExpiry(
            *deviceID, *credentialID,
            entry.expiresAt.secondsSinceReferenceDate - current.secondsSinceReferenceDate);
    }
}

void PairingManager::auditPairingTrust() {
    bool usable = false;
    for (const auto& device : pairedDevices.get()) {
        auto canonical = base::normalizedDeviceIdentifier(device.deviceId);
        if (!canonical) continue;
        auto credentialID = committedCredentialID(*canonical);
        if (!credentialID) continue;
        auto key = deviceControlCredentialStore_->loadKey(*credentialID);
        if (key && key->size() >= minimumKeyLength) usable = true;
    }
    isPaired = usable;
}

// A pairing interrupted by a crash can leave its key behind with nothing referring to it. Only a
// document that loaded knows every key in use, so only then are the others removed.
void PairingManager::removeOrphanedKeys() {
    auto stored = deviceControlCredentialStore_->storedCredentialIDs();
    if (!stored) {
        logger().error("cannot list the stored control keys; left-over keys stay");
        return;
    }
    std::unordered_set<std::string> inUse;
    for (const auto& [deviceID, credentialID] : deviceControlCredentialIDs_) {
        inUse.insert(base::normalizedDeviceIdentifier(credentialID).value_or(credentialID));
    }
    for (const auto& [deviceID, pending] : pendingDeviceControlCredentials_)
        inUse.insert(pending.credentialID);
    for (const auto& credentialID : *stored) {
        if (inUse.contains(credentialID)) continue;
        if (deviceControlCredentialStore_->deleteKey(credentialID)) {
            logger().notice("removed a control key that no pairing refers to");
        } else {
            logger().error("cannot remove a control key that no pairing refers to");
        }
    }
}

// MARK: Writing

void PairingManager::persist(platform::UserDefaults* store) {
    auto& target = store ? *store : *defaults_;
    if (!isTrustSchemaReady.get() && !target.boolean(trustCleanupPendingKey_)) return;
    PairingDataV2 data;
    data.macID = deviceUUID_;
    data.pairedDevices = pairedDevices.get();
    data.credentialIDsByDeviceID = deviceControlCredentialIDs_;
    for (const auto& [deviceID, pending] : pendingDeviceControlCredentials_) {
        data.pendingCredentials.push_back(PendingDeviceControlCredentialMetadata{
            .deviceID = deviceID,
            .credentialID = pending.credentialID,
            .deviceName = pending.deviceName,
            .deviceAlias = pending.deviceAlias,
            .expiresAt = pending.expiresAt,
            .phase = pending.phase,
            .transactionID = pending.transactionID,
        });
    }
    if (auto bytes = data.encode()) target.setData(userDefaultsKey_, *bytes);
}

// MARK: Paired devices

bool PairingManager::recordPairedDevice(const PairedDevice& device) {
    auto devices = pairedDevices.get();
    auto canonical = base::normalizedDeviceIdentifier(device.deviceId);
    auto matches = [&](const PairedDevice& stored) {
        return canonical && base::normalizedDeviceIdentifier(stored.deviceId) == canonical;
    };
    auto first = std::ranges::find_if(devices, matches);
    bool replaced = first != devices.end();
    if (!replaced) {
        devices.push_back(device);
    } else {
        PairedDevice merged = *first;
        if (!device.deviceName.empty()) merged.deviceName = device.deviceName;
        if (device.deviceAlias && !device.deviceAlias->empty()) merged.deviceAlias = device.deviceAlias;
        auto index = first - devices.begin();
        std::erase_if(devices, matches);
        devices.insert(devices.begin() + index, std::move(merged));
    }
    bool listed = !devices.empty();
    pairedDevices = std::move(devices);
    reindexDevices();
    isPaired = listed;
    persist();
    return replaced;
}

void PairingManager::removePairedDevice(std::string_view deviceID) {
    auto canonical = base::normalizedDeviceIdentifier(deviceID);
    if (canonical) {
        auto devices = pairedDevices.get();
        std::erase_if(devices, [&](const PairedDevice& stored) {
            return base::normalizedDeviceIdentifier(stored.deviceId) == canonical;
        });
        pairedDevices = std::move(devices);
        for (auto it = deviceControlCredentialIDs_.begin(); it != deviceControlCredentialIDs_.end();) {
            if (base::normalizedDeviceIdentifier(it->first) == canonical) {
                (void)deviceControlCredentialStore_->deleteKey(it->second);
                it = deviceControlCredentialIDs_.erase(it);
            } else {
                ++it;
            }
        }
        reindexDevices();
    }
    removePendingControlCredential(deviceID);
    isPaired = !pairedDevices->empty();
    persist();
    notifyCredentialSetChanged();
}

std::optional<PairedDevice> PairingManager::pairedDeviceForID(std::string_view deviceID) const {
    auto device = deviceUuid(deviceID);
    if (!device) return std::nullopt;
    auto found = pairedDeviceIndex_.find(*device);
    if (found == pairedDeviceIndex_.end()) return std::nullopt;
    return pairedDevices->at(found->second);
}

bool PairingManager::hasPairedDevice(std::string_view deviceID) const {
    auto device = deviceUuid(deviceID);
    return device && pairedDeviceIndex_.contains(*device);
}

bool PairingManager::isPairedCanonical(std::string_view canonicalDeviceID) const {
    return hasPairedDevice(canonicalDeviceID);
}

void PairingManager::reindexDevices() {
    pairedDeviceIndex_.clear();
    const auto& devices = pairedDevices.get();
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (auto device = deviceUuid(devices[index].deviceId)) pairedDeviceIndex_.emplace(*device, index);
    }
    committedCredentialIndex_.clear();
    for (const auto& [deviceKey, credentialID] : deviceControlCredentialIDs_) {
        if (auto device = deviceUuid(deviceKey)) committedCredentialIndex_.emplace(*device, credentialID);
    }
}

std::optional<base::Uuid> PairingManager::commandDevice(
    std::string_view authenticatedDeviceID, const std::optional<std::string>& messageDeviceID) const {
    auto device = deviceUuid(authenticatedDeviceID);
    if (!device || !messageDeviceID || deviceUuid(*messageDeviceID) != device) return std::nullopt;
    if (!pairedDeviceIndex_.contains(*device)) return std::nullopt;
    return device;
}

std::optional<std::string> PairingManager::resolveCommandDeviceID(
    std::string_view authenticatedDeviceID, const std::optional<std::string>& messageDeviceID) const {
    auto device = commandDevice(authenticatedDeviceID, messageDeviceID);
    if (!device) return std::nullopt;
    return device->lowerText();
}

// MARK: Trust schema

void PairingManager::clearInMemoryTrust() {
    for (auto& [key, task] : pendingCredentialExpiryTasks_) task.cancel();
    pendingCredentialExpiryTasks_.clear();
    pairedDevices.set(std::vector<PairedDevice>{});
    deviceControlCredentialIDs_.clear();
    reindexDevices();
    pendingDeviceControlCredentials_.clear();
    storedActiveBootstrapSession_.reset();
    activeBootstrapDeadline_.reset();
    activeBootstrapTransactionID_.reset();
    activeBootstrapDeviceID_.reset();
    isPaired = false;
}

bool PairingManager::wipeTrust(platform::UserDefaults& store) {
    store.set(trustCleanupPendingKey_, true);
    clearInMemoryTrust();
    if (!deviceControlCredentialStore_->deleteAllKeys()) return false;
    if (!legacyTransportIdentity_.removeKeychainItems()) return false;
    legacyTransportIdentity_.removeFiles();
    return true;
}

void PairingManager::stampTrustSchema(platform::UserDefaults& store) {
    store.set(trustSchemaKey_, trustSchemaVersion);
    store.set(trustEpochKey_, std::string(trustSchemaEpoch));
    store.remove(trustCleanupPendingKey_);
}

PairingManager::StoredTrust PairingManager::storedTrust(const platform::UserDefaults& store) const {
    const auto version = store.object(trustSchemaKey_);
    const auto epoch = store.object(trustEpochKey_);
    const auto cleanup = store.object(trustCleanupPendingKey_);
    // This program writes the markers with exactly these types; other values are not its to judge.
    if ((version && !store.integer(trustSchemaKey_)) || (epoch && !epoch->is_string()) ||
        (cleanup && !cleanup->is_boolean())) {
        return StoredTrust::unknown;
    }
    // A migration or reset that did not finish.
    if (cleanup && cleanup->get<bool>()) return StoredTrust::older;
    if (!version) {
        // Missing because the settings could not be read: the pairings may well be in the copy.
        if (store.wasFoundUnreadable(store.domain())) return StoredTrust::unknown;
        return StoredTrust::older;  // a first launch, or data from before the markers
    }
    if (*store.integer(trustSchemaKey_) > trustSchemaVersion) return StoredTrust::unknown;
    if (*store.integer(trustSchemaKey_) == trustSchemaVersion && epoch &&
        epoch->get<std::string>() == trustSchemaEpoch) {
        return StoredTrust::current;
    }
    return StoredTrust::older;
}

bool PairingManager::ensureTrustSchemaReady(platform::UserDefaults* store) {
    if (isTrustSchemaReady.get()) return true;
    auto& target = store ? *store : *defaults_;
    if (storedTrust(target) == StoredTrust::unknown) {
        logger().error(
            "the stored pairing markers cannot be read; every control key is kept and the phone server "
            "stays off until the settings are restored or pairing is reset");
        isTrustSchemaReady = false;
        return false;
    }
    if (!wipeTrust(target)) {
        // The cleanup flag stays set, so the next call and the next launch run the whole migration again.
        isTrustSchemaReady = false;
        return false;
    }
    persist(&target);
    stampTrustSchema(target);
    isTrustSchemaReady = true;
    return true;
}

bool PairingManager::resetAllPairings(platform::UserDefaults* store) {
    auto& target = store ? *store : *defaults_;
    if (!wipeTrust(target)) {
        isTrustSchemaReady = false;
        return false;
    }
    isTrustSchemaReady = true;
    persist(&target);
    stampTrustSchema(target);
    notifyCredentialSetChanged();
    return true;
}

// MARK: Bootstrap sessions and pending credentials

std::optional<PairingBootstrapSessionMaterial> PairingManager::activeBootstrapSessionMaterial() const {
    if (!storedActiveBootstrapSession_ || !activeBootstrapDeadline_) return std::nullopt;
    if (!(*activeBootstrapDeadline_ > timeSource_.uptime())) return std::nullopt;
    return storedActiveBootstrapSession_;
}

std::expected<PairingBootstrapSessionMaterial, PairingBootstrapError>
PairingManager::makeBootstrapSessionMaterial(PairingDate issuedAt, double lifetime) {
    if (!isTrustSchemaReady.get() || !(lifetime > 0 && lifetime <= maximumSessionLifetime)) {
        return std::unexpected(PairingBootstrapError::invalidSession);
    }
    auto key = base::randomBytes(controlKeyLength);
    if (key.size() != controlKeyLength) return std::unexpected(PairingBootstrapError::invalidSession);
    return PairingBootstrapSessionMaterial{base::Uuid::random().lowerText(), std::move(key), issuedAt,
                                           issuedAt.adding(lifetime)};
}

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

void PairingManager::endBootstrapSession(std::string_view sessionID) {
    if (!storedActiveBootstrapSession_ || storedActiveBootstrapSession_->sessionID != sessionID) return;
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
            return;
        }
    }
    notifyCredentialSetChanged();
}

std::optional<PendingControlCredentialPhase> PairingManager::pendingCredentialPhase(
    std::string_view deviceID) const {
    auto found = pendingDeviceControlCredentials_.find(pendingKey(deviceID));
    if (found == pendingDeviceControlCredentials_.end()) return std::nullopt;
    return found->second.phase;
}

void PairingManager::dropUnconfirmedCandidate(std::string_view deviceID) {
    if (pendingCredentialPhase(deviceID) == PendingControlCredentialPhase::provisioned) {
        removePendingControlCredential(deviceID);
    }
}

void PairingManager::activateBootstrapSession(const PairingBootstrapSessionMaterial& material) {
    double lifetime =
        material.expiresAt.secondsSinceReferenceDate - material.issuedAt.secondsSinceReferenceDate;
    if (!isTrustSchemaReady.get() || material.bootstrapPSK.size() != controlKeyLength ||
        !base::normalizedDeviceIdentifier(material.sessionID) || !(material.issuedAt < material.expiresAt) ||
        !(lifetime > 0 && lifetime <= maximumSessionLifetime)) {
        return;
    }
    storedActiveBootstrapSession_ = material;
    activeBootstrapDeadline_ = timeSource_.uptime() + lifetime;
    activeBootstrapTransactionID_.reset();
    activeBootstrapDeviceID_.reset();
    notifyCredentialSetChanged();
}

void PairingManager::removePendingControlCredential(std::string_view deviceID) {
    auto key = pendingKey(deviceID);
    if (auto task = pendingCredentialExpiryTasks_.find(key); task != pendingCredentialExpiryTasks_.end()) {
        task->second.cancel();
        pendingCredentialExpiryTasks_.erase(task);
    }
    auto found = pendingDeviceControlCredentials_.find(key);
    if (found == pendingDeviceControlCredentials_.end()) return;
    auto credentialID = found->second.credentialID;
    pendingDeviceControlCredentials_.erase(found);
    (void)deviceControlCredentialStore_->deleteKey(credentialID);
    persist();
    notifyCredentialSetChanged();
}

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
    auto sessionID = storedActiveBootstrapSession_->sessionID;
    activeBootstrapTransactionID_.reset();
    activeBootstrapDeviceID_.reset();
    removePendingControlCredential(deviceID);
    if (onPairingBootstrapCandidateDiscarded) onPairingBootstrapCandidateDiscarded(sessionID);
}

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

base::Awaitable<void> PairingManager::expirePendingCredential(std::weak_ptr<Lifetime> lifetime,
                                                              PairingManager* manager, std::string key,
                                                              std::string credentialID, double delay) {
    if (lifetime.expired()) co_return;
    bool slept = co_await manager->timeSource_.sleep(std::max(1.0, delay));
    if (!slept || lifetime.expired() || co_await base::isCancelled()) co_return;
    auto found = manager->pendingDeviceControlCredentials_.find(key);
    // A credential committed, removed or replaced meanwhile is not this task's to drop.
    if (found == manager->pendingDeviceControlCredentials_.end() ||
        found->second.credentialID != credentialID) {
        co_return;
    }
    manager->discardPendingCandidate(key);
}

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
    if (activeBootstrapTransactionID_ && activeBootstrapDeviceID_ &&
        (*activeBootstrapTransactionID_ != *transaction || *activeBootstrapDeviceID_ != *device)) {
        return std::unexpected(Error::invalidSession);
    }
    if (auto existing = pendingDeviceControlCredentials_.find(*device);
        existing != pendingDeviceControlCredentials_.end() &&
        sameTransaction(existing->second.transactionID, transaction)) {
        activeBootstrapTransactionID_ = transaction;
        activeBootstrapDeviceID_ = device;
        return ProvisionedControlCredential{existing->second.credentialID, existing->second.key};
    }
    auto key = base::randomBytes(controlKeyLength);
    auto credentialID = base::Uuid::random().lowerText();
    if (!deviceControlCredentialStore_->saveKey(key, credentialID)) {
        return std::unexpected(Error::invalidProvisionedCredential);
    }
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
    return ProvisionedControlCredential{credentialID, key};
}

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

bool PairingManager::finishBootstrapResponseAttempt(const PairingBootstrapResponseAttempt& attempt,
                                                    bool delivered) {
    auto device = base::normalizedDeviceIdentifier(attempt.deviceID);
    if (!device) return false;
    auto* found = pendingCredentialForAttempt(*device, attempt);
    if (!found) return false;
    auto& pending = *found;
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
    if (pending.phase == PendingControlCredentialPhase::provisioned && !pending.bootstrapResponseWritten &&
        pending.bootstrapResponsesInFlight.empty()) {
        if (current) {
            activeBootstrapTransactionID_.reset();
            activeBootstrapDeviceID_.reset();
        }
        removePendingControlCredential(*device);
    }
    return false;
}

// MARK: Commands

bool PairingManager::verifyCommandSignature(const CommandMessage& command,
                                            std::string_view connectionDeviceID,
                                            bool requiresBoundSignature) {
    auto device = commandDevice(connectionDeviceID, command.deviceId);
    if (!device || command.protocolVersion != commandProtocolVersion) return false;
    if (!command.messageId || command.messageId->empty() ||
        command.messageId->size() > maximumMessageIDBytes) {
        return false;
    }
    // Both texts need the timestamp as a signed 64-bit count of seconds or as its exact bits.
    if (!std::isfinite(command.timestamp) || command.timestamp < -twoToThe63 ||
        command.timestamp >= twoToThe63) {
        return false;
    }
    const std::string* credentialID = committedCredentialIDFor(*device);
    if (!credentialID) return false;
    auto key = deviceControlCredentialStore_->loadSigningKey(*credentialID);
    if (!key || (*key)->keySize() < minimumKeyLength) return false;
    if (command.boundSignature) {
        return (*key)->verifyBase64(*command.boundSignature, CommandSignatureTexts::bound(command));
    }
    if (requiresBoundSignature) return false;
    return (*key)->verifyBase64(command.signature, CommandSignatureTexts::plain(command));
}

// MARK: Server-side credentials

const std::string* PairingManager::committedCredentialIDFor(const base::Uuid& device) const {
    auto found = committedCredentialIndex_.find(device);
    return found == committedCredentialIndex_.end() ? nullptr : &found->second;
}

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
    if (!key || key->size() < minimumKeyLength) return std::nullopt;
    return std::move(*key);
}

std::optional<base::Bytes> PairingManager::controlPSK(std::string_view deviceID) const {
    auto device = deviceUuid(deviceID);
    if (!device || !pairedDeviceIndex_.contains(*device)) return std::nullopt;
    return committedKey(*device);
}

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
    std::vector<std::string> lapsed;
    for (const auto& [key, pending] : pendingDeviceControlCredentials_) {
        if (pending.expiresAt <= current) lapsed.push_back(key);
    }
    for (const auto& key : lapsed) {
        auto found = pendingDeviceControlCredentials_.find(key);
        if (found == pendingDeviceControlCredentials_.end()) continue;
        std::optional<std::string> discardedSessionID;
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
        if (!emitted.insert(credentialID).second) continue;
        auto key = deviceControlCredentialStore_->loadKey(credentialID);
        if (!key || key->size() < minimumKeyLength) continue;
        identities.push_back(
            {std::string(controlIdentityPrefix) + base::asciiLowercased(credentialID), std::move(*key)});
    }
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
    if (!device || !credential || !base::Uuid::parse(request.transactionID)) {
        return refuse("PAIRING_TRANSACTION_INVALID");
    }

    // Only the key the connection proved may move a credential, so every "authenticated with"
    // below compares that key, in constant time.
    const auto ownsKey = [&](std::span<const std::uint8_t> key) {
        return connectionKey && base::constantTimeEqual(key, *connectionKey);
    };
    const auto storedCurrent = committedCredentialID(*device);
    const auto current = storedCurrent ? base::normalizedDeviceIdentifier(*storedCurrent) : std::nullopt;
    const auto committedKey = controlPSK(*device);
    const bool withCurrent = committedKey && ownsKey(*committedKey);
    auto pending = pendingDeviceControlCredentials_.find(*device);
    PendingDeviceControlCredential* candidate =
        pending == pendingDeviceControlCredentials_.end() ? nullptr : &pending->second;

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

    PendingDeviceControlCredential* match =
        candidate && candidate->credentialID == *credential && ownsKey(candidate->key) ? candidate : nullptr;
    State state = State::none();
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
            return Outcome{
                .ok = true, .errorCode = std::nullopt, .finalized = request.action == Action::finalize};
        case PairingCredentialTransactionDecision::abort: return refuse("PAIRING_TRANSACTION_INVALID");
        case PairingCredentialTransactionDecision::applyPrepare:
            if (!match) return refuse("PAIRING_CREDENTIAL_NOT_PENDING");
            // The phone's own transaction text replaces the bootstrap's, so a finalize must repeat
            // it exactly.
            match->phase = PendingControlCredentialPhase::prepared;
            match->transactionID = request.transactionID;
            match->expiresAt = now().adding(preparedLifetime);
            schedulePendingCredentialExpiry(*device, match->credentialID, preparedLifetime);
            persist();
            return Outcome{.ok = true, .errorCode = std::nullopt};
        case PairingCredentialTransactionDecision::applyFinalize:
            if (!match) return refuse("PAIRING_CREDENTIAL_NOT_PENDING");
            commitPendingCredential(*device, *credential, storedCurrent);
            return Outcome{.ok = true, .errorCode = std::nullopt, .finalized = true};
    }
    return refuse("PAIRING_TRANSACTION_INVALID");
}

void PairingManager::commitPendingCredential(const std::string& device, const std::string& credential,
                                             const std::optional<std::string>& previousCredentialID) {
    std::erase_if(deviceControlCredentialIDs_,
                  [&](const auto& entry) { return base::normalizedDeviceIdentifier(entry.first) == device; });
    deviceControlCredentialIDs_[device] = credential;
    reindexDevices();
    if (auto task = pendingCredentialExpiryTasks_.find(pendingKey(device));
        task != pendingCredentialExpiryTasks_.end()) {
        task->second.cancel();
        pendingCredentialExpiryTasks_.erase(task);
    }
    auto pending = pendingDeviceControlCredentials_.extract(device);
    recordPairedDevice(PairedDevice{
        .id = base::Uuid::random(),
        .deviceId = device,
        .deviceName = pending.mapped().deviceName,
        .deviceAlias = pending.mapped().deviceAlias,
        .pairingDate = now(),
    });
    if (previousCredentialID && base::normalizedDeviceIdentifier(*previousCredentialID) != credential) {
        (void)deviceControlCredentialStore_->deleteKey(*previousCredentialID);
    }
    persist();
    notifyCredentialSetChanged();
    if (onPairingCredentialTransactionFinalized) onPairingCredentialTransactionFinalized(device);
}

}  // namespace orvanta
