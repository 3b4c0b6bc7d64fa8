// The application's client against the built daemon running as a child process on a temporary
// socket, with the peer checked on both sides.
#include <gtest/gtest.h>

#include "Orvantis/Fakes/EnabledDaemonRegistration.hpp"
#include "Orvantis/KeepAwake/NativeKeepAwakeService.hpp"
#include "Platform/Linux/UnixDaemonConnector.hpp"
#include "Sentrel/DaemonProcess.hpp"
#include "Sentrel/ScriptFixture.hpp"
#include "Support/BusCall.hpp"
#include "Support/FileInspection.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using sentrel::KeepAwakeFailure;
using sentrel::KeepAwakeReply;

class KeepAwakeDaemonClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root only; run as root";
        ASSERT_NO_FATAL_FAILURE(requireRig());
        if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
        // The daemon serves only the user at the seat: this test's account.
        testsupport::busCall(rig.value("BUS_ADDRESS"), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.DBus.Mock.AddSession",
                             "c0 seat0 " + std::to_string(::geteuid()) + " tester true");
        ::mkdir((folder.path() / "journal").c_str(), 0755);
    }

    void requireRig() { ORVANTA_REQUIRE_RIG(rig); }
    fs::path socket() const { return folder.path() / "sentrel.socket"; }
    std::string sleepDisabled() const {
        return testsupport::fileText(folder.path() / "sleep-disabled").substr(0, 1);
    }

    // A real main loop, run until `perform` finishes.
    KeepAwakeServiceResult<KeepAwakeReply> perform(NativeKeepAwakeService& service,
                                                   KeepAwakeDaemonOperation operation) {
        std::optional<KeepAwakeServiceResult<KeepAwakeReply>> result;
        base::spawn(loop, [&]() -> base::Awaitable<void> {
            result = co_await service.perform(operation);
            loop.stop();
        });
        loop.run();
        return result.value_or(std::unexpected(KeepAwakeServiceError::of(KeepAwakeFailure::storage)));
    }

    std::unique_ptr<NativeKeepAwakeService> service(bool programReplaced = false) {
        return std::make_unique<NativeKeepAwakeService>(
            clock, std::make_shared<fakes::EnabledDaemonRegistration>(),
            std::make_shared<platform::UnixDaemonConnector>(loop, socket()), "41", [] { return true; },
            [programReplaced] { return programReplaced; });
    }
    void startDaemon(const std::string& client) {
        daemon = std::make_unique<sentrel::testing::DaemonProcess>(
            SENTREL_DAEMON_PROGRAM,
            std::vector<std::string>{
                "--socket=" + socket().string(), "--journal-root=" + (folder.path() / "journal").string(),
                "--power-tool=" + sentrel::testing::writeFakePowerTool(folder.path()).string(),
                "--client=" + client, "--system-bus=" + rig.value("BUS_ADDRESS")},
            folder.path() / "daemon.log");
        // Wait until it listens.
        sentrel::testing::DaemonClient probe(socket());
        ASSERT_TRUE(probe.connected());
    }

    testsupport::Rig rig{"dbus-mock.sh", {"system", "logind"}};
    testsupport::TemporaryDirectory folder;
    std::unique_ptr<sentrel::testing::DaemonProcess> daemon;
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
};

TEST_F(KeepAwakeDaemonClientTest, TakesRenewsAndGivesBackTheLease) {
    ASSERT_NO_FATAL_FAILURE(startDaemon(fs::read_symlink("/proc/self/exe").string()));
    auto client = service();
    const auto activated = perform(*client, KeepAwakeDaemonOperation::activate);
    ASSERT_TRUE(activated);
    EXPECT_EQ(*activated, (KeepAwakeReply{1, true, false, false, std::nullopt, "41"}));
    EXPECT_EQ(sleepDisabled(), "1");
    EXPECT_TRUE(perform(*client, KeepAwakeDaemonOperation::renew)->active);
    EXPECT_TRUE(perform(*client, KeepAwakeDaemonOperation::status)->active);

    // Dropping the connection is giving the lease up. The daemon reads the end of the old
    // connection on its own loop, so a new connection's first question may come before it: on a
    // busy machine the release shows a moment later.
    client->invalidateConnection();
    std::optional<KeepAwakeServiceResult<KeepAwakeReply>> status;
    EXPECT_TRUE(testsupport::pollUntil([&] {
        status = perform(*client, KeepAwakeDaemonOperation::status);
        return !*status || !(*status)->occupied;
    }));
    ASSERT_TRUE(*status);
    EXPECT_FALSE((*status)->active);
    EXPECT_FALSE((*status)->occupied);
    EXPECT_EQ(sleepDisabled(), "0");
}

// A daemon that serves another program closes this one's connections unanswered: the client says
// it was refused, and why where it can tell (its own program file replaced by an upgrade).
TEST_F(KeepAwakeDaemonClientTest, ADaemonThatRefusesThisProgramIsToldApart) {
    ASSERT_NO_FATAL_FAILURE(startDaemon("/bin/sh"));
    for (const bool replaced : {false, true}) {
        auto client = service(replaced);
        const auto reply = perform(*client, KeepAwakeDaemonOperation::activate);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().is(KeepAwakeFailure::unavailable));
        EXPECT_EQ(reply.error().problem,
                  replaced ? KeepAwakeDaemonProblem::programReplaced : KeepAwakeDaemonProblem::refusesClient);
        EXPECT_FALSE(client->hasConnection());
    }
    EXPECT_NE(sleepDisabled(), "1");
}

TEST_F(KeepAwakeDaemonClientTest, AStoppedDaemonFailsTheCallAsUnavailable) {
    ASSERT_NO_FATAL_FAILURE(startDaemon(fs::read_symlink("/proc/self/exe").string()));
    auto client = service();
    ASSERT_TRUE(perform(*client, KeepAwakeDaemonOperation::activate));
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->waitForExit(), 0);
    const auto reply = perform(*client, KeepAwakeDaemonOperation::renew);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is(KeepAwakeFailure::unavailable));
    EXPECT_EQ(sleepDisabled(), "0");
    // With the daemon gone its socket stays behind with nobody listening, as after a failed socket
    // unit; the next connection says so.
    const auto next = perform(*client, KeepAwakeDaemonOperation::status);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().problem, fs::exists(socket()) ? KeepAwakeDaemonProblem::notListening
                                                         : KeepAwakeDaemonProblem::socketMissing);
}

}  // namespace
}  // namespace orvanta
