// The manager through the real assertions and the real session watch: logind's mock on a private
// system bus, a screen saver mock on a private session bus.
#include <gtest/gtest.h>

#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"
#include "Orvantis/KeepAwake/NativeKeepAwakeDisplaySession.hpp"
#include "Orvantis/KeepAwake/ScreenSaverKeepAwakeAssertion.hpp"
#include "Platform/Linux/LogindDisplaySessionMonitor.hpp"
#include "Support/BusCall.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

using State = KeepAwakeControlState;
// The id c3 in this path is also the one SetUp gives to AddSession and to the monitor's sessionId.
// The three must agree, or Lock and Unlock would be emitted on a session the monitor isn't
// following.
constexpr const char* sessionPath = "/org/freedesktop/login1/session/c3";

// No closed-lid daemon is installed here.
class NoDaemon final : public KeepAwakeServiceAccess {
public:
    platform::DaemonRegistrationStatus registrationStatus() override {
        return platform::DaemonRegistrationStatus::notFound;
    }
    base::Awaitable<KeepAwakeServiceResult<>> registerDaemon() override {
        // Written with co_return, so the failure reaches the caller as the awaited value and not
        // as an exception.
        co_return std::unexpected(KeepAwakeServiceError::of(sentrel::KeepAwakeFailure::unavailable));
    }
    base::Awaitable<KeepAwakeServiceResult<>> unregisterDaemon() override {
        co_return KeepAwakeServiceResult<>{};
    }
    base::Awaitable<KeepAwakeServiceResult<sentrel::KeepAwakeReply>> perform(
        KeepAwakeDaemonOperation) override {
        co_return std::unexpected(KeepAwakeServiceError::of(sentrel::KeepAwakeFailure::unavailable));
    }
    void invalidateConnection() override {}
};

class KeepAwakeSessionIntegrationTest : public ::testing::Test {
protected:
    // The order matters: both buses must be up before their addresses are read, session c3 is
    // added before the monitor that follows it is built, and the screen lock preference is stored
    // before the manager is constructed.
    void SetUp() override {
        // A fatal failure inside a helper only returns from that helper, so this wrapper is what
        // ends SetUp when a rig fails.
        ASSERT_NO_FATAL_FAILURE(requireRigs());
        if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
        logind("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
               "c3 seat0 1000 someone true");
        defaults->set(KeepAwakeManager::preventScreenLockKey, true);
        manager = std::make_unique<KeepAwakeManager>(
            defaults, clock,
            KeepAwakeManager::Collaborators{
                .service = std::make_shared<NoDaemon>(),
                .idleSleep = std::make_shared<LogindKeepAwakeAssertion>(system.value("BUS_ADDRESS")),
                .displaySleep = std::make_shared<ScreenSaverKeepAwakeAssertion>(session.value("BUS_ADDRESS")),
                .displaySession = std::make_shared<NativeKeepAwakeDisplaySession>(
                    loop.executor(), std::make_shared<platform::LogindDisplaySessionMonitor>(
                                         platform::LogindDisplaySessionMonitor::Options{
                                             .systemBusAddress = system.value("BUS_ADDRESS"),
                                             .sessionBusAddress = session.value("BUS_ADDRESS"),
                                             .sessionId = "c3"}))});
    }
    // GoogleTest runs TearDown even when SetUp failed or skipped, and then the manager may never
    // have been built.
    void TearDown() override {
        if (manager) manager->stop();
    }
    void requireRigs() {
        ORVANTA_REQUIRE_RIG(system);
        ORVANTA_REQUIRE_RIG(session);
    }
    std::string logind(const std::string& object, const std::string& method,
                       const std::string& arguments = "") {
        return testsupport::busCall(system.value("BUS_ADDRESS"), "org.freedesktop.login1", object, method,
                                    arguments);
    }
    // Asks the mock bus and not the manager, so it shows what really reached logind. The inhibitor
    // counts as listed when its name appears anywhere in the printed reply.
    bool idleInhibitorListed() {
        const auto listed =
            logind("/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListInhibitors");
        return listed.find(LogindKeepAwakeAssertion::inhibitorName) != std::string::npos;
    }
    bool displayInhibitionListed() {
        const auto listed =
            testsupport::busCall(session.value("BUS_ADDRESS"), "org.freedesktop.ScreenSaver",
                                 "/org/freedesktop/ScreenSaver", "org.freedesktop.DBus.Mock.ListInhibitors");
        return listed.find(ScreenSaverKeepAwakeAssertion::applicationName) != std::string::npos;
    }
    template <class Condition>
    bool turnUntil(Condition done) {
        return testsupport::turnLoopUntil(loop, done);
    }

    // Members are destroyed in reverse order, so the manager goes first, then the clock, the loop
    // the clock refers to, and last the buses. Keep the manager below everything it uses.
    testsupport::Rig system{"dbus-mock.sh", {"system", "logind"}};
    testsupport::Rig session{"dbus-mock.sh", {"session", "screensaver"}};
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    std::unique_ptr<KeepAwakeManager> manager;
};

TEST_F(KeepAwakeSessionIntegrationTest, KeepAwakeHoldsBothInhibitorsAndTheDisplayOneFollowsTheScreenLock) {
    manager->start();
    manager->setEnabled(true);
    // Switching on is not finished when setEnabled returns, so the loop turns until the display
    // protection is on and no work is pending. Only then do the two lists below have a settled
    // answer.
    ASSERT_TRUE(
        turnUntil([&] { return manager->displayProtectionState() == State::on && !manager->isBusy(); }));
    EXPECT_EQ(manager->state(), State::on);
    EXPECT_TRUE(idleInhibitorListed());
    EXPECT_TRUE(displayInhibitionListed());

    // The type in '@av []' is needed because an empty array in GVariant text does not tell its
    // element type. The signal carries no arguments.
    logind(sessionPath, "org.freedesktop.DBus.Mock.EmitSignal", "'' Lock '' '@av []'");
    // Suspended is a state of its own: the display protection reads off and its inhibition is
    // gone, while keep-awake itself was never switched off.
    ASSERT_TRUE(turnUntil([&] { return manager->isDisplayProtectionSuspended(); }));
    EXPECT_EQ(manager->displayProtectionState(), State::off);
    EXPECT_FALSE(displayInhibitionListed());
    EXPECT_TRUE(idleInhibitorListed()) << "the screen lock leaves idle-sleep protection alone";

    // Nothing calls setEnabled between Lock and Unlock, so the manager must take the display
    // inhibition again by itself.
    logind(sessionPath, "org.freedesktop.DBus.Mock.EmitSignal", "'' Unlock '' '@av []'");
    ASSERT_TRUE(turnUntil([&] { return manager->displayProtectionState() == State::on; }));
    EXPECT_TRUE(displayInhibitionListed());

    manager->setEnabled(false);
    ASSERT_TRUE(turnUntil([&] { return manager->state() == State::off && !manager->isBusy(); }));
    EXPECT_EQ(manager->displayProtectionState(), State::off);
    // A logind inhibitor lasts until its file descriptor is closed, which the other side notices
    // in its own time. The entry may therefore outlive the manager's off state for a moment, so
    // the list is polled and not read once.
    EXPECT_TRUE(turnUntil([&] { return !idleInhibitorListed(); }));
    EXPECT_FALSE(displayInhibitionListed());
}

}  // namespace
}  // namespace orvanta
