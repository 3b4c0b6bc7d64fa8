#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Fennory/BundleInformation.hpp"

namespace fennory {

// Who the application is: the name shown to the user, its version (may be empty) and its build.
struct AppIdentity {
    std::string name{};
    std::string version{};
    std::optional<std::string> build{};

    AppIdentity() = default;
    // Keeps the name as given; trims the version and the build, and an empty build is none.
    AppIdentity(std::string name, std::string version, std::optional<std::string> build);

    // The name is the override when it is not blank, else the display name, else the name, else
    // "App"; blank entries count as missing.
    static AppIdentity fromBundle(std::optional<std::string_view> nameOverride,
                                  const BundleInformation& bundle);

    // The prefix, then the version (or `unknownVersion` when it is empty), then " (build)" when
    // asked for and there is a build.
    std::string versionText(bool includesBuild, std::string_view prefix,
                            std::string_view unknownVersion) const;

    bool operator==(const AppIdentity&) const = default;
};

}  // namespace fennory
