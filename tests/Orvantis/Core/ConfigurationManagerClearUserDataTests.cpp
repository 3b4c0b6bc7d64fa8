/*
 * Tests clearing all user data: every service is reset, the files are removed and a default
 * configuration is written again. One fake stands in for all the services and records their calls
 * in a single list, so the order across services can be checked. The fixture builds a manager over
 * a temporary folder, fills it, and runs the clearing coroutine on a virtual loop. A failed step
 * has to turn the result false while the remaining steps still run. The last tests exercise the
 * file removal by itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>

#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::AppConfiguration;
using orvanta::BluetoothWakeConfiguration;
using orvanta::ConfigurationManager;
using platform::LoginItemStatus;

// One fake for every service that holds user data; each records its calls and can be told to fail.
struct FakeServices final : orvanta::BluetoothSettingsApplier,
                            orvanta::UnlockPasswordEraser,
                            orvanta::PairingSessionResetter,
                            orvanta::ConnectionDisconnector,
                            orvanta::PairingTrustResetter,
                            orvanta::PlaybackLogAccessResetter,
                            orvanta::KeepAwakeSettingsResetter,
                            orvanta::RemoteControllerEraser {
    // Keeps a reference to the loop, which must outlive this object.
    explicit FakeServices(base::MainLoop& loop) : loop(loop) {}

    base::MainLoop& loop;
    // Shared by all the interfaces; the tests read both the order and the last entry.
    std::vector<std::string> calls;
    std::optional<BluetoothWakeConfiguration> appliedBluetooth;
    // Starts out true so that a reset which forgets to withdraw readiness first is noticed.
    bool trustReady = true;
    bool pairingResetSucceeds = true;
    bool passwordDeleteSucceeds = true;
    bool keepAwakeResetSucceeds = true;
    bool controllersClearSucceeds = true;
    // Seconds of virtual time; zero lets the reset finish without suspending.
    double keepAwakeDelay = 0;

    bool applyBluetoothConfiguration(const BluetoothWakeConfiguration& configuration) override {
        calls.push_back("bluetooth");
        appliedBluetooth = configuration;
        return true;
    }
    bool deletePassword() override {
        calls.push_back("password");
        return passwordDeleteSucceeds;
    }
    void resetSessionToIdle() override { calls.push_back("pairingSession"); }
    void disconnectAll() override { calls.push_back("disconnect"); }
    void setTrustSchemaReady(bool ready) override { trustReady = ready; }
    bool trustSchemaReady() const override { return trustReady; }
    bool resetAllPairings() override {
        // The entry shows whether trust was still marked ready when the reset began.
        calls.push_back(trustReady ? "resetPairings(ready)" : "resetPairings");
        // Readiness returns only if the reset worked, so after a failure trust stays unready.
        trustReady = pairingResetSucceeds;
        return pairingResetSucceeds;
    }
    void resetAccess(bool enabled) override { calls.push_back(enabled ? "youku(true)" : "youku(false)"); }
    base::Awaitable<bool> resetUserSettings() override {
        calls.push_back("keepAwake");
        // Suspends in the middle of the clearing, which gives a test the chance to look at the
        // manager or start a second request.
        if (keepAwakeDelay > 0) co_await base::sleepFor(loop, keepAwakeDelay);
        co_return keepAwakeResetSucceeds;
    }
    base::Awaitable<bool> clearAllControllers() override {
        calls.push_back("controllers");
        co_return controllersClearSucceeds;
    }

    // The same object is handed out eight times, once for each interface. The manager gets plain
    // pointers, so the fake must outlive it.
    orvanta::UserDataServices all() { return {this, this, this, this, this, this, this, this}; }
};

// Members are destroyed in reverse order, so the manager goes first, before the services, login
// items, paths and loop it uses. Keep it last.
struct ClearFixture {
    testsupport::VirtualLoop v;
    testsupport::TemporaryDirectory root;
    platform::Paths paths = platform::Paths::underRoot(root.path());
    platform::SimulatedLoginItemService loginItems{LoginItemStatus::enabled};
    FakeServices services{v.loop};
    // File names whose removal should fail; read at each removal, so a test may fill it after
    // construction.
    std::set<std::string> failingNames;
    std::unique_ptr<ConfigurationManager> manager;

    // The removal callback captures this fixture, which therefore must not be copied or moved.
    ClearFixture() {
        ConfigurationManager::Options options;
        options.applicationSupport = paths.applicationSupport;
        options.bundleIdentifier = "org.velmark.Orvanta";
        options.legacyAgentHomes = {paths.home};
        // Listed explicitly because the clearing would otherwise take it along with the other
        // entries.
        options.keptEntries = {paths.keychain};
        options.removeEntry = [this](const fs::path& entry) {
            // Compares only the last path component, and reports the entry as busy without
            // touching it.
            if (failingNames.contains(entry.filename().string()))
                return std::make_error_code(std::errc::device_or_resource_busy);
            return orvanta::removeEntry(entry);
        };
        manager = std::make_unique<ConfigurationManager>(loginItems, std::move(options));
        manager->setUserDataServices(services.all());
    }

    fs::path folder() const { return paths.applicationSupport / "Orvanta"; }

    // Leaves something for each kind of removal: a changed configuration, plain and hidden files,
    // a nested folder, and the entries that have to stay.
    void populate() {
        auto configuration = manager->configuration.get();
        // Two settings are moved off their defaults, so that a reset can be told from a file that
        // was simply left alone.
        configuration.remoteControlEnabled = true;
        configuration.bluetoothWake.enabled = true;
        manager->configuration = configuration;
        ASSERT_TRUE(manager->save());
        for (const auto* name : {"org.velmark.Orvanta.lock", "org.velmark.Orvanta.lock.replacement",
                                 "pairing.json", ".hidden", "config.json.unreadable"}) {
            std::ofstream(folder() / name) << "x";
        }
        fs::create_directories(paths.keychain / "service");
        std::ofstream(paths.keychain / "service" / "item.json") << "secret";
        // Two levels deep, so removing the entry has to be recursive.
        fs::create_directories(folder() / "cache" / "deep");
        std::ofstream(folder() / "cache" / "deep" / "file") << "x";
    }

    // Stays empty if the clearing has not finished after ten virtual seconds, so comparing with
    // true or false also proves that it ended.
    std::optional<bool> run() {
        std::optional<bool> result;
        // The manager and the result are passed as arguments rather than captured: the lambda
        // object is gone after this statement, while the coroutine may go on and would then read
        // dead captures.
        base::spawn(v.loop,
                    [](ConfigurationManager& manager, std::optional<bool>& result) -> base::Awaitable<void> {
                        result = co_await manager.clearUserData();
                    }(*manager, result));
        v.advance(10);
        return result;
    }

    // Looks at the top level only; what is inside the keychain is checked separately.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// The keychain lives in the same folder, and holds secrets that are not only this instance's.
const std::set<std::string> keptAfterClear{"config.json", "keychain", "org.velmark.Orvanta.lock",
                                           "org.velmark.Orvanta.lock.replacement"};

TEST(ClearUserData, ResetsEveryServiceAndKeepsOnlyTheLockFiles) {
    ClearFixture f;
    f.populate();
    EXPECT_EQ(f.run(), true);

    // The plain "resetPairings" entry, without "(ready)", proves that trust was marked unready
    // before the pairings were wiped.
    EXPECT_EQ(f.services.calls,
              (std::vector<std::string>{"bluetooth", "pairingSession", "disconnect", "resetPairings",
                                        "password", "youku(true)", "keepAwake", "controllers"}));
    EXPECT_EQ(f.services.appliedBluetooth, BluetoothWakeConfiguration{});
    EXPECT_EQ(f.loginItems.unregistrations(), 1);
    // The configuration file is in the kept set because it is written again with defaults, not
    // because it survives.
    EXPECT_EQ(f.entries(), keptAfterClear);
    EXPECT_TRUE(fs::exists(f.paths.keychain / "service" / "item.json"));
    AppConfiguration expected;
    EXPECT_EQ(f.manager->configuration.get(), expected);
    std::ifstream in(f.folder() / "config.json");
    // Read from disk, since the defaults in memory alone would not show that the file was
    // rewritten.
    EXPECT_EQ(base::Json::parse(in), expected.toJson());
    // The busy mark must be lifted at the end, or later requests would be refused.
    EXPECT_FALSE(f.manager->isClearingData());
}

TEST(ClearUserData, OneFailingRemovalStillRemovesTheRest) {
    ClearFixture f;
    f.populate();
    // Only this folder refuses to go; the fixture reports it as busy.
    f.failingNames = {"cache"};
    EXPECT_EQ(f.run(), false);
    auto expected = keptAfterClear;
    expected.insert("cache");
    EXPECT_EQ(f.entries(), expected);
    // The last service was still reached despite the failed removal.
    EXPECT_EQ(f.services.calls.back(), "controllers");
}

TEST(ClearUserData, AnyFailedStepTurnsTheResultFalseWithoutStoppingTheOthers) {
    struct Case {
        const char* name;
        // Runs after populate and before the clearing, changing one thing in an otherwise working
        // fixture.
        void (*arrange)(ClearFixture&);
    };
    const Case cases[] = {
        {"pairings not cleared", [](ClearFixture& f) { f.services.pairingResetSucceeds = false; }},
        {"password kept", [](ClearFixture& f) { f.services.passwordDeleteSucceeds = false; }},
        {"login item refused", [](ClearFixture& f) { f.loginItems.refuseUnregistration("denied"); }},
        {"keep-awake reset failed", [](ClearFixture& f) { f.services.keepAwakeResetSucceeds = false; }},
        {"controllers left", [](ClearFixture& f) { f.services.controllersClearSucceeds = false; }},
        {"service missing",
         [](ClearFixture& f) {
             auto services = f.services.all();
             // A service that was never supplied counts as a failed step, not as one with nothing
             // to do.
             services.unlockPassword = nullptr;
             f.manager->setUserDataServices(services);
         }},
    };
    for (const auto& testCase : cases) {
        ClearFixture f;
        f.populate();
        testCase.arrange(f);
        EXPECT_EQ(f.run(), false) << testCase.name;
        // Files are removed fully even when a service fails, so a false result does not mean that
        // the data is still there.
        EXPECT_EQ(f.entries(), keptAfterClear) << testCase.name;
        EXPECT_EQ(f.services.calls.back(), "controllers") << testCase.name;
        EXPECT_FALSE(f.manager->isClearingData()) << testCase.name;
    }
}

TEST(ClearUserData, SecondRequestWhileRunningIsRefused) {
    ClearFixture f;
    // The first clearing pauses for two seconds in the keep-awake step, which is the window the
    // second request falls into.
    f.services.keepAwakeDelay = 2;
    std::optional<bool> first;
    std::optional<bool> second;
    const auto clear = [](ConfigurationManager& manager,
                          std::optional<bool>& result) -> base::Awaitable<void> {
        result = co_await manager.clearUserData();
    };
    base::spawn(f.v.loop, clear(*f.manager, first));
    f.v.advance(1);
    EXPECT_TRUE(f.manager->isClearingData());
    // Taken while the first run is suspended, to show that the refused request calls no service.
    const auto callsSoFar = f.services.calls;
    base::spawn(f.v.loop, clear(*f.manager, second));
    // 1.5 seconds have passed in total, still short of the 2 second pause, so this false is a
    // refusal and not a late failure.
    f.v.advance(0.5);
    EXPECT_EQ(second, false);
    EXPECT_EQ(f.services.calls, callsSoFar);
    // Now well past the pause: the first run finishes with true, undisturbed by the refusal.
    f.v.advance(5);
    EXPECT_EQ(first, true);
}

TEST(RemoveUserFiles, MissingFolderIsNotAnError) {
    testsupport::TemporaryDirectory root;
    // Nothing to remove counts as success.
    EXPECT_TRUE(orvanta::removeUserFiles(root.path() / "absent", std::nullopt).has_value());
}

TEST(RemoveUserFiles, WithoutIdentifierKeepsTheDefaultLockName) {
    testsupport::TemporaryDirectory root;
    // Without an identifier, only the lock under the default name is kept; the development lock is
    // treated like any other file.
    for (const auto* name : {"org.velmark.Orvanta.lock", "org.velmark.Orvanta.dev.lock", "other"}) {
        std::ofstream(root.path() / name) << "x";
    }
    ASSERT_TRUE(orvanta::removeUserFiles(root.path(), std::nullopt).has_value());
    EXPECT_TRUE(fs::exists(root.path() / "org.velmark.Orvanta.lock"));
    EXPECT_FALSE(fs::exists(root.path() / "org.velmark.Orvanta.dev.lock"));
    EXPECT_FALSE(fs::exists(root.path() / "other"));
}

TEST(RemoveUserFiles, RemovesALinkNotItsTarget) {
    testsupport::TemporaryDirectory root;
    fs::create_directories(root.path() / "folder");
    fs::create_directories(root.path() / "elsewhere");
    std::ofstream(root.path() / "elsewhere" / "precious") << "x";
    // The link points outside the folder being emptied, so following it would delete files that do
    // not belong to it.
    fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "folder" / "link");
    ASSERT_TRUE(orvanta::removeUserFiles(root.path() / "folder", "org.velmark.Orvanta").has_value());
    // Asks about the link itself. A plain exists follows links and would also say no for a link
    // left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "folder" / "link")));
    EXPECT_TRUE(fs::exists(root.path() / "elsewhere" / "precious"));
}

}  // namespace
