// The built daemon as a real child process: its own socket, journal and power tool in a
// temporary folder, and logind's mock on a private bus for the assertion.
#include <gtest/gtest.h>

#include <fstream>

#include "DaemonProcess.hpp"
#include "ScriptFixture.hpp"
#include "Sentrel/RootKeepAwakeJournal.hpp"
#include "Support/FileInspection.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sentrel {
namespace {

namespace fs = std::filesystem;
using testing::DaemonClient;
using testing::DaemonProcess;

fs::path ownExecutable() {
    return fs::read_symlink("/proc/self/exe");
}

class SentrelDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root only; run as root";
        ASSERT_NO_FATAL_FAILURE(requireRig());
        tool = testing::writeFakePowerTool(folder.path());
        ::mkdir((folder.path() / "journal").c_str(), 0755);
    }

    void requireRig() { ORVANTA_REQUIRE_RIG(rig); }

    std::unique_ptr<DaemonProcess> start(const fs::path& program = SENTREL_DAEMON_PROGRAM,
                                         const fs::path& client = ownExecutable()) {
        return std::make_unique<DaemonProcess>(
            program,
            std::vector<std::string>{"--socket=" + socket().string(),
                                     "--journal-root=" + (folder.path() / "journal").string(),
                                     "--power-tool=" + tool.string(), "--client=" + client.string(),
                                     "--system-bus=" + rig.value("BUS_ADDRESS")},
            folder.path() / "daemon.log");
    }

    fs::path socket() const { return folder.path() / "run" / "sentrel.socket"; }
    fs::path journalFile() const {
        return folder.path() / "journal" / std::string(RootKeepAwakeJournal::folderName) / "session.json";
    }
    std::string sleepDisabled() const {
        const auto text = testsupport::fileText(folder.path() / "sleep-disabled");
        return text.empty() ? "0" : text.substr(0, 1);
    }
    void setSleepDisabled(const std::string& value) {
        std::ofstream(folder.path() / "sleep-disabled") << value << "\n";
    }
    std::string daemonLog() const { return testsupport::fileText(folder.path() / "daemon.log"); }

    testsupport::Rig rig{"dbus-mock.sh", {"system", "logind"}};
    testsupport::TemporaryDirectory folder;
    fs::path tool;
};

TEST_F(SentrelDaemonTest, LendsTheLeaseToOneConnectionAtATime) {
    auto daemon = start();
    DaemonClient owner(socket());
    ASSERT_TRUE(owner.connected());
    EXPECT_EQ(testsupport::fileMode(socket()) & 0777, 0666u);

    const auto activated = owner.call(KeepAwakeCall::activate);
    ASSERT_TRUE(activated) << daemonLog();
    EXPECT_EQ(*activated, (KeepAwakeReply{1, true, false, false, std::nullopt, "41"}));
    EXPECT_EQ(sleepDisabled(), "1");
    EXPECT_EQ(testsupport::fileText(journalFile()), R"({"originalSleepDisabled":false,"version":1})");

    DaemonClient other(socket());
    EXPECT_EQ(other.call(KeepAwakeCall::activate),
              (KeepAwakeReply{1, false, false, true, KeepAwakeFailure::busy, "41"}));
    EXPECT_EQ(other.call(KeepAwakeCall::status), (KeepAwakeReply{1, false, false, true, std::nullopt, "41"}));

    EXPECT_EQ(owner.call(KeepAwakeCall::renew), activated);
    EXPECT_EQ(owner.call(KeepAwakeCall::status), activated);
    EXPECT_EQ(owner.call(KeepAwakeCall::deactivate),
              (KeepAwakeReply{1, false, false, false, std::nullopt, "41"}));
    EXPECT_EQ(sleepDisabled(), "0");
    EXPECT_FALSE(fs::exists(journalFile()));
    EXPECT_TRUE(other.call(KeepAwakeCall::activate)->active) << "free for the next connection";

    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->waitForExit(), 0);
    EXPECT_EQ(sleepDisabled(), "0") << "the exit gives the lease back";
    EXPECT_FALSE(fs::exists(journalFile()));
}

