/*
 * Moves the preferences and configuration of a former sandboxed install to their present places,
 * once. runIfNeeded decides whether to try and supplies the paths and the flush check; run looks
 * for the marker and takes the lock; runLocked does the work. That work has a fixed order: read
 * and validate the old files, back up what is about to be replaced, write the configuration, then
 * store the preferences with the marker. The marker comes last, so a run that fails earlier is
 * tried again next time.
 */
#include "Orvantis/Core/SandboxDataMigration.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "Base/Json.hpp"
#include "Orvantis/Core/AppConfiguration.hpp"
#include "Orvantis/Core/AppSupportDirectory.hpp"
#include "Platform/AtomicFile.hpp"

namespace orvanta {

namespace {

// A file counts as a configuration only if at least one of these is present and not null, so {}
// and {"version": null} are both refused.
constexpr std::array<std::string_view, 8> configurationKeys{
    "autoStart", "showNotifications", "soundEnabled",  "remoteControlEnabled",
    "version",   "hasLaunchedBefore", "bluetoothWake", "appleTVRemote",
};

StorageMigrationError posixError(int code) {
    return StorageMigrationError{"POSIX", code};
}

StorageMigrationError jsonError() {
    return StorageMigrationError{"JSON", 1};
}

// Holds the migration lock until the run ends, on every path out of it.
class MigrationLock {
public:
    // Holds nothing: the descriptor stays -1 and the destructor returns at once.
    MigrationLock() = default;
    explicit MigrationLock(int descriptor) : descriptor_(descriptor) {}
    // The source is left at -1, so a lock moved out through std::expected is released by one
    // object only.
    MigrationLock(MigrationLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    MigrationLock& operator=(MigrationLock&&) = delete;
    ~MigrationLock() {
        if (descriptor_ < 0) return;
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
    }

private:
    int descriptor_ = -1;
};

std::expected<MigrationLock, StorageMigrationError> acquireMigrationLock(
    const SandboxDataMigration::Locations& locations) {
    struct stat status {};
    if (::stat(locations.container().c_str(), &status) != 0) {
        if (errno == ENOENT) return MigrationLock();  // no former install: nothing to exclude
        return std::unexpected(posixError(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::unexpected(
            SandboxDataMigration::error(SandboxDataMigration::MigrationError::invalidFile));
    }
    std::error_code created;
    // Opening with O_CREAT makes the file but not its folders.
    std::filesystem::create_directories(locations.lockFile().parent_path(), created);
    if (created) return std::unexpected(posixError(created.value()));
    const int descriptor =
        ::open(locations.lockFile().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::unexpected(posixError(errno));
    // Does not wait: while another process holds the lock, this fails at once and the run ends
    // with a POSIX error.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may change errno.
        const int code = errno;
        ::close(descriptor);
        return std::unexpected(posixError(code));
    }
    return MigrationLock(descriptor);
}

// Tells two failures apart: text that does not parse is a JSON error, while valid JSON of another
// shape, such as [1], is invalidFile.
std::expected<nlohmann::json, StorageMigrationError> parseObject(const std::vector<std::uint8_t>& bytes) {
    auto parsed =
        base::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) return std::unexpected(jsonError());
    if (!parsed->is_object()) {
        return std::unexpected(
            SandboxDataMigration::error(SandboxDataMigration::MigrationError::invalidFile));
    }
    return std::move(*parsed);
}

std::expected<void, StorageMigrationError> validateConfiguration(const std::vector<std::uint8_t>& bytes) {
    auto object = parseObject(bytes);
    if (!object) return std::unexpected(object.error());
    const bool recognised = std::ranges::any_of(configurationKeys, [&](std::string_view key) {
        const auto found = object->find(std::string(key));
        return found != object->end() && !found->is_null();
    });
    if (!recognised) {
        return std::unexpected(
            SandboxDataMigration::error(SandboxDataMigration::MigrationError::invalidFile));
    }
    // The parsed configuration is dropped; this only proves that it can be read. runLocked later
    // writes the original bytes.
    if (!AppConfiguration::fromJson(*object))
        return std::unexpected(StorageMigrationError{"AppConfiguration", 1});
    return {};
}

std::vector<std::uint8_t> bytesOf(const nlohmann::json& value) {
    const std::string text = value.dump(2);
    return {text.begin(), text.end()};
}

}  // namespace

std::filesystem::path SandboxDataMigration::Locations::container() const {
    return home / ".var" / "app" / bundleIdentifier;
}
std::filesystem::path SandboxDataMigration::Locations::legacyPreferences() const {
    return container() / "config" / "Orvanta" / "defaults" / (bundleIdentifier + ".json");
}
std::filesystem::path SandboxDataMigration::Locations::legacyConfiguration() const {
    // The sandboxed install always used the folder "Orvanta", whatever its identifier.
    return container() / "data" / "Orvanta" / "config.json";
}
std::filesystem::path SandboxDataMigration::Locations::lockFile() const {
    return container() / "data" / "Orvanta" / (bundleIdentifier + ".lock");
}
std::filesystem::path SandboxDataMigration::Locations::targetConfiguration() const {
    return appSupportDirectory(bundleIdentifier, applicationSupport) / "config.json";
}
std::filesystem::path SandboxDataMigration::Locations::backupFolder() const {
    return applicationSupport / "Orvanta Sandbox Migration" / bundleIdentifier;
}

// The enumerator's numeric value becomes the error code, so renumbering MigrationError changes the
// codes callers receive.
StorageMigrationError SandboxDataMigration::error(MigrationError error) {
    return StorageMigrationError{std::string(errorDomain), static_cast<long>(error)};
}

// Has three results that callers rely on: nullopt for a missing file, bytes (possibly none) for a
// regular file within the limit, and an error for the rest. An empty file is therefore present,
// not absent.
std::expected<std::optional<std::vector<std::uint8_t>>, StorageMigrationError> readBoundedFile(
    const std::filesystem::path& path, std::uintmax_t limit) {
    const auto invalid =
        std::unexpected(SandboxDataMigration::error(SandboxDataMigration::MigrationError::invalidFile));
    struct stat status {};
    // lstat looks at a link itself, so a symbolic link fails the regular file test below instead
    // of being followed.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(posixError(errno));
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > limit) return invalid;
    // Opened without following a link and without blocking, then checked again on the open
    // file, so a file swapped in between cannot be a pipe or grow past the limit unseen.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        // The file vanished after lstat, which counts as missing too.
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) return invalid;
        return std::unexpected(posixError(errno));
    }
    std::vector<std::uint8_t> bytes;
    // Closes the descriptor on the error paths after the open. The argument is built before the
    // call, so an errno in it is read before close can change it.
    const auto fail = [&](auto result) {
        ::close(descriptor);
        return result;
    };
    if (::fstat(descriptor, &status) != 0) return fail(std::unexpected(posixError(errno)));
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > limit) return fail(invalid);
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const auto count = ::read(descriptor, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail(std::unexpected(posixError(errno)));
        if (count == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
        // The file may grow while it is read, so the size seen by fstat is not enough. With a
        // limit of 100, byte 101 ends the read with an error.
        if (bytes.size() > limit) return fail(invalid);
    }
    ::close(descriptor);
    return bytes;
}

