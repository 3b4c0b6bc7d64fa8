#pragma once

#include <optional>
#include <string>

namespace fennory {

// What an application says about itself: its names, its version and its build. On this system it
// comes from the build (the project's name, version and commit), not from a bundle's file.
struct BundleInformation {
    std::optional<std::string> displayName{};
    std::optional<std::string> name{};
    std::optional<std::string> shortVersion{};
    std::optional<std::string> buildVersion{};

    bool operator==(const BundleInformation&) const = default;
};

}  // namespace fennory
