/*
 * Turns a keychain status into text, using the enumerator's own name.
 */
#include "Platform/Keychain.hpp"

namespace platform {

Keychain::~Keychain() = default;

std::string_view toString(KeychainStatus status) {
    switch (status) {
        case KeychainStatus::success: return "success";
        case KeychainStatus::itemNotFound: return "itemNotFound";
        case KeychainStatus::duplicateItem: return "duplicateItem";
        case KeychainStatus::failure: return "failure";
    }
    // Reached only by a value outside the enumerators, which then reads as a failure.
    return "failure";
}

}  // namespace platform