SandboxDataMigration::SandboxDataMigration(Locations locations,
                                           std::shared_ptr<platform::UserDefaults> defaults,
                                           std::string domainName, std::function<bool()> flushPreferences)
    : locations_(std::move(locations)),
      defaults_(std::move(defaults)),
      domainName_(std::move(domainName)),
      flushPreferences_(std::move(flushPreferences)) {}

std::expected<SandboxDataMigration::Outcome, StorageMigrationError> SandboxDataMigration::run() {
    const auto current = defaults_->persistentDomain(domainName_).value_or(nlohmann::json::object());
    // Checked before locking, so a finished migration touches no files. Only an integer above zero
    // counts: 0, true, "1" and 1.0 do not.
    if (const auto marker = current.find(std::string(markerKey));
        marker != current.end() && marker->is_number_integer() && marker->get<std::int64_t>() > 0) {
        return Outcome::alreadyMigrated;
    }
    // Must stay a named local: it holds the lock until runLocked has returned.
    auto lock = acquireMigrationLock(locations_);
    if (!lock) return std::unexpected(lock.error());
    return runLocked();
}

std::expected<SandboxDataMigration::Outcome, StorageMigrationError> SandboxDataMigration::runLocked() {
    // Read again now that the lock is held. This copy is what gets backed up, and what goes back
    // if saving fails.
    const auto previous = defaults_->persistentDomain(domainName_).value_or(nlohmann::json::object());
    // Both old files are read before a backup, configuration or preference is written, so a read
    // error leaves those as they were.
    auto preferences = readBoundedFile(locations_.legacyPreferences());
    if (!preferences) return std::unexpected(preferences.error());
    auto configuration = readBoundedFile(locations_.legacyConfiguration());
    if (!configuration) return std::unexpected(configuration.error());

    // With neither old file present, the current domain is kept and just gains the marker.
    nlohmann::json domain = previous;
    Outcome outcome = Outcome::markedOnly;
    if (*preferences || *configuration) {
        // A configuration without preferences is refused, but preferences without a configuration
        // are accepted.
        if (!*preferences) return std::unexpected(error(MigrationError::missingLegacyPreferences));
        auto legacyDomain = parseObject(**preferences);
        if (!legacyDomain) return std::unexpected(legacyDomain.error());
        if (*configuration) {
            if (auto valid = validateConfiguration(**configuration); !valid)
                return std::unexpected(valid.error());
        }
        // The backups come before the writes they protect against, and failing to make one stops
        // the migration.
        if (auto saved = writeBackup(bytesOf(previous), defaultsBackupName); !saved) {
            return std::unexpected(saved.error());
        }
        auto target = readBoundedFile(locations_.targetConfiguration());
        if (!target) return std::unexpected(target.error());
        if (*target) {
            if (auto saved = writeBackup(**target, configurationBackupName); !saved)
                return std::unexpected(saved.error());
        }
        if (*configuration) {
            const auto written =
                platform::writeFileAtomically(locations_.targetConfiguration(), **configuration);
            if (!written) return std::unexpected(posixError(written.error().value()));
        }
        // Replaces the domain and does not merge it: with {"a": 1} now and {"b": 2} in the old
        // file, the result is {"b": 2} plus the marker. Key a survives only in the backup.
        domain = std::move(*legacyDomain);
        outcome = Outcome::migrated;
    }

    // Set after the replacement, so it overwrites a marker that came with the old preferences.
    domain[std::string(markerKey)] = 1;
    defaults_->setPersistentDomain(domain, domainName_);
    // Success needs a flush callback, a true result from it, and a domain that reads back equal.
    // An empty callback therefore counts as not saved.
    if (flushPreferences_ && flushPreferences_() &&
        defaults_->persistentDomain(domainName_).value_or(nlohmann::json::object()) == domain) {
        return outcome;
    }
    // Never leave a half-written domain: the one found at the start goes back.
    defaults_->setPersistentDomain(previous, domainName_);
    // The result is not used, since the run reports failure either way.
    if (flushPreferences_) flushPreferences_();
    return std::unexpected(error(MigrationError::preferencesNotSaved));
}

