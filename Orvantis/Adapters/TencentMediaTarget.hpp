#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

inline constexpr std::string_view tencentBundleIdentifier = "com.tencent.tenvideo";

// One running instance of the video player as it was resolved. Two targets are the same
// instance only when all seven fields are equal.
struct TencentMediaTarget {
    std::string bundleID{};
    std::int32_t pid = 0;
    double launchedAt = 0;  // wall-clock seconds since 1970
    // The application's desktop entry with symbolic links resolved; "a file URL" means an
    // absolute path.
    std::filesystem::path applicationURL{};
    std::optional<std::string> version{};
    std::optional<std::string> build{};
    // The entry declares itself the handler of the "qqlive" scheme.
    bool registersControlScheme = false;

    bool operator==(const TencentMediaTarget&) const = default;
    bool hasFileLocation() const { return applicationURL.is_absolute(); }
};

}  // namespace orvanta
