/*
 * Builds a list of possible property list paths from home folders, then looks for or deletes the
 * files there. homeCandidates gathers the folders, the constructor turns them into distinct paths,
 * and firstExisting and removeAll walk those in order.
 */
#include "Orvantis/Core/LegacyLaunchAgents.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "Base/Log.hpp"

namespace orvanta {

namespace {

std::optional<std::filesystem::path> accountHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A missing account is reported as success with a null result, so both are tested. The strings
    // in entry point into buffer, hence the copy into a path before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(result->pw_dir);
}

}  // namespace

LegacyLaunchAgents::LegacyLaunchAgents(std::vector<std::filesystem::path> homeFolders) {
    for (const auto& home : homeFolders) {
        // An empty home would give a relative path, resolved against the working directory.
        if (home.empty()) continue;
        auto url = home / relativePath;
        if (std::ranges::find(urls_, url) == urls_.end()) urls_.push_back(std::move(url));
    }
}

std::vector<std::filesystem::path> LegacyLaunchAgents::homeCandidates(
    const platform::Paths& paths, const platform::Environment& environment) {
    std::vector<std::filesystem::path> homes;
    if (auto home = accountHome()) homes.push_back(std::move(*home));
    homes.push_back(paths.home);
    if (auto home = environment.get("HOME")) homes.emplace_back(*home);
    return homes;
}

std::optional<std::filesystem::path> LegacyLaunchAgents::firstExisting() const {
    for (const auto& url : urls_) {
        std::error_code error;
        // A path that cannot be examined counts as absent, and the search moves on.
        if (std::filesystem::exists(url, error)) return url;
    }
    return std::nullopt;
}

void LegacyLaunchAgents::removeAll() const {
    const base::Logger log("org.velmark.orvanta", "configuration");
    for (const auto& url : urls_) {
        std::error_code error;
        if (!std::filesystem::exists(url, error)) continue;
        std::filesystem::remove(url, error);
        if (error) log.debug("legacy launch agent could not be removed: {}", base::pub(error.message()));
    }
}

}  // namespace orvanta
