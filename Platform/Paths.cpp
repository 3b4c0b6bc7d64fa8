/*
 * Works out the folders for data, settings and cache as plain paths, without creating them. Both
 * factories end in one derivation, which starts from a home folder and lets each XDG folder it is
 * given replace the default below that home. The defaults and keychain folders are then built on
 * those results, so they move with them.
 */
#include "Platform/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

std::optional<std::filesystem::path> absoluteVariable(const Environment& environment, std::string_view name) {
    auto value = environment.get(name);
    if (!value || value->empty()) return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::filesystem::path homeFromPasswordDatabase() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A return of 0 with a null `result` means the user has no entry, so both are checked.
    // `pw_dir` points into `buffer`, so the returned path must be a copy.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return result->pw_dir;
    }
    // No usable home at all: keep the files out of the working folder and out of shared places.
    return std::filesystem::path("/nonexistent");
}

Paths derive(std::filesystem::path home, std::optional<std::filesystem::path> data,
             std::optional<std::filesystem::path> config, std::optional<std::filesystem::path> cache) {
    Paths paths;
    paths.home = std::move(home);
    paths.applicationSupport = data ? *data : paths.home / ".local" / "share";
    paths.configuration = config ? *config : paths.home / ".config";
    // XDG_CACHE_HOME=/c gives /c/Orvanta: unlike the two folders above, this one already ends in
    // the application's own folder.
    paths.cache = (cache ? *cache : paths.home / ".cache") / "Orvanta";
    paths.userDefaults = paths.configuration / "Orvanta" / "defaults";
    paths.keychain = paths.applicationSupport / "Orvanta" / "keychain";
    return paths;
}

}  // namespace

Paths Paths::fromEnvironment(const Environment& environment) {
    auto home = absoluteVariable(environment, "HOME");
    return derive(home ? *home : homeFromPasswordDatabase(), absoluteVariable(environment, "XDG_DATA_HOME"),
                  absoluteVariable(environment, "XDG_CONFIG_HOME"),
                  absoluteVariable(environment, "XDG_CACHE_HOME"));
}

Paths Paths::underRoot(const std::filesystem::path& root) {
    return derive(root / "home", std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace platform
