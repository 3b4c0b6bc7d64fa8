#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/Environment.hpp"
#include "Platform/Paths.hpp"

namespace orvanta {

// The per-user launch agent that earlier versions installed to start at login. Its property list
// may sit below any of the user's home folders as the system, the process and the environment
// name them; each distinct candidate is looked at.
class LegacyLaunchAgents {
public:
    static constexpr const char* relativePath = "Library/LaunchAgents/org.velmark.orvanta.launcher.plist";

    explicit LegacyLaunchAgents(std::vector<std::filesystem::path> homeFolders);

    // The account's home folder from the user database, the process's home, and $HOME when set.
    static std::vector<std::filesystem::path> homeCandidates(const platform::Paths& paths,
                                                             const platform::Environment& environment);

    // One path per distinct home folder, in order, whether or not the file exists.
    const std::vector<std::filesystem::path>& urls() const { return urls_; }
    std::optional<std::filesystem::path> firstExisting() const;
    // Failures are passed over: a leftover agent must never block the login item.
    void removeAll() const;

private:
    std::vector<std::filesystem::path> urls_;
};

}  // namespace orvanta
