/*
 * Tests the configuration manager from reading its file to keeping the login item in step with it.
 * Making a manager already loads the file, settles the login item and writes the configuration
 * back, so a test must put files and status in place before or after that step depending on what
 * it checks. The fixture supplies a temporary folder and a simulated login item service that
 * counts calls. The cases cover unreadable files and their backup, interrupted saves, where the
 * file lives, and enabling, disabling and mirroring the login item.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "Base/Log.hpp"
#include "Orvantis/Core/AppSupportDirectory.hpp"
#include "Orvantis/Core/ApplicationBuild.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::AppConfiguration;
using orvanta::ConfigurationManager;
using orvanta::LoginItemResult;
using platform::LoginItemStatus;

// Opened as binary so that a backup can be compared byte for byte. A missing file gives an empty
// string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before a manager reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Comparing the full set of names also catches leftover temporary files.
std::set<std::string> folderEntries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

struct ConfigurationFixture {
    testsupport::TemporaryDirectory root;
    platform::Paths paths = platform::Paths::underRoot(root.path());
    // Not registered until a test sets another status, so a plain start leaves autoStart off.
    platform::SimulatedLoginItemService loginItems;

    fs::path folder() const { return paths.applicationSupport / "Orvanta"; }
    fs::path file() const { return folder() / "config.json"; }
    fs::path legacyAgent() const { return paths.home / orvanta::LegacyLaunchAgents::relativePath; }

    // Returned by value, so a test can change one option before passing them to make.
    ConfigurationManager::Options options() const {
        ConfigurationManager::Options options;
        options.applicationSupport = paths.applicationSupport;
        options.bundleIdentifier = "org.velmark.Orvanta";
        options.legacyAgentHomes = {paths.home};
        return options;
    }
    std::unique_ptr<ConfigurationManager> make() { return make(options()); }
    std::unique_ptr<ConfigurationManager> make(ConfigurationManager::Options options) {
        // The manager refers to the fixture's login items, so it must not outlive the fixture.
        return std::make_unique<ConfigurationManager>(loginItems, std::move(options));
    }
    // Parses what is on disk, not what the manager holds; a broken file would throw here.
    base::Json storedJson() const { return base::Json::parse(readText(file())); }
};

TEST(ConfigurationManager, FirstStartWritesDefaultsAndFollowsTheLoginItemInMemoryOnly) {
    ConfigurationFixture f;
    f.loginItems.setStatus(LoginItemStatus::enabled);
    const auto manager = f.make();

    // The file has autoStart off, as in the defaults, although the manager below holds it as on.
    EXPECT_EQ(f.storedJson(), AppConfiguration{}.toJson());
    EXPECT_TRUE(manager->configuration->autoStart);
    EXPECT_TRUE(manager->isAutoStartEnabled.get());
    // The item was enabled already, so following it must not register it again.
    EXPECT_EQ(f.loginItems.registrations(), 0);
}

TEST(ConfigurationManager, TheStoredVersionIsTheBuildsOwnUnlessTheFileSaysOtherwise) {
    const auto& build = orvanta::applicationBuild();
    EXPECT_EQ(build.name, "Orvanta");
    // Two dots, meaning a version of three parts.
    EXPECT_EQ(std::ranges::count(build.version, '.'), 2) << build.version;
    EXPECT_EQ(AppConfiguration{}.version, build.version);
    EXPECT_EQ(AppConfiguration{}.toJson()["version"], std::string(build.version));
    // An empty object takes the build's version, but the next line shows that a version in the
    // file is kept and not brought up to date.
    EXPECT_EQ(AppConfiguration::fromJson(base::Json::object())->version, build.version);
    EXPECT_EQ(AppConfiguration::fromJson(base::Json{{"version", "0.0.9"}})->version, "0.0.9")
        << "written as held";
}

TEST(ConfigurationManager, ReadingRules) {
    struct Case {
        const char* name;
        std::string_view text;
        bool readable;
        // Edits a default configuration, so a row lists only what its text changes.
        void (*expected)(AppConfiguration&);
    };
    const auto none = [](AppConfiguration&) {};
    // A missing or null key takes its default and an unknown key is dropped. A wrong type refuses
    // the whole file: with remoteControlEnabled as text, the valid soundEnabled false beside it is
    // lost too. An unknown mode name falls back to mouse, while a mode given as a number is
    // refused. A Bluetooth record may be absent or null, but one that is present must be complete.
    const Case cases[] = {
        {"empty object", "{}", true, none},
        {"missing version keeps others", R"({"soundEnabled":false,"hasLaunchedBefore":true})", true,
         [](AppConfiguration& c) {
             c.soundEnabled = false;
             c.hasLaunchedBefore = true;
         }},
        {"unknown key ignored", R"({"remoteControlEnabled":true,"theme":"dark"})", true,
         [](AppConfiguration& c) { c.remoteControlEnabled = true; }},
        {"null values take defaults",
         R"({"showNotifications":null,"bluetoothWake":null,"appleTVRemote":null})", true, none},
        {"unknown remote mode is mouse", R"({"appleTVRemote":{"mode":"trackpad"}})", true, none},
        {"direction mode", R"({"appleTVRemote":{"enabled":true,"mode":"direction"}})", true,
         [](AppConfiguration& c) {
             c.appleTVRemote.enabled = true;
             c.appleTVRemote.mode = tarnwick::RemoteTrackpadMode::direction;
         }},
        {"bluetooth record kept",
         R"({"bluetoothWake":{"enabled":true,"unlockRSSI":-50,"lockRSSI":-70,"proximityTimeout":3,
            "signalLostTimeout":30,"wakeOnProximity":false,"lockOnAway":true,"autoUnlock":false,
            "passiveMode":true,"pauseMediaOnLock":true,"monitoredDeviceName":"Phone"}})",
         true,
         [](AppConfiguration& c) {
             c.bluetoothWake.enabled = true;
             c.bluetoothWake.unlockRSSI = -50;
             c.bluetoothWake.lockRSSI = -70;
             c.bluetoothWake.proximityTimeout = 3;
             c.bluetoothWake.signalLostTimeout = 30;
             c.bluetoothWake.wakeOnProximity = false;
             c.bluetoothWake.passiveMode = true;
             c.bluetoothWake.pauseMediaOnLock = true;
             c.bluetoothWake.monitoredDeviceName = "Phone";
         }},
        {"switch written as text", R"({"remoteControlEnabled":"true","soundEnabled":false})", false, none},
        {"version as number", R"({"version":1})", false, none},
        {"remote mode as number", R"({"appleTVRemote":{"enabled":true,"mode":1}})", false, none},
        {"bluetooth record incomplete", R"({"bluetoothWake":{"enabled":true}})", false, none},
        {"bluetooth record not an object", R"({"bluetoothWake":[]})", false, none},
        {"not an object", "[]", false, none},
        {"not JSON", "{\"soundEnabled\":fal", false, none},
        {"empty file", "", false, none},
    };
    for (const auto& testCase : cases) {
        ConfigurationFixture f;
        // Written before the manager is made, because making it reads the file.
        writeText(f.file(), testCase.text);
        const auto manager = f.make();

        AppConfiguration expected;
        testCase.expected(expected);
        EXPECT_EQ(manager->configuration.get(), expected) << testCase.name;
        // The file is always rewritten in full form, without unknown keys.
        EXPECT_EQ(f.storedJson(), expected.toJson()) << testCase.name;
        const auto backup = fs::path(f.file().string() + ".unreadable");
        // A backup appears only for refused files; a readable one is rewritten without leaving a
        // copy.
        EXPECT_EQ(fs::exists(backup), !testCase.readable) << testCase.name;
        if (!testCase.readable) {
            // The backup holds the original bytes, so the user can still repair the file by hand.
            EXPECT_EQ(readText(backup), testCase.text) << testCase.name;
        }
    }
}

TEST(ConfigurationManager, EachUnreadableFileReplacesTheEarlierBackup) {
    ConfigurationFixture f;
    writeText(f.file(), "first broken");
    // This first load sets "first broken" aside, which gives the second backup something to
    // replace.
    const auto manager = f.make();
    // Valid JSON this time, but refused because the version is not text.
    writeText(f.file(), R"({"version":2})");
    manager->load();
    EXPECT_EQ(readText(f.file().string() + ".unreadable"), R"({"version":2})");
    // There is one backup name, so broken files do not pile up.
    EXPECT_EQ(folderEntries(f.folder()), (std::set<std::string>{"config.json", "config.json.unreadable"}));
}

// The user can tell from the log what was wrong with the file that was set aside.
TEST(ConfigurationManager, TheReasonAFileWasRefusedIsLogged) {
    // One row fails on the type of a key and must name that key; the other fails before there are
    // any keys to name.
    const struct {
        const char* text;
        const char* reason;
    } rows[] = {
        {R"({"autoStart":"yes"})", "autoStart"},
        {"{\"autoStart\": tru", "invalid JSON"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto logs = std::make_shared<base::MemoryLogSink>();
        // Installed before the manager is made, since the refusal is logged while loading.
        base::setLogSink(logs);
        ConfigurationFixture f;
        writeText(f.file(), row.text);
        const auto manager = f.make();
        // The sink is shared by the whole process and is reset before the assertions, so an early
        // exit cannot leave it in place for later tests.
        base::setLogSink(nullptr);
        const auto records = logs->records();
        const auto refusal = std::find_if(records.begin(), records.end(), [](const base::LogRecord& record) {
            return record.message.starts_with("configuration file unreadable, using defaults: ");
        });
        // Checked before the iterator is used below.
        ASSERT_NE(refusal, records.end());
        EXPECT_NE(refusal->message.find(row.reason), std::string::npos) << refusal->message;
        // The reason must be logged in the open; a hidden one would tell the user nothing.
        EXPECT_EQ(refusal->message.find("<private>"), std::string::npos) << refusal->message;
        EXPECT_NE(refusal->level, base::LogLevel::debug) << "shown without debug messages";
    }
}

TEST(ConfigurationManager, UnreadableFileKeepsTheAutoStartHeldInMemory) {
    ConfigurationFixture f;
    const auto manager = f.make();
    auto configuration = manager->configuration.get();
    // Differs from the default of false, so a load that fell back to defaults everywhere would
    // lose it.
    configuration.autoStart = true;
    manager->configuration = configuration;
    writeText(f.file(), "garbage");
    manager->load();
    // The remembered preference registers the login item, and the refresh reads it back.
    EXPECT_EQ(f.loginItems.registrations(), 1);
    EXPECT_TRUE(manager->configuration->autoStart);
    // The rewritten file carries the remembered value, so the next start finds it as well.
    EXPECT_TRUE(f.storedJson()["autoStart"].get<bool>());
}

TEST(ConfigurationManager, SaveReplacesTheFileWholeAndReportsFailure) {
    ConfigurationFixture f;
    bool interrupt = false;
    auto interruptible = f.options();
    // Runs once the new content is written but before it takes the file's place; an error returned
    // here abandons the save. The flag is captured by reference so the test can turn the failure
    // on and off.
    interruptible.writeHooks.beforeRename = [&](const fs::path&) {
        return interrupt ? std::make_error_code(std::errc::io_error) : std::error_code();
    };
    const auto manager = f.make(interruptible);
    // The setter saves by itself, as the stored value shows without a call to save.
    manager->setRemoteControlEnabled(true);
    EXPECT_TRUE(f.storedJson()["remoteControlEnabled"].get<bool>());
    EXPECT_EQ(folderEntries(f.folder()), std::set<std::string>{"config.json"});

    // A write that stops before taking the file's place leaves the previous file whole.
    interrupt = true;
    // This save fails, but the setter gives no sign of it; only save reports the failure.
    manager->setRemoteControlEnabled(false);
    // Memory moves on even though the file does not, so the two differ until a later save
    // succeeds.
    EXPECT_FALSE(manager->configuration->remoteControlEnabled);
    EXPECT_FALSE(manager->save());
    EXPECT_TRUE(f.storedJson()["remoteControlEnabled"].get<bool>());
    // The abandoned temporary file has been cleaned up.
    EXPECT_EQ(folderEntries(f.folder()), std::set<std::string>{"config.json"});
    interrupt = false;
    // A retry writes what memory holds, so the earlier change is not lost.
    EXPECT_TRUE(manager->save());
    EXPECT_FALSE(f.storedJson()["remoteControlEnabled"].get<bool>());

    auto options = f.options();
    // The folder of a path given by the caller is not created, so saving there fails, and a
    // manager can still be made.
    options.configurationFileURL = f.root.path() / "missing-folder" / "settings.json";
    const auto detached = f.make(options);
    EXPECT_FALSE(detached->save());
    EXPECT_FALSE(fs::exists(f.root.path() / "missing-folder"));
    auto configuration = detached->configuration.get();
    configuration.soundEnabled = false;
    detached->configuration = configuration;
    EXPECT_FALSE(detached->save());
    // A failed save does not roll back the change in memory.
    EXPECT_FALSE(detached->configuration->soundEnabled);
}

TEST(ConfigurationManager, GivenFilePathIsUsedAsIs) {
    ConfigurationFixture f;
    const auto path = f.root.path() / "custom.json";
    writeText(path, R"({"soundEnabled":false})");
    auto options = f.options();
    options.configurationFileURL = path;
    const auto manager = f.make(options);
    EXPECT_FALSE(manager->configuration->soundEnabled);
    // With a path given, the default folder is not even created.
    EXPECT_FALSE(fs::exists(f.folder()));
    // A second manager reads the file as the first one rewrote it, so the value survives a full
    // cycle.
    EXPECT_FALSE(f.make(options)->configuration->soundEnabled);
}

TEST(AppSupportDirectory, DevelopmentIdentifierGetsItsOwnFolder) {
    const fs::path base = "/base";
    // Only the exact ending .dev gets its own folder; dev2 and a missing identifier both share the
    // regular one.
    EXPECT_EQ(orvanta::appSupportDirectory("org.velmark.Orvanta.dev", base), base / "Orvanta.dev");
    EXPECT_EQ(orvanta::appSupportDirectory("org.velmark.Orvanta", base), base / "Orvanta");
    EXPECT_EQ(orvanta::appSupportDirectory("org.velmark.Orvanta.dev2", base), base / "Orvanta");
    EXPECT_EQ(orvanta::appSupportDirectory(std::nullopt, base), base / "Orvanta");
}

TEST(ConfigurationManagerLoginItem, EnableByStatus) {
    struct Case {
        const char* name;
        LoginItemStatus before;
        // The status the simulated service reports once a registration has been accepted.
        LoginItemStatus afterRegistration;
        // Decides whether a pending approval also opens the system settings.
        bool openSettings;
        LoginItemResult result;
        int registrations;
        int settingsOpened;
        // Whether the old launch agent file should be gone afterwards.
        bool agentRemoved;
    };
    // Registration is tried only from notRegistered or notFound; enabled and pending items are
    // left as they are, and an unknown status fails before anything is attempted. After a
    // registration the status is read again, so notRegistered followed by requiresApproval gives
    // one registration and, when allowed, one opening of settings. The agent goes once an item
    // exists or the system has accepted the request, even if the final status is a failure.
    const Case cases[] = {
        {"already enabled", LoginItemStatus::enabled, LoginItemStatus::enabled, true,
         LoginItemResult::enabled(), 0, 0, true},
        {"approval pending, open settings", LoginItemStatus::requiresApproval, LoginItemStatus::enabled, true,
         LoginItemResult::requiresApproval(), 0, 1, true},
        {"approval pending, quietly", LoginItemStatus::requiresApproval, LoginItemStatus::enabled, false,
         LoginItemResult::requiresApproval(), 0, 0, true},
        {"unknown before", LoginItemStatus::unknown, LoginItemStatus::enabled, true,
         LoginItemResult::failed("macOS returned an unknown login item status."), 0, 0, false},
        {"registered", LoginItemStatus::notRegistered, LoginItemStatus::enabled, true,
         LoginItemResult::enabled(), 1, 0, true},
        {"registered from not found, needs approval", LoginItemStatus::notFound,
         LoginItemStatus::requiresApproval, true, LoginItemResult::requiresApproval(), 1, 1, true},
        {"unknown after", LoginItemStatus::notRegistered, LoginItemStatus::unknown, true,
         LoginItemResult::failed("macOS returned an unknown login item status after registration."), 1, 0,
         true},
        {"accepted but still unavailable", LoginItemStatus::notRegistered, LoginItemStatus::notRegistered,
         true,
         LoginItemResult::failed(
             "macOS accepted the request but still reports the login item as unavailable."),
         1, 0, true},
    };
    for (const auto& testCase : cases) {
        ConfigurationFixture f;
        // Made before the agent file and the status are set up: loading would otherwise move the
        // agent over by itself and spoil the counts.
        const auto manager = f.make();
        writeText(f.legacyAgent(), "<plist/>");
        f.loginItems.setStatus(testCase.before);
        f.loginItems.setStatusAfterRegistration(testCase.afterRegistration);

        EXPECT_EQ(manager->enableLoginItem(testCase.openSettings), testCase.result) << testCase.name;
        EXPECT_EQ(f.loginItems.registrations(), testCase.registrations) << testCase.name;
        EXPECT_EQ(f.loginItems.settingsOpened(), testCase.settingsOpened) << testCase.name;
        EXPECT_EQ(!fs::exists(f.legacyAgent()), testCase.agentRemoved) << testCase.name;
    }
}

TEST(ConfigurationManagerLoginItem, RefusalsKeepLegacyAgentsAndPassTheSystemText) {
    ConfigurationFixture f;
    const auto manager = f.make();
    writeText(f.legacyAgent(), "<plist/>");
    f.loginItems.refuseRegistration("Operation not permitted");
    // The system's own text is passed on unchanged.
    EXPECT_EQ(manager->enableLoginItem(true), LoginItemResult::failed("Operation not permitted"));

    // Disabling contacts the system only for a registered or pending item, so this status is
    // needed to reach the refusal.
    f.loginItems.setStatus(LoginItemStatus::requiresApproval);
    f.loginItems.refuseUnregistration("Busy");
    EXPECT_EQ(manager->disableLoginItem(), LoginItemResult::failed("Busy"));
    // After a refusal the old agent may be the only thing starting the app, so it has to stay
    // through both failures.
    EXPECT_TRUE(fs::exists(f.legacyAgent()));
}

TEST(ConfigurationManagerLoginItem, DisableUnregistersOnlyWhatIsRegistered) {
    for (const auto status :
         {LoginItemStatus::enabled, LoginItemStatus::requiresApproval, LoginItemStatus::notRegistered,
          LoginItemStatus::notFound, LoginItemStatus::unknown}) {
        ConfigurationFixture f;
        const auto manager = f.make();
        writeText(f.legacyAgent(), "<plist/>");
        f.loginItems.setStatus(status);
        // Disabling succeeds for each status, including unknown, where there is nothing to
        // unregister.
        EXPECT_EQ(manager->disableLoginItem(), LoginItemResult::disabled());
        // A pending approval is already a registration and has to be withdrawn.
        const bool registered =
            status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
        EXPECT_EQ(f.loginItems.unregistrations(), registered ? 1 : 0);
        // The old agent is removed even when no item was registered, or it would go on starting
        // the app.
        EXPECT_FALSE(fs::exists(f.legacyAgent()));
    }
}

TEST(ConfigurationManagerLoginItem, RefreshMirrorsTheStatus) {
    struct Case {
        LoginItemStatus status;
        // True for a pending approval too: the user has asked for it, and the approval flag tells
        // the two apart.
        bool enabled;
        bool approval;
    };
    for (const auto& testCase :
         {Case{LoginItemStatus::enabled, true, false}, Case{LoginItemStatus::requiresApproval, true, true},
          Case{LoginItemStatus::notRegistered, false, false}, Case{LoginItemStatus::notFound, false, false},
          Case{LoginItemStatus::unknown, false, false}}) {
        ConfigurationFixture f;
        const auto manager = f.make();
        // Changed after loading, as if the user had switched the item in the system settings.
        f.loginItems.setStatus(testCase.status);
        manager->refreshLoginItemStatus(true);
        EXPECT_EQ(manager->isAutoStartEnabled.get(), testCase.enabled);
        EXPECT_EQ(manager->autoStartRequiresApproval.get(), testCase.approval);
        EXPECT_EQ(manager->configuration->autoStart, testCase.enabled);
        // After this refresh the file agrees with the system as well, not just the values in
        // memory.
        EXPECT_EQ(f.storedJson()["autoStart"].get<bool>(), testCase.enabled);
    }
}

TEST(ConfigurationManagerLoginItem, LoadAppliesTheStoredPreference) {
    {
        // Off in the file, nothing legacy, but registered: it stays registered and autoStart follows.
        ConfigurationFixture f;
        writeText(f.file(), R"({"autoStart":false})");
        f.loginItems.setStatus(LoginItemStatus::enabled);
        const auto manager = f.make();
        // An off in the file does not win over the system: the registration is kept and the stored
        // preference is corrected to true.
        EXPECT_EQ(f.loginItems.unregistrations(), 0);
        EXPECT_TRUE(manager->configuration->autoStart);
        EXPECT_TRUE(f.storedJson()["autoStart"].get<bool>());
    }
    {
        // A leftover agent moves the user onto the login item whatever the file says.
        ConfigurationFixture f;
        writeText(f.file(), R"({"autoStart":false})");
        writeText(f.legacyAgent(), "<plist/>");
        const auto manager = f.make();
        // The service starts unregistered, so this one registration comes from the leftover agent,
        // against an autoStart of false in the file.
        EXPECT_EQ(f.loginItems.registrations(), 1);
        EXPECT_FALSE(fs::exists(f.legacyAgent()));
        EXPECT_TRUE(manager->configuration->autoStart);
    }
    {
        // On in the file: registered when missing; an unknown status is left alone.
        ConfigurationFixture f;
        writeText(f.file(), R"({"autoStart":true})");
        f.loginItems.setStatus(LoginItemStatus::unknown);
        const auto manager = f.make();
        EXPECT_EQ(f.loginItems.registrations(), 0);
        // The value in memory follows the system, where unknown counts as off, although the file
        // asked for on.
        EXPECT_FALSE(manager->configuration->autoStart);
    }
}

TEST(LegacyLaunchAgents, SameFolderNamedTwiceGivesOneCandidate) {
    // The repeated home gives one path and the empty one gives none, so four entries become two,
    // in the order they were first named. An empty home would otherwise produce a relative path.
    const orvanta::LegacyLaunchAgents agents({"/home/a", "/home/a", "", "/home/b"});
    EXPECT_EQ(agents.urls(),
              (std::vector<fs::path>{"/home/a/Library/LaunchAgents/org.velmark.orvanta.launcher.plist",
                                     "/home/b/Library/LaunchAgents/org.velmark.orvanta.launcher.plist"}));
}

}  // namespace
