#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

inline constexpr std::string_view defaultBundleIdentifier = "org.velmark.Orvanta";
inline constexpr std::string_view developmentBundleIdentifier = "org.velmark.Orvanta.dev";

// The application's own folder below the user's application-support folder: "Orvanta.dev" for
// the development identifier so that a development build never touches the user's real data,
// "Orvanta" otherwise (also without an identifier). Creates nothing.
std::filesystem::path appSupportDirectory(const std::optional<std::string>& bundleIdentifier,
                                          const std::filesystem::path& baseDirectory);

// The identifier that names the lock file and the files clearing user data keeps.
std::string bundleIdentifierOrDefault(const std::optional<std::string>& bundleIdentifier);

}  // namespace orvanta
