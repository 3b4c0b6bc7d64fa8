#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Json.hpp"
#include "Platform/Keychain.hpp"
#include "Tarnwick/RemoteHostValues.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

// How long phones' own pairing requests stay refused, kept with the trusted phones so that a
// restart does not hand a stranger a fresh run of PIN windows.
struct RemotePairingCooldown {
    // Windows in a row that closed with failed attempts.
    int failedWindows = 0;
    // Wall-clock seconds since 1970 before which no phone's request is taken.
    std::optional<double> blockedUntil;

    static constexpr int maximumFailedWindows = 16;

    bool empty() const { return failedWindows == 0 && !blockedUntil; }
    bool operator==(const RemotePairingCooldown&) const = default;
};

// The host's identity and the phones it trusts, kept together in one keychain item.
struct RemoteTrustSnapshot {
    RemoteIdentity identity;
    std::vector<PairedRemoteController> controllers;
    // Written only when there is one, so that the item reads as before for every other host.
    RemotePairingCooldown cooldown{};

    static constexpr std::size_t maximumControllers = 64;

    bool operator==(const RemoteTrustSnapshot&) const = default;
};

base::Json toJson(const RemoteTrustSnapshot& snapshot);
base::JsonResult<RemoteTrustSnapshot> remoteTrustSnapshotFromJson(const base::Json& value);

class RemoteTrustPersistence {
public:
    virtual ~RemoteTrustPersistence() = default;
    // The stored snapshot, or a new identity with no controllers (saved first) when none is
    // stored. `persistence` for keychain failures and broken invariants; `malformed` when the
    // stored bytes are not a snapshot's JSON.
    virtual RemoteResult<RemoteTrustSnapshot> load() = 0;
    virtual RemoteResult<void> save(const RemoteTrustSnapshot& snapshot) = 0;
};

// Reads and writes the item on every call; it caches nothing. The item is never deleted here and
// its contents never reach a log. Blocking: the remote server calls it from its own executor.
class KeychainRemoteTrustStore final : public RemoteTrustPersistence {
public:
    static constexpr std::string_view account = "identity-and-controllers-v1";

    KeychainRemoteTrustStore(std::shared_ptr<platform::Keychain> keychain, std::string service);

    RemoteResult<RemoteTrustSnapshot> load() override;
    RemoteResult<void> save(const RemoteTrustSnapshot& snapshot) override;

    const std::string& service() const { return service_; }

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::string service_;
};

// A fresh identity: an upper-case UUID text without hyphens and a new Ed25519 key.
RemoteIdentity makeRemoteIdentity();

}  // namespace tarnwick
