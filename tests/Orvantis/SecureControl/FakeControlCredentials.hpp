/*
 * Gives tests a trust store whose maps and canned results are public, so a test arranges keys
 * directly and reads back what was recorded. Lookups by phone first bring the identifier to its
 * canonical form and then search the committed and pending maps. The bootstrap and transaction
 * calls ignore their arguments and return what the test has put in place. Applying a transaction
 * therefore moves nothing between the maps: a test that needs a promoted credential has to edit
 * them itself.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Base/Crypto.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pairing/SecureControlCredentialProviding.hpp"

namespace testsupport {

// A trust store held in memory: each phone may have a committed key and one pending credential.
class FakeControlCredentials final : public orvanta::SecureControlCredentialProviding {
public:
    struct Pending {
        std::string credentialID;
        base::Bytes key;
    };

    std::string macDeviceID = "8c4d2a51-7f3e-4b6a-9d10-2e5f6a7b8c9d";
    std::map<std::string, base::Bytes> committed;  // by canonical device identifier
    // Lookups normalise only the identifier they are asked about, so entries here and in committed
    // must be stored under the canonical spelling to be found.
    std::map<std::string, Pending> pending;
    std::vector<orvanta::ControlTLSCredential> tlsIdentities;
    // One entry for each finished attempt, in call order, with its delivered flag.
    std::vector<std::pair<orvanta::PairingBootstrapResponseAttempt, bool>> finishedAttempts;
    // The live QR session, and what a bootstrap is handed; none refuses it as consumed.
    std::optional<orvanta::PairingBootstrapSessionMaterial> material;
    // While this is empty, provisioning fails with invalidSession.
    std::optional<orvanta::ProvisionedControlCredential> provisioned;

    const std::string& deviceUUID() const override { return macDeviceID; }
    std::optional<orvanta::PairingBootstrapSessionMaterial> activeBootstrapSessionMaterial() const override {
        return material;
    }
    std::expected<orvanta::ProvisionedControlCredential, orvanta::PairingBootstrapError>
    provisionControlCredential(std::string_view, std::string_view, std::string_view, std::string_view,
                               const std::optional<std::string>&) override {
        if (provisioned) return *provisioned;
        return std::unexpected(orvanta::PairingBootstrapError::invalidSession);
    }
    bool beginBootstrapResponseAttempt(const orvanta::PairingBootstrapResponseAttempt&) override {
        return true;
    }
    bool finishBootstrapResponseAttempt(const orvanta::PairingBootstrapResponseAttempt& attempt,
                                        bool delivered) override {
        finishedAttempts.emplace_back(attempt, delivered);
        return delivered;
    }

    std::vector<orvanta::ControlTLSCredential> secureControlTLSIdentities() override { return tlsIdentities; }
    // A committed key shorter than 32 bytes reads as no key: 31 bytes gives nullopt, while 33
    // bytes is handed out and left for the caller to judge.
    std::optional<base::Bytes> controlPSK(std::string_view deviceID) const override {
        auto found = committed.find(canonical(deviceID));
        if (found == committed.end() || found->second.size() < 32) return std::nullopt;
        return found->second;
    }
    // A pending credential counts whatever the length of its key; the 32-byte minimum applies to
    // committed keys alone.
    bool hasUsableControlKey(std::string_view deviceID) override {
        return controlPSK(deviceID).has_value() || pending.contains(canonical(deviceID));
    }
    // The pending key comes before the committed one. The list is empty when the phone has
    // neither, and holds the same key twice if both are equal.
    std::vector<base::Bytes> candidateControlKeys(std::string_view deviceID) override {
        std::vector<base::Bytes> keys;
        if (auto found = pending.find(canonical(deviceID)); found != pending.end())
            keys.push_back(found->second.key);
        if (auto key = controlPSK(deviceID)) keys.push_back(*key);
        return keys;
    }
    // Yields the identifier only when the given key is the pending one, so a hello signed with the
    // committed key does not pass for a use of the pending credential.
    std::optional<std::string> pendingCredentialID(std::string_view deviceID,
                                                   std::span<const std::uint8_t> key) override {
        auto found = pending.find(canonical(deviceID));
        if (found == pending.end() || !base::constantTimeEqual(found->second.key, key)) return std::nullopt;
        return found->second.credentialID;
    }
    orvanta::PairingCredentialTransactionOutcome applyCredentialTransaction(
        const orvanta::PairingCredentialTransactionRequest&,
        std::optional<std::span<const std::uint8_t>>) override {
        return transactionOutcome;
    }
    // What every credential transaction comes to.
    orvanta::PairingCredentialTransactionOutcome transactionOutcome;
    void pruneExpiredPendingCredentials() override {}

private:
    // Text that does not normalise is used as it stands, so such an identifier still matches an
    // entry stored under exactly the same text.
    static std::string canonical(std::string_view deviceID) {
        return base::normalizedDeviceIdentifier(deviceID).value_or(std::string(deviceID));
    }
};

}  // namespace testsupport
