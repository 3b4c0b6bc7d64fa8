/*
 * Exercises the one-time move of preferences and configuration from a sandboxed install into the
 * new folders, on real files in a temporary home. A test arranges old and new files through the
 * fixture, runs the migration, then checks the outcome, the defaults domain and the files on disk.
 * A positive integer marker in the domain records that the move is done, so many checks look for
 * its presence or absence. Failures are compared by error domain and code.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Orvantis/Core/SandboxDataMigration.hpp"
#include "Support/FileInspection.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;
using Migration = SandboxDataMigration;
using Error = Migration::MigrationError;

const std::string migrationIdentifier = "org.velmark.Orvanta";

// Creates missing parent folders first, since opening the stream would otherwise fail without a
// report. The temporary stream closes at the end of the statement, so the text can be read back
// right after.
void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readMigrated(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A temporary home with a former sandboxed install below ~/.var/app and the new folders beside it.
struct MigrationFixture {
    // Declared first because the members below build their paths from it; members are destroyed in
    // reverse order, so the folder also outlives the defaults stored in it.
    testsupport::TemporaryDirectory root;
    Migration::Locations places{migrationIdentifier, root.path() / "home", root.path() / "home/.local/share"};
    std::filesystem::path defaultsFolder = root.path() / "home/.config/Orvanta/defaults";
    std::shared_ptr<platform::UserDefaults> defaults =
        platform::UserDefaults::file(defaultsFolder, migrationIdentifier);
    // Set to false to make the flush step report failure; synchronize() is then not called at all.
    bool flushWorks = true;
    int flushes = 0;

    MigrationFixture() { std::filesystem::create_directories(places.home); }

    // Builds a new migration on each call over the same places and defaults, which lets a test run
    // it twice like two starts. The flush callback holds a pointer to the fixture, so the result
    // must not outlive it.
    Migration migration() {
        return Migration(places, defaults, migrationIdentifier, [this] {
            ++flushes;
            return flushWorks && defaults->synchronize();
        });
    }

    void legacyPreferences(std::string_view json = R"({"AppLanguage":"de","old":true})") {
        write(places.legacyPreferences(), json);
    }
    void legacyConfiguration(std::string_view json = R"({"autoStart":true,"version":"1.0"})") {
        write(places.legacyConfiguration(), json);
    }
    // Returns a copy, with an empty object for a missing domain, so looking up an absent key gives
    // null and changes nothing in the stored defaults.
    nlohmann::json domain() const {
        return defaults->persistentDomain(migrationIdentifier).value_or(nlohmann::json::object());
    }
};

StorageMigrationError migrationCode(Error error) {
    return Migration::error(error);
}

TEST(SandboxDataMigration, NothingToMoveOnlyMarksTheDomainAndTakesNoLock) {
    MigrationFixture f;
    f.defaults->set("kept", 7);
    auto outcome = f.migration().run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, Migration::Outcome::markedOnly);
    EXPECT_EQ(f.domain()["kept"], 7);
    EXPECT_EQ(f.domain()[std::string(Migration::markerKey)], 1);
    EXPECT_FALSE(std::filesystem::exists(f.places.container()));
    EXPECT_FALSE(std::filesystem::exists(f.places.backupFolder()));
}

TEST(SandboxDataMigration, AFullMoveReplacesTheDomainAndConfigurationAfterBackingThemUp) {
    MigrationFixture f;
    // A key that exists only in the new domain shows that the old preferences replace the domain
    // and are not merged into it: it must vanish there and turn up in the backup.
    f.defaults->set("onlyNew", "x");
    write(f.places.targetConfiguration(), R"({"autoStart":false})");
    f.legacyPreferences();
    f.legacyConfiguration();

    auto outcome = f.migration().run();
    ASSERT_TRUE(outcome) << outcome.error().domain << " " << outcome.error().code;
    EXPECT_EQ(*outcome, Migration::Outcome::migrated);
    EXPECT_EQ(readMigrated(f.places.targetConfiguration()), R"({"autoStart":true,"version":"1.0"})");
    EXPECT_EQ(f.domain()["AppLanguage"], "de");
    EXPECT_FALSE(f.domain().contains("onlyNew"));
    EXPECT_EQ(f.domain()[std::string(Migration::markerKey)], 1);

    // What was replaced is kept aside, in private files, and survives in the defaults format.
    const auto backup = f.places.backupFolder();
    EXPECT_EQ(readMigrated(backup / Migration::configurationBackupName), R"({"autoStart":false})");
    EXPECT_EQ(nlohmann::json::parse(readMigrated(backup / Migration::defaultsBackupName))["onlyNew"], "x");
    EXPECT_EQ(testsupport::fileMode(backup), 0700u);
    EXPECT_EQ(testsupport::fileMode(backup / Migration::defaultsBackupName), 0600u);

    // On disk, for the next start: the marker stops every later run before it looks at a file.
    const auto fresh = platform::UserDefaults::file(f.defaultsFolder, migrationIdentifier);
    EXPECT_EQ(fresh->integer(Migration::markerKey), 1);
    // The folder has to go before a plain file can take its name. A former install that is a file
    // is refused with invalidFile in a run without the marker, so alreadyMigrated here shows that
    // the marker is checked first.
    std::filesystem::remove_all(f.places.container());
    write(f.places.container(), "not a folder any more");
    auto again = f.migration().run();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Migration::Outcome::alreadyMigrated);
}

TEST(SandboxDataMigration, AMarkerThatIsNotAPositiveIntegerLetsTheMigrationRunAgain) {
    // Zero, a string and a negative number each count as no marker, so the old preferences are
    // still moved.
    for (const nlohmann::json& marker : {nlohmann::json(0), nlohmann::json("1"), nlohmann::json(-3)}) {
        MigrationFixture f;
        f.defaults->set(Migration::markerKey, marker);
        f.legacyPreferences();
        auto outcome = f.migration().run();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, Migration::Outcome::migrated) << marker.dump();
    }
}

TEST(SandboxDataMigration, RefusedInputsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(MigrationFixture&)> arrange;
        StorageMigrationError expected;
    } cases[] = {
        {"configuration without preferences", [](MigrationFixture& f) { f.legacyConfiguration(); },
         migrationCode(Error::missingLegacyPreferences)},
        {"configuration with only nulls and unknown keys",
         [](MigrationFixture& f) {
             f.legacyPreferences();
             // Neither key yields a setting: the null counts as absent and "colour" is unknown. A
             // configuration with nothing usable in it is refused, not taken as empty.
             f.legacyConfiguration(R"({"autoStart":null,"colour":"blue"})");
         },
         migrationCode(Error::invalidFile)},
        {"configuration with a wrong type",
         [](MigrationFixture& f) {
             f.legacyPreferences();
             f.legacyConfiguration(R"({"autoStart":"yes"})");
         },
         StorageMigrationError{"AppConfiguration", 1}},
        {"preferences that are not an object", [](MigrationFixture& f) { f.legacyPreferences("[1,2]"); },
         migrationCode(Error::invalidFile)},
        {"preferences that are not JSON", [](MigrationFixture& f) { f.legacyPreferences("{\"a\":"); },
         StorageMigrationError{"JSON", 1}},
        {"preferences behind a symbolic link",
         [](MigrationFixture& f) {
             // The target holds valid JSON, so the refusal can only come from the link itself.
             write(f.root.path() / "elsewhere.json", "{}");
             std::filesystem::create_directories(f.places.legacyPreferences().parent_path());
             std::filesystem::create_symlink(f.root.path() / "elsewhere.json", f.places.legacyPreferences());
         },
         migrationCode(Error::invalidFile)},
        {"preferences that are a folder",
         [](MigrationFixture& f) { std::filesystem::create_directories(f.places.legacyPreferences()); },
         migrationCode(Error::invalidFile)},
        {"preferences that are a pipe",
         [](MigrationFixture& f) {
             // Opening a pipe for reading normally waits for a writer, and there is none here, so
             // the migration has to refuse it without blocking.
             std::filesystem::create_directories(f.places.legacyPreferences().parent_path());
             // A failed ASSERT inside the lambda leaves only the lambda; the loop below would
             // still run the migration for this case.
             ASSERT_EQ(::mkfifo(f.places.legacyPreferences().c_str(), 0600), 0);
         },
         migrationCode(Error::invalidFile)},
        {"preferences one byte over the limit",
         [](MigrationFixture& f) {
             f.legacyPreferences("{}");
             // Growing the file fills it with zero bytes, so the size is exact without writing
             // that much text.
             std::filesystem::resize_file(f.places.legacyPreferences(), Migration::sizeLimit + 1);
         },
         migrationCode(Error::invalidFile)},
        {"a former install that is a file, not a folder",
         [](MigrationFixture& f) { write(f.places.container(), "x"); }, migrationCode(Error::invalidFile)},
        {"the new preferences do not reach the disk",
         [](MigrationFixture& f) {
             f.legacyPreferences();
             // The only case where the input is good and the failure comes late, after the domain
             // was replaced, so it covers putting the old domain back.
             f.flushWorks = false;
         },
         migrationCode(Error::preferencesNotSaved)},
    };
    for (const auto& c : cases) {
        MigrationFixture f;
        // A known value set before the run, to be found again afterwards through a second defaults
        // object that reads the same folder.
        f.defaults->set("before", true);
        c.arrange(f);
        auto outcome = f.migration().run();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), c.expected)
            << c.name << ": " << outcome.error().domain << " " << outcome.error().code;
        // The domain is as it was (restored, where it had been replaced), on disk too.
        const auto fresh = platform::UserDefaults::file(f.defaultsFolder, migrationIdentifier);
        EXPECT_EQ(fresh->boolean("before"), true) << c.name;
        // Without a marker the next start tries the move again, so a refused run must not leave
        // one behind.
        EXPECT_FALSE(fresh->integer(Migration::markerKey)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(f.places.targetConfiguration())) << c.name;
    }
}

TEST(SandboxDataMigration, AFileOfExactlyTheLimitIsReadWhole) {
    testsupport::TemporaryDirectory root;
    const auto path = root.path() / "limit";
    write(path, "x");
    std::filesystem::resize_file(path, Migration::sizeLimit);
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // there was a file. An absent file is therefore a success with nothing inside, as the last
    // check shows.
    auto bytes = readBoundedFile(path);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(*bytes);
    EXPECT_EQ((*bytes)->size(), Migration::sizeLimit);
    EXPECT_FALSE(*readBoundedFile(root.path() / "absent"));
}

TEST(SandboxDataMigration, AnotherHolderOfTheLockStopsItAtOnce) {
    MigrationFixture f;
    f.legacyPreferences();
    std::filesystem::create_directories(f.places.lockFile().parent_path());
    // A flock lock belongs to the open file description, so this separate open conflicts with the
    // migration's own even though both are in one process.
    const int holder = ::open(f.places.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    auto outcome = f.migration().run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().domain, "POSIX");
    // The code is the plain errno value, which shows that the run gave up at once instead of
    // waiting for the holder.
    EXPECT_EQ(outcome.error().code, EWOULDBLOCK);
    EXPECT_FALSE(f.defaults->integer(Migration::markerKey));
    ::close(holder);

    // Released: the same migration goes through, and leaves the lock file private.
    EXPECT_TRUE(f.migration().run());
    EXPECT_EQ(testsupport::fileMode(f.places.lockFile()), 0600u);
}

TEST(SandboxDataMigration, TheFirstBackupIsNeverReplacedByARetry) {
    MigrationFixture f;
    // Stands for the backup of an earlier attempt. The current configuration differs from it, so
    // overwriting the backup would show up as "autoStart" in the final check.
    write(f.places.backupFolder() / Migration::configurationBackupName, R"({"first":true})");
    write(f.places.targetConfiguration(), R"({"autoStart":false})");
    f.legacyPreferences();
    f.legacyConfiguration();
    ASSERT_TRUE(f.migration().run());
    EXPECT_EQ(readMigrated(f.places.backupFolder() / Migration::configurationBackupName),
              R"({"first":true})");
}

TEST(SandboxDataMigration, StartUpSkipsUnderATestHostOrASideBySideInstance) {
    struct Case {
        platform::FixedEnvironment environment;
        bool runs;
    } cases[] = {
        {platform::FixedEnvironment{}, true},
        {platform::FixedEnvironment{{"XCTestBundlePath", ""}}, false},
        {platform::FixedEnvironment{{"ORVANTA_INSTANCE", "second"}}, false},
        {platform::FixedEnvironment{{"ORVANTA_INSTANCE", ""}}, true},
    };
    for (const auto& c : cases) {
        MigrationFixture f;
        f.legacyPreferences();
        // A skipped run also counts as success, so the checks below tell the two apart by the
        // marker and the moved language.
        ASSERT_TRUE(Migration::runIfNeeded(c.environment, f.defaults, f.defaultsFolder,
                                           f.places.applicationSupport, f.places.home));
        EXPECT_EQ(f.defaults->integer(Migration::markerKey).has_value(), c.runs);
        EXPECT_EQ(f.defaults->string("AppLanguage").has_value(), c.runs);
    }
    MigrationFixture f;
    // The empty environment does not skip the run, so the missing home directory is reached and
    // reported as an error.
    const auto homeless = Migration::runIfNeeded(platform::FixedEnvironment{}, f.defaults, f.defaultsFolder,
                                                 f.places.applicationSupport, std::nullopt);
    ASSERT_FALSE(homeless);
    EXPECT_EQ(homeless.error(), migrationCode(Error::invalidHomeDirectory));
}

}  // namespace
