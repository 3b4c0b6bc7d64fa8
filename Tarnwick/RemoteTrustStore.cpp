/*
 * Turns the host's identity, its trusted phones and their pairing cooldown into JSON and back, and
 * keeps that text as a single keychain item. Loading parses, decodes, checks the invariants and
 * tries the signing key in turn; a failure at one of these steps is returned as an error and the
 * stored item stays as it is. Only a missing item leads to a new identity, which goes through save
 * before the caller sees it.
 */
#include "Tarnwick/RemoteTrustStore.hpp"

#include <algorithm>

#include "Base/Uuid.hpp"
#include "Tarnwick/CompanionCrypto.hpp"

namespace tarnwick {
namespace {

// An empty controller list passes, as it must for a freshly made host: all_of is true over no
// elements. 64 controllers pass; a 65th makes the whole snapshot fail to load, not just that
// entry.
bool satisfiesInvariants(const RemoteTrustSnapshot& snapshot) {
    if (snapshot.identity.signingKey.size() != 32 || snapshot.identity.identifier.empty()) return false;
    if (snapshot.controllers.size() > RemoteTrustSnapshot::maximumControllers) return false;
    return std::all_of(snapshot.controllers.begin(), snapshot.controllers.end(), [](const auto& controller) {
        return !controller.id.empty() && controller.publicKey.size() == 32;
    });
}

}  // namespace

base::Json toJson(const RemoteTrustSnapshot& snapshot) {
    base::Json controllers = base::Json::array();
    for (const auto& controller : snapshot.controllers) controllers.push_back(toJson(controller));
    base::Json json{{"controllers", std::move(controllers)}, {"identity", toJson(snapshot.identity)}};
    if (!snapshot.cooldown.empty()) {
        base::Json cooldown{{"failedWindows", snapshot.cooldown.failedWindows}};
        if (snapshot.cooldown.blockedUntil) cooldown["blockedUntil"] = *snapshot.cooldown.blockedUntil;
        json["pairingCooldown"] = std::move(cooldown);
    }
    return json;
}

namespace {

base::JsonResult<RemotePairingCooldown> trustCooldownFromJson(const base::Json& value) {
    base::JsonReader reader(value);
    RemotePairingCooldown cooldown;
    cooldown.failedWindows = reader.integer<int>("failedWindows");
    cooldown.blockedUntil = reader.optionalNumber("blockedUntil");
    // Counts from 0 to 16 are taken. A count of 17 fails the reader, and the caller then drops the
    // whole cooldown, blockedUntil included.
    if (cooldown.failedWindows < 0 || cooldown.failedWindows > RemotePairingCooldown::maximumFailedWindows)
        reader.fail("failedWindows", "out of range");
    return reader.finish(cooldown);
}

}  // namespace

base::JsonResult<RemoteTrustSnapshot> remoteTrustSnapshotFromJson(const base::Json& value) {
    base::JsonReader reader(value);
    RemoteTrustSnapshot snapshot;
    snapshot.identity = reader.object("identity", remoteIdentityFromJson);
    snapshot.controllers = reader.array("controllers", pairedRemoteControllerFromJson);
    // A cooldown that does not read is dropped on its own: it must never cost the pairings.
    if (const auto* cooldown = reader.raw("pairingCooldown")) {
        if (auto decoded = trustCooldownFromJson(*cooldown)) snapshot.cooldown = *decoded;
    }
    return reader.finish(std::move(snapshot));
}

RemoteIdentity makeRemoteIdentity() {
    std::string identifier = base::Uuid::random().upperText();
    std::erase(identifier, '-');
    return {std::move(identifier), ed25519GeneratePrivateKey()};
}

KeychainRemoteTrustStore::KeychainRemoteTrustStore(std::shared_ptr<platform::Keychain> keychain,
                                                   std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

RemoteResult<RemoteTrustSnapshot> KeychainRemoteTrustStore::load() {
    const auto stored = keychain_->read(service_, account);
    if (!stored) {
        // Any other status must not pass for a first run: a new identity saved then could replace
        // the stored one and lose the pairings.
        if (stored.error() != platform::KeychainStatus::itemNotFound)
            return failure(RemoteProtocolError::persistence);
        RemoteTrustSnapshot fresh{makeRemoteIdentity(), {}};
        // Saved before it is returned, so that no identity is handed out that the keychain did not
        // take. The update inside save finds no item here, so add creates it.
        if (const auto saved = save(fresh); !saved) return failure(saved.error());
        return fresh;
    }
    const auto json = base::parseJson(base::toString(*stored));
    if (!json) return failure(RemoteProtocolError::malformed);
    auto snapshot = remoteTrustSnapshotFromJson(*json);
    if (!snapshot) return failure(RemoteProtocolError::malformed);
    if (!satisfiesInvariants(*snapshot)) return failure(RemoteProtocolError::persistence);
    // The key must load as an Ed25519 private key, not merely be 32 bytes long.
    if (const auto publicKey = ed25519PublicKey(snapshot->identity.signingKey); !publicKey) {
        return failure(publicKey.error());
    }
    // The dereferenced result is an lvalue, so without the move the keys and controllers would be
    // copied.
    return std::move(*snapshot);
}

RemoteResult<void> KeychainRemoteTrustStore::save(const RemoteTrustSnapshot& snapshot) {
    const auto json = base::encodeJson(toJson(snapshot));
    if (!json) return failure(RemoteProtocolError::malformed);
    const auto data = base::asBytes(*json);
    // Update goes first because the item normally exists already; add is the fallback for
    // itemNotFound alone, and other failures end the save.
    const auto updated = keychain_->update(service_, account, data);
    if (updated == platform::KeychainStatus::success) return {};
    if (updated != platform::KeychainStatus::itemNotFound) return failure(RemoteProtocolError::persistence);
    if (keychain_->add(service_, account, data) != platform::KeychainStatus::success) {
        return failure(RemoteProtocolError::persistence);
    }
    return {};
}

}  // namespace tarnwick
