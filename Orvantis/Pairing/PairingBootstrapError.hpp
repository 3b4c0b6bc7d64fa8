#pragma once

#include <string_view>

namespace orvanta {

// Why a control credential could not be issued during the bootstrap exchange.
enum class PairingBootstrapError {
    invalidSession,
    invalidProvisionedCredential,
};

std::string_view describe(PairingBootstrapError error);

}  // namespace orvanta