std::expected<void, StorageMigrationError> SandboxDataMigration::writeBackup(
    const std::vector<std::uint8_t>& bytes, std::string_view name) {
    const auto path = locations_.backupFolder() / name;
    auto existing = readBoundedFile(path);
    // An existing backup that is unreadable, too large or not a regular file is an error, not a
    // reason to write a new one.
    if (!existing) return std::unexpected(existing.error());
    // The first backup ever written is the one worth keeping: a retry must not replace it.
    if (*existing) return {};
    if (auto created = platform::createPrivateDirectory(locations_.backupFolder()); !created) {
        return std::unexpected(posixError(created.error().value()));
    }
    if (auto written = platform::writeFileAtomically(path, bytes, 0600); !written) {
        return std::unexpected(posixError(written.error().value()));
    }
    return {};
}

std::expected<void, StorageMigrationError> SandboxDataMigration::runIfNeeded(
    const platform::Environment& environment, std::shared_ptr<platform::UserDefaults> defaults,
    const std::filesystem::path& defaultsFolder, const std::filesystem::path& applicationSupport,
    std::optional<std::filesystem::path> home) {
    // Being set is enough, even to empty text. The skip reports success, so callers cannot tell it
    // from a completed run.
    for (const auto* name : {"XCTestConfigurationFilePath", "XCTestSessionIdentifier", "XCTestBundlePath"}) {
        if (environment.get(name)) return {};
    }
    // An instance name that is set but empty counts as unset, and the migration goes ahead.
    if (const auto instance = environment.get("ORVANTA_INSTANCE"); instance && !instance->empty()) return {};
    // A relative home would make the old install's location depend on the working directory.
    if (!home || home->empty() || !home->is_absolute())
        return std::unexpected(error(MigrationError::invalidHomeDirectory));

    const std::string identifier(defaultBundleIdentifier);
    const std::string domain = defaults->domain();
    // Captures by value, so the callback holds its own share of the defaults store.
    SandboxDataMigration migration(
        Locations{identifier, *home, applicationSupport}, defaults, domain,
        [defaults, defaultsFolder, domain] {
            if (!defaults->synchronize()) return false;
            // Verified against what a fresh reader finds on disk.
            const auto onDisk = platform::UserDefaults::file(defaultsFolder, domain);
            return onDisk->persistentDomain(domain) == defaults->persistentDomain(domain);
        });
    auto outcome = migration.run();
    if (!outcome) return std::unexpected(outcome.error());
    // The outcome is dropped: migrated, markedOnly and alreadyMigrated look the same to the
    // caller.
    return {};
}

}  // namespace orvanta