TEST_F(SentrelDaemonTest, ServesOnlyTheExpectedProgram) {
    auto daemon = start(SENTREL_DAEMON_PROGRAM, "/bin/sh");
    DaemonClient stranger(socket());
    ASSERT_TRUE(stranger.connected());
    EXPECT_FALSE(stranger.callRaw(KeepAwakeCall::activate)) << "disconnected without a reply";
    EXPECT_EQ(sleepDisabled(), "0");
    EXPECT_NE(daemonLog().find("Refused a keep-awake connection"), std::string::npos);
}

TEST_F(SentrelDaemonTest, AnythingButTheFourCallsEndsTheConnection) {
    auto daemon = start();
    for (const std::string& line : {std::string("stopWithReply:\n"), std::string(5000, 'a')}) {
        DaemonClient client(socket());
        ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
        EXPECT_FALSE(client.exchange(line)) << line.substr(0, 20);
        client.close();
        // The closed connection took its lease with it.
        DaemonClient next(socket());
        EXPECT_TRUE(next.call(KeepAwakeCall::activate)->active);
        EXPECT_TRUE(next.call(KeepAwakeCall::deactivate));
    }
}

TEST_F(SentrelDaemonTest, AKilledClientLosesItsLeaseAtOnce) {
    auto daemon = start();
    {
        DaemonClient warmUp(socket());
        ASSERT_TRUE(warmUp.connected());
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only plain system calls in the forked copy of this process.
        DaemonClient client(socket());
        const auto reply = client.callRaw(KeepAwakeCall::activate);
        const char done = reply && reply->find("\"active\":true") != std::string::npos ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(done, 'y');
    EXPECT_EQ(sleepDisabled(), "1");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    DaemonClient next(socket());
    // The release is handled before this connection's first call.
    const auto reply = next.call(KeepAwakeCall::activate);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->active);
    EXPECT_EQ(next.call(KeepAwakeCall::deactivate)->failure, std::nullopt);
    EXPECT_EQ(sleepDisabled(), "0");
}

TEST_F(SentrelDaemonTest, ANewRunRestoresWhatACrashedRunLeft) {
    setSleepDisabled("0");
    {
        auto crashed = start();
        DaemonClient client(socket());
        ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
        crashed->signal(SIGKILL);
        crashed->waitForExit();
    }
    EXPECT_EQ(sleepDisabled(), "1");
    ASSERT_TRUE(fs::exists(journalFile()));

    auto daemon = start();
    DaemonClient client(socket());
    const auto status = client.call(KeepAwakeCall::status);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (KeepAwakeReply{1, false, false, false, std::nullopt, "41"}));
    EXPECT_EQ(sleepDisabled(), "0") << "restored before the first call was answered";
    EXPECT_FALSE(fs::exists(journalFile()));
}

TEST_F(SentrelDaemonTest, AReplacedProgramRestoresAndMakesWay) {
    const fs::path copy = folder.path() / "Sentrel";
    fs::copy_file(SENTREL_DAEMON_PROGRAM, copy);
    auto daemon = start(copy);
    DaemonClient client(socket());
    ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
    // An update writes a new file in place of the old one.
    const fs::path update = folder.path() / "Sentrel.new";
    fs::copy_file(SENTREL_DAEMON_PROGRAM, update);
    std::ofstream(update, std::ios::app) << '\n';
    fs::rename(update, copy);

    const auto reply = client.call(KeepAwakeCall::renew);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (KeepAwakeReply{1, false, false, false, KeepAwakeFailure::incompatible, "41"}));
    EXPECT_EQ(daemon->waitForExit(), 0);
    EXPECT_EQ(sleepDisabled(), "0");
    EXPECT_FALSE(fs::exists(journalFile()));
}

TEST_F(SentrelDaemonTest, ExitsWithFailureWhenTheSettingCannotBePutBack) {
    auto daemon = start();
    DaemonClient client(socket());
    ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
    // From now on the tool accepts the change but nothing changes.
    testing::writeScript(tool, "case \"$1\" in -g) echo 'SleepDisabled 1' ;; esac\n");
    const auto started = std::chrono::steady_clock::now();
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->waitForExit(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
    EXPECT_NE(daemonLog().find("Closed-lid helper is exiting with a pending power recovery journal"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(journalFile())) << "kept for the next run";
}

}  // namespace
}  // namespace sentrel
