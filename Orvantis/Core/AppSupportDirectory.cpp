/*
 * Picks the data folder and fills in a missing bundle identifier; both functions only compute
 * values and touch no file.
 */
#include "Orvantis/Core/AppSupportDirectory.hpp"

namespace orvanta {

std::filesystem::path appSupportDirectory(const std::optional<std::string>& bundleIdentifier,
                                          const std::filesystem::path& baseDirectory) {
    // An empty optional equals no string, so a missing identifier never counts as development.
    const bool development = bundleIdentifier == developmentBundleIdentifier;
    return baseDirectory / (development ? "Orvanta.dev" : "Orvanta");
}

std::string bundleIdentifierOrDefault(const std::optional<std::string>& bundleIdentifier) {
    return bundleIdentifier.value_or(std::string(defaultBundleIdentifier));
}

}  // namespace orvanta
