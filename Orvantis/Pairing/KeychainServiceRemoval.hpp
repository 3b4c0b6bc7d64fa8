#pragma once

#include <string_view>

#include "Platform/Keychain.hpp"

namespace orvanta {

// Deletes every item of a keychain service. Finding none is success; otherwise the first status
// other than success or not-found ends the removal and is returned.
platform::KeychainStatus removeAllKeychainItems(platform::Keychain& keychain, std::string_view service);

}  // namespace orvanta
