#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Core/PairingTrustResetter.hpp"
#include "Orvantis/Pairing/CommandSignatureVerifying.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStoring.hpp"
#include "Orvantis/Pairing/LegacyTransportIdentity.hpp"
#include "Orvantis/Pairing/PairedDevice.hpp"
#include "Orvantis/Pairing/PairedDeviceLookup.hpp"
#include "Orvantis/Pairing/PairedDevicesObserving.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionProviding.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"
#include "Orvantis/Pairing/PendingDeviceControlCredentialMetadata.hpp"
#include "Orvantis/Pairing/SecureControlCredentialProviding.hpp"
#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The one trust store: which phones are paired, which control key each one owns, which keys were
// handed out but not yet committed, and which QR pairing session is live. Lives on the main loop.
//
// A change first updates memory, then writes the stored document, then calls the hooks, because a
// hook may call straight back in.
class PairingManager final : public SecureControlCredentialProviding,
                             public CommandSignatureVerifying,
                             public PairingBootstrapSessionProviding,
                             public PairedDeviceLookup,
                             public PairedDevicesObserving,
                             public PairingTrustResetter {
public:
    static constexpr std::string_view baseDefaultsKey = "Orvanta.PairingData";
    static constexpr std::int64_t trustSchemaVersion = 2;
    static constexpr std::string_view trustSchemaEpoch = "pure-v2-single-channel-1";

    // A credential handed to a phone but not committed. Everything but the key and the response
    // bookkeeping is stored with the pairing document.
    struct PendingDeviceControlCredential {
        std::string credentialID;
        base::Bytes key;
        std::string deviceName;
        std::optional<std::string> deviceAlias;
        PairingDate expiresAt;
        PendingControlCredentialPhase phase = PendingControlCredentialPhase::provisioned;
        std::optional<std::string> transactionID;
        bool bootstrapResponseWritten = false;
        std::set<base::Uuid> bootstrapResponsesInFlight;
    };

    PairingManager(std::shared_ptr<platform::UserDefaults> defaults,
                   std::shared_ptr<DeviceControlCredentialStoring> credentialStore,
                   LegacyTransportIdentity legacyTransportIdentity, base::ControlTimeSource& timeSource,
                   const platform::Environment& environment);
    ~PairingManager() override;

    PairingManager(const PairingManager&) = delete;
    PairingManager& operator=(const PairingManager&) = delete;

    // Observable state.
    base::Published<bool> isPaired{false};
    base::Published<std::vector<PairedDevice>> pairedDevices;
    base::Subscription observePairedDevices(
        boost::asio::any_io_executor executor,
        std::function<void(const std::vector<PairedDevice>&)> observer) override {
        return pairedDevices.subscribe(std::move(executor), std::move(observer));
    }
    // True once the stored trust data is known to be in the current schema; gates writing.
    base::Published<bool> isTrustSchemaReady{false};

    // Hooks, each called on the main loop after the change and its write.
    // (The two pairing-session hooks come with PairingBootstrapSessionProviding.)
    std::function<void()> onControlCredentialSetChanged;
    // The computer's name for the QR code; none or blank gives "Mac".
    std::function<std::optional<std::string>()> computerName;

    const std::string& userDefaultsKey() const { return userDefaultsKey_; }
    const std::string& trustSchemaKey() const { return trustSchemaKey_; }
    const std::string& trustEpochKey() const { return trustEpochKey_; }
    const std::string& trustCleanupPendingKey() const { return trustCleanupPendingKey_; }

    const std::map<std::string, std::string>& deviceControlCredentialIDs() const {
        return deviceControlCredentialIDs_;
    }
    const std::map<std::string, PendingDeviceControlCredential>& pendingDeviceControlCredentials() const {
        return pendingDeviceControlCredentials_;
    }
    const std::optional<PairingBootstrapSessionMaterial>& storedActiveBootstrapSession() const override {
        return storedActiveBootstrapSession_;
    }
    const std::optional<std::string>& activeBootstrapTransactionID() const {
        return activeBootstrapTransactionID_;
    }
    const std::optional<std::string>& activeBootstrapDeviceID() const override {
        return activeBootstrapDeviceID_;
    }
    bool hasPendingCredentialExpiryTask(std::string_view deviceID) const;

    // Writes the document when the schema is ready or a cleanup is under way.
    void persist(platform::UserDefaults* store = nullptr);
    // Inserts or merges the phone's record; true when an existing record was replaced.
    bool recordPairedDevice(const PairedDevice& device);
    // Forgets the phone, its committed credential and any pending one.
    void removePairedDevice(std::string_view deviceID);
    std::optional<PairedDevice> pairedDeviceForID(std::string_view deviceID) const;
    bool hasPairedDevice(std::string_view deviceID) const override;
    // The canonical device of a command: the connection's device, named again by the message, and paired.
    std::optional<std::string> resolveCommandDeviceID(
        std::string_view authenticatedDeviceID, const std::optional<std::string>& messageDeviceID) const;
    // Migrates only trust data whose markers show an older schema. Markers that cannot be read (of
    // another type, of a newer schema, or missing from a domain that could not be read) leave
    // every key in place and the store not ready, until the settings come back or a reset.
    bool ensureTrustSchemaReady(platform::UserDefaults* store = nullptr);
    bool resetAllPairings(platform::UserDefaults* store);
    bool resetAllPairings() override { return resetAllPairings(nullptr); }
    void setTrustSchemaReady(bool ready) override { isTrustSchemaReady = ready; }
    bool trustSchemaReady() const override { return isTrustSchemaReady.get(); }

    // Bootstrap sessions.
    std::expected<PairingBootstrapSessionMaterial, PairingBootstrapError> makeBootstrapSessionMaterial(
        PairingDate issuedAt, double lifetime) override;
    void activateBootstrapSession(const PairingBootstrapSessionMaterial& material) override;
    std::expected<std::string, PairingPayloadTextError> bootstrapQRCodePayloadText(
        const PairingBootstrapSessionMaterial& material,
        const std::vector<PairingEndpoint>& endpoints) override;
    void endBootstrapSession(std::string_view sessionID) override;
    std::optional<PendingControlCredentialPhase> pendingCredentialPhase(
        std::string_view deviceID) const override;
    void dropUnconfirmedCandidate(std::string_view deviceID) override;
    void removePendingControlCredential(std::string_view deviceID);
    void discardPendingCandidate(std::string_view deviceID);
    void schedulePendingCredentialExpiry(std::string_view deviceID, std::string credentialID, double delay);

    // Whether a command was signed by the connection's phone with its committed key. A plain check:
    // it changes nothing and logs nothing.
    bool verifyCommandSignature(const CommandMessage& command, std::string_view connectionDeviceID,
                                bool requiresBoundSignature) override;

    // Server side.
    const std::string& deviceUUID() const override { return deviceUUID_; }
    std::optional<PairingBootstrapSessionMaterial> activeBootstrapSessionMaterial() const override;
    std::expected<ProvisionedControlCredential, PairingBootstrapError> provisionControlCredential(
        std::string_view transactionID, std::string_view sessionID, std::string_view deviceID,
        std::string_view deviceName, const std::optional<std::string>& deviceAlias) override;
    bool beginBootstrapResponseAttempt(const PairingBootstrapResponseAttempt& attempt) override;
    bool finishBootstrapResponseAttempt(const PairingBootstrapResponseAttempt& attempt,
                                        bool delivered) override;
    std::vector<ControlTLSCredential> secureControlTLSIdentities() override;
    std::optional<base::Bytes> controlPSK(std::string_view deviceID) const override;
    bool hasUsableControlKey(std::string_view deviceID) override;
    std::vector<base::Bytes> candidateControlKeys(std::string_view deviceID) override;
    std::optional<std::string> pendingCredentialID(std::string_view deviceID,
                                                   std::span<const std::uint8_t> key) override;
    PairingCredentialTransactionOutcome applyCredentialTransaction(
        const PairingCredentialTransactionRequest& request,
        std::optional<std::span<const std::uint8_t>> connectionKey) override;
    void pruneExpiredPendingCredentials() override;

private:
    struct Lifetime {};

    // Limits and identifier rules that the stages share; each stage is a source file of its own.
    static constexpr std::size_t minimumKeyLength = 32;
    static constexpr double twoToThe63 = 9223372036854775808.0;
    // Operations that key pending credentials by a caller's text use its canonical form when it
    // has one.
    static std::string pendingKey(std::string_view deviceID);
    // The identifier a text normalises to, as a value: texts match exactly when these are equal.
    static std::optional<base::Uuid> deviceUuid(std::string_view text);
    static bool sameTransaction(const std::optional<std::string>& a, const std::optional<std::string>& b);
    static std::int64_t millisecondsSince1970(PairingDate date);

    PairingDate now() const;
    void notifyCredentialSetChanged() const;
    void loadStoredPairingData();
    void restorePendingCredentials(const std::vector<PendingDeviceControlCredentialMetadata>& stored);
    void auditPairingTrust();
    void removeOrphanedKeys();
    // What the markers in `store` say about the stored trust data.
    enum class StoredTrust { current, older, unknown };
    StoredTrust storedTrust(const platform::UserDefaults& store) const;
    void clearInMemoryTrust();
    // Steps shared by the migration and the reset; false when a keychain removal failed.
    bool wipeTrust(platform::UserDefaults& store);
    void stampTrustSchema(platform::UserDefaults& store);
    // The device's pending credential when it is the one the attempt carries.
    PendingDeviceControlCredential* pendingCredentialForAttempt(
        std::string_view canonicalDeviceID, const PairingBootstrapResponseAttempt& attempt);
    std::optional<std::string> committedCredentialID(std::string_view canonicalDeviceID) const;
    const std::string* committedCredentialIDFor(const base::Uuid& device) const;
    // The committed key of a device already known to be canonical and paired.
    std::optional<base::Bytes> committedKey(const base::Uuid& device) const;
    // Makes the device's pending credential its control key and records the phone as paired.
    void commitPendingCredential(const std::string& device, const std::string& credential,
                                 const std::optional<std::string>& previousCredentialID);
    bool isPairedCanonical(std::string_view canonicalDeviceID) const;
    // The paired device a command comes from: the connection's, named again by the message.
    std::optional<base::Uuid> commandDevice(std::string_view authenticatedDeviceID,
                                            const std::optional<std::string>& messageDeviceID) const;
    // Rebuilds the indexes below; called by every change to the paired devices or the committed
    // credentials, before anything else can look at them.
    void reindexDevices();
    static base::Awaitable<void> expirePendingCredential(std::weak_ptr<Lifetime> lifetime,
                                                         PairingManager* manager, std::string key,
                                                         std::string credentialID, double delay);

    std::string userDefaultsKey_;
    std::string trustSchemaKey_;
    std::string trustEpochKey_;
    std::string trustCleanupPendingKey_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    base::ControlTimeSource& timeSource_;
    std::string deviceUUID_;
    std::shared_ptr<DeviceControlCredentialStoring> deviceControlCredentialStore_;
    LegacyTransportIdentity legacyTransportIdentity_;
    std::map<std::string, std::string> deviceControlCredentialIDs_;
    std::map<std::string, PendingDeviceControlCredential> pendingDeviceControlCredentials_;
    std::optional<PairingBootstrapSessionMaterial> storedActiveBootstrapSession_;
    std::optional<double> activeBootstrapDeadline_;
    std::optional<std::string> activeBootstrapTransactionID_;
    std::optional<std::string> activeBootstrapDeviceID_;
    std::map<std::string, base::Task> pendingCredentialExpiryTasks_;
    // The stored identifiers as parsed UUIDs, so that a command finds its phone without
    // normalising every stored text: the position of a device's first record in pairedDevices,
    // and the credential of its first committed entry in map order (as a scan would find them).
    std::map<base::Uuid, std::size_t> pairedDeviceIndex_;
    std::map<base::Uuid, std::string> committedCredentialIndex_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta
