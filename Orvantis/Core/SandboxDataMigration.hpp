#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Core/StorageMigrationError.hpp"
#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// Moves the settings of a sandboxed (Flatpak) install, kept below ~/.var/app/<identifier>/, into
// the user's own folders once: the old defaults domain and "config.json". The old files are read
// under a lock with size and type limits and validated; what is about to be replaced is backed up
// first; the new defaults domain is verified on disk and put back as it was when it is not.
class SandboxDataMigration {
public:
    enum class MigrationError {
        invalidHomeDirectory,
        invalidFile,
        missingLegacyPreferences,
        preferencesNotSaved
    };
    enum class Outcome { alreadyMigrated, markedOnly, migrated };

    struct Locations {
        std::string bundleIdentifier;
        std::filesystem::path home;                // the user's real home folder
        std::filesystem::path applicationSupport;  // ${XDG_DATA_HOME:-~/.local/share}

        std::filesystem::path container() const;  // ~/.var/app/<identifier>
        std::filesystem::path legacyPreferences() const;
        std::filesystem::path legacyConfiguration() const;
        std::filesystem::path lockFile() const;
        std::filesystem::path targetConfiguration() const;
        std::filesystem::path backupFolder() const;
    };

    inline static constexpr std::string_view markerKey = "Orvanta.Storage.NonSandboxMigrationVersion";
    inline static constexpr std::uintmax_t sizeLimit = 16 * 1024 * 1024;
    inline static constexpr std::string_view errorDomain = "SandboxDataMigration.MigrationError";
    inline static constexpr std::string_view defaultsBackupName = "previous-defaults.json";
    inline static constexpr std::string_view configurationBackupName = "previous-config.json";

    SandboxDataMigration(Locations locations, std::shared_ptr<platform::UserDefaults> defaults,
                         std::string domainName, std::function<bool()> flushPreferences);

    std::expected<Outcome, StorageMigrationError> run();

    // The start-up entry: skipped under a test host and for a side-by-side instance; otherwise runs
    // with the application's own defaults, verifying the domain on disk after writing it.
    static std::expected<void, StorageMigrationError> runIfNeeded(
        const platform::Environment& environment, std::shared_ptr<platform::UserDefaults> defaults,
        const std::filesystem::path& defaultsFolder, const std::filesystem::path& applicationSupport,
        std::optional<std::filesystem::path> home);

    static StorageMigrationError error(MigrationError error);

private:
    std::expected<Outcome, StorageMigrationError> runLocked();
    std::expected<void, StorageMigrationError> writeBackup(const std::vector<std::uint8_t>& bytes,
                                                           std::string_view name);

    Locations locations_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::string domainName_;
    std::function<bool()> flushPreferences_;
};

// A file read under the migration's rules: nullopt when it does not exist; invalidFile when it is
// not a regular file (a link, a folder, a pipe) or larger than the limit.
std::expected<std::optional<std::vector<std::uint8_t>>, StorageMigrationError> readBoundedFile(
    const std::filesystem::path& path, std::uintmax_t limit = SandboxDataMigration::sizeLimit);

}  // namespace orvanta
