#pragma once

#include "Platform/SecretStore.hpp"

namespace platform {

// The Secret Service of the desktop (GNOME Keyring, KWallet's bridge) through libsecret, on the
// process's session bus. Items live in the default collection, which the desktop unlocks at login
// and which stays readable while the screen is locked. Where no Secret Service answers, writes
// report `unavailable` and reads find nothing: the secret never falls back to a file.
class LibsecretSecretStore final : public SecretStore {
public:
    Status store(const SecretItem& item, const std::string& secret) override;
    std::optional<std::string> lookup(const SecretItem& item, Status* status = nullptr) override;
    Status remove(const SecretItem& item) override;
};

}  // namespace platform
