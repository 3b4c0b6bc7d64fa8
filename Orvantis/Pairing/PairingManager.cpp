/*
 * Keeps the Mac's record of paired phones and their control credentials, in memory and in the user
 * defaults, while the keys themselves sit in the credential store. Construction judges the stored
 * trust markers first: current data is loaded, older data is wiped and restamped, and data that
 * cannot be judged is left alone with the schema not ready. Changes to the phones or credentials
 * must be followed by a rebuild of the lookup indexes and a write of the document. A cleanup flag
 * in the defaults spans each wipe, so an interrupted one is recognised at the next launch.
 */
#include "Orvantis/Pairing/PairingManager.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "Base/DeviceIdentifier.hpp"
#include "Base/Log.hpp"
#include "Orvantis/Pairing/DroppedPairingTrustReport.hpp"

namespace orvanta {

namespace {

std::optional<std::string> systemHostName() {
    std::array<char, 256> buffer{};
    // The last byte is withheld from gethostname and stays zero, so the text is terminated even if
    // the name was cut short.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    return std::string(buffer.data());
}

const base::Logger& pairingLogger() {
    static const base::Logger instance("org.velmark.orvanta", "PairingTrust");
    return instance;
}

}  // namespace

// Text that does not normalise is used as its own key, so such a device still has a stable entry.
std::string PairingManager::pendingKey(std::string_view deviceID) {
    return base::normalizedDeviceIdentifier(deviceID).value_or(std::string(deviceID));
}

std::optional<base::Uuid> PairingManager::deviceUuid(std::string_view text) {
    return base::deviceIdentifierValue(text);
}

bool PairingManager::sameTransaction(const std::optional<std::string>& a,
                                     const std::optional<std::string>& b) {
    // Two missing identifiers do not count as the same transaction.
    return a && b && base::deviceIdentifiersMatch(*a, *b);
}

std::int64_t PairingManager::millisecondsSince1970(PairingDate date) {
    double milliseconds = std::trunc(date.secondsSince1970() * 1000);
    // Converting a double outside the 64-bit range is undefined, so the range is tested first. The
    // negated form also catches NaN, for which both comparisons are false. Truncation drops
    // fractions: 1.9996 seconds gives 1999 milliseconds.
    if (!(milliseconds >= -twoToThe63 && milliseconds < twoToThe63)) return 0;  // fails validation later
    return static_cast<std::int64_t>(milliseconds);
}

PairingManager::PairingManager(std::shared_ptr<platform::UserDefaults> defaults,
                               std::shared_ptr<DeviceControlCredentialStoring> credentialStore,
                               LegacyTransportIdentity legacyTransportIdentity,
                               base::ControlTimeSource& timeSource, const platform::Environment& environment)
    : defaults_(std::move(defaults)),
      timeSource_(timeSource),
      deviceControlCredentialStore_(std::move(credentialStore)),
      legacyTransportIdentity_(std::move(legacyTransportIdentity)) {
    computerName = systemHostName;
    // The other marker keys are built from this one, so the instance suffix has to be added first.
    // An instance named "2" adds ".instance2", which gives it a separate document and markers.
    userDefaultsKey_ = std::string(baseDefaultsKey);
    if (auto instance = platform::orvantaInstance(environment)) userDefaultsKey_ += ".instance" + *instance;
    trustSchemaKey_ = userDefaultsKey_ + ".TrustSchemaVersion";
    trustEpochKey_ = userDefaultsKey_ + ".TrustSchemaEpoch";
    trustCleanupPendingKey_ = userDefaultsKey_ + ".TrustCleanupPending";

    // Read before any wipe, because the migration below overwrites the document. The identifier
    // taken here is the one persist() writes back, so the Mac stays the same device even when its
    // pairings are dropped.
    deviceUUID_ =
        storedPairingMacID(defaults_->data(userDefaultsKey_)).value_or(base::Uuid::random().lowerText());

    if (storedTrust(*defaults_) == StoredTrust::current) {
        loadStoredPairingData();
        isTrustSchemaReady = true;
    } else {
        // The report has to be made before ensureTrustSchemaReady(), which deletes the data it
        // describes. Unknown trust skips the report, and the call below then keeps what is stored.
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
    // A task can have finished while its entry remains, so presence alone is not enough. The
    // identifier is looked up as given and must already be in the form used as the map key.
    return found != pendingCredentialExpiryTasks_.end() && found->second.isRunning();
}

// MARK: Loading

void PairingManager::loadStoredPairingData() {
    auto bytes = defaults_->data(userDefaultsKey_);
    std::optional<PairingDataV2> data;
    if (bytes) data = PairingDataV2::decode(*bytes);
    std::optional<std::string> macID;
    // A document with another schema version, or with an unusable Mac identifier, leaves macID
    // empty and takes the same path as one that does not decode.
    if (data && data->schemaVersion == PairingDataV2::currentSchemaVersion) {
        macID = base::normalizedDeviceIdentifier(data->macID);
    }
    if (!macID) {
        // Unreadable trust data is not an error: start empty and leave the bytes until the next write.
        if (bytes) {
            pairingLogger().notice(
                "the stored pairing document cannot be read ({}); starting with no paired phones",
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
        pairingLogger().notice("dropped {} stored paired phones whose device identifier is not a UUID",
                               dropped);
    // The order matters from here on. Pending credentials must be restored before
    // removeOrphanedKeys(), which would otherwise see their keys as unused and delete them. The
    // credential mapping is taken whole, so the key of a phone dropped above still counts as in
    // use.
    pairedDevices = std::move(devices);
    deviceControlCredentialIDs_ = data->credentialIDsByDeviceID;
    reindexDevices();
    restorePendingCredentials(data->pendingCredentials);
    auditPairingTrust();
    removeOrphanedKeys();
}

// Brings back the pending credentials that are still usable; an entry with a bad identifier, a
// past expiry or no stored key is skipped. The remaining lifetime is rescheduled, not restarted:
// an expiry at 1000 with the clock at 940 leaves 60 seconds.
void PairingManager::restorePendingCredentials(
    const std::vector<PendingDeviceControlCredentialMetadata>& stored) {
    auto current = now();
    for (const auto& entry : stored) {
        auto deviceID = base::normalizedDeviceIdentifier(entry.deviceID);
        auto credentialID = base::normalizedDeviceIdentifier(entry.credentialID);
        // Written as a negated comparison so that an expiry that is not a number is skipped too.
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
    // Being listed is not enough here: at least one phone needs a committed credential whose key
    // loads and has the minimum length. With no phones the result is false.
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
    // No list means the store could not be read, which differs from an empty list, so nothing is
    // deleted.
    if (!stored) {
        pairingLogger().error("cannot list the stored control keys; left-over keys stay");
        return;
    }
    std::unordered_set<std::string> inUse;
    for (const auto& [deviceID, credentialID] : deviceControlCredentialIDs_) {
        // Identifiers are normalised to match the store's spelling; one that cannot be normalised
        // is kept as it is, so its key is still protected.
        inUse.insert(base::normalizedDeviceIdentifier(credentialID).value_or(credentialID));
    }
    for (const auto& [deviceID, pending] : pendingDeviceControlCredentials_)
        inUse.insert(pending.credentialID);
    for (const auto& credentialID : *stored) {
        if (inUse.contains(credentialID)) continue;
        // A failed deletion is only logged. The key stays in the store and is considered again the
        // next time a document loads.
        if (deviceControlCredentialStore_->deleteKey(credentialID)) {
            pairingLogger().notice("removed a control key that no pairing refers to");
        } else {
            pairingLogger().error("cannot remove a control key that no pairing refers to");
        }
    }
}

// MARK: Writing

void PairingManager::persist(platform::UserDefaults* store) {
    auto& target = store ? *store : *defaults_;
    // Writes are allowed once the schema is ready, or while the cleanup flag is set. The second
    // case lets a migration store its empty document before the schema is declared ready;
    // otherwise the stored bytes stay untouched.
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
    // If encoding fails, the previous document stays in place. Keys are not part of the document,
    // only the identifiers that refer to them.
    if (auto bytes = data.encode()) target.setData(userDefaultsKey_, *bytes);
}

// MARK: Paired devices

bool PairingManager::recordPairedDevice(const PairedDevice& device) {
    auto devices = pairedDevices.get();
    auto canonical = base::normalizedDeviceIdentifier(device.deviceId);
    // A device whose identifier does not normalise matches nothing and is appended as a new entry.
    auto matches = [&](const PairedDevice& stored) {
        return canonical && base::normalizedDeviceIdentifier(stored.deviceId) == canonical;
    };
    auto first = std::ranges::find_if(devices, matches);
    bool replaced = first != devices.end();
    if (!replaced) {
        devices.push_back(device);
    } else {
        // Starts from the stored entry and takes over only a non-empty name or alias, so a phone
        // that sends neither keeps the earlier ones.
        PairedDevice merged = *first;
        if (!device.deviceName.empty()) merged.deviceName = device.deviceName;
        if (device.deviceAlias && !device.deviceAlias->empty()) merged.deviceAlias = device.deviceAlias;
        // Nothing before the first match is erased, so its index stays valid. With matches at 1
        // and 3 among four entries, two remain and the merged one goes back in at 1.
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
        // Compares normalised keys so that other spellings of the same identifier go too. The
        // mapping is erased whether or not the key could be deleted; a key left behind becomes an
        // orphan for the next load to remove. erase() returns the next iterator, which keeps the
        // loop valid.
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
    // Runs even for an identifier that does not normalise, since pending entries can be keyed by
    // raw text.
    removePendingControlCredential(deviceID);
    isPaired = !pairedDevices->empty();
    persist();
    // Comes last so that the listener finds the memory and the document already updated.
    notifyCredentialSetChanged();
}

std::optional<PairedDevice> PairingManager::pairedDeviceForID(std::string_view deviceID) const {
    auto device = deviceUuid(deviceID);
    if (!device) return std::nullopt;
    auto found = pairedDeviceIndex_.find(*device);
    if (found == pairedDeviceIndex_.end()) return std::nullopt;
    // The index holds positions in the list, so it is valid only if reindexDevices() ran after the
    // last change to that list.
    return pairedDevices->at(found->second);
}

bool PairingManager::hasPairedDevice(std::string_view deviceID) const {
    auto device = deviceUuid(deviceID);
    return device && pairedDeviceIndex_.contains(*device);
}

bool PairingManager::isPairedCanonical(std::string_view canonicalDeviceID) const {
    return hasPairedDevice(canonicalDeviceID);
}

// Rebuilds both indexes from the list and the mapping. Entries that are not valid identifiers are
// left out, and emplace keeps the first of several spellings of one device.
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
    // The message must name the same device that the connection authenticated, so one paired phone
    // cannot issue a command in another's name. A missing or unparsable identifier is refused.
    if (!device || !messageDeviceID || deviceUuid(*messageDeviceID) != device) return std::nullopt;
    if (!pairedDeviceIndex_.contains(*device)) return std::nullopt;
    return device;
}

std::optional<std::string> PairingManager::resolveCommandDeviceID(
    std::string_view authenticatedDeviceID, const std::optional<std::string>& messageDeviceID) const {
    auto device = commandDevice(authenticatedDeviceID, messageDeviceID);
    if (!device) return std::nullopt;
    // Returns the lowercase form, whichever spelling the caller or the message used.
    return device->lowerText();
}

// MARK: Trust schema

void PairingManager::clearInMemoryTrust() {
    // Expiry tasks are cancelled before the credentials they watch are cleared. The Mac's own
    // identifier is not touched, so it survives a wipe.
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
    // Set before anything is deleted: while this flag is true, storedTrust() answers older, so a
    // wipe cut short is repeated at the next launch. Memory is cleared even if a deletion below
    // then fails.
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
    // The flag goes last. If writing stops before this point, the trust still reads as older and
    // the migration runs again, instead of half-written markers passing as current.
    store.remove(trustCleanupPendingKey_);
}

// Sorts the markers into three answers that decide the fate of the keys: current is loaded, older
// may be wiped, and unknown must be left alone.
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
    // A higher version belongs to a schema this code does not know, so it is unknown and its keys
    // are kept. A lower version, or the same version with a different epoch, is older.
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
    // Only unknown trust is spared here; any other state goes on to the wipe.
    if (storedTrust(target) == StoredTrust::unknown) {
        pairingLogger().error(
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
    // Must run between the wipe and the stamp: the ready flag is still down, so persist() writes
    // only because the cleanup flag is set, and stamping removes that flag.
    persist(&target);
    stampTrustSchema(target);
    isTrustSchemaReady = true;
    return true;
}

bool PairingManager::resetAllPairings(platform::UserDefaults* store) {
    auto& target = store ? *store : *defaults_;
    // Does not consult storedTrust(), so a reset also works when the markers are unknown and
    // ensureTrustSchemaReady() refuses to proceed. On failure the cleanup flag stays set and
    // listeners are not notified.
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
}  // namespace orvanta
