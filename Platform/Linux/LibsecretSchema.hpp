#pragma once

#include <libsecret/secret.h>

namespace platform {

// The schemas the program files its Secret Service items under; an item is found by its
// "service" and "account" attributes. The names are stored with every item, so they never change.
enum class LibsecretSchema {
    genericPassword,  // the unlock password's store
    keychain,         // the keychain's generic passwords
};

const SecretSchema* libsecretSchema(LibsecretSchema which);

}  // namespace platform
