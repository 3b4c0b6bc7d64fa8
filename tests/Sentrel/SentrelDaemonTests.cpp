// The built daemon as a real child process: its own socket, journal and power tool in a
// temporary folder, and logind's mock on a private bus for the assertion.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "DaemonProcess.hpp"
#include "ScriptFixture.hpp"
#include "Sentrel/RootKeepAwakeJournal.hpp"
#include "Support/BusCall.hpp"
#include "Support/FileInspection.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sentrel {
namespace {

namespace fs = std::filesystem;
using testing::DaemonClient;
using testing::DaemonProcess;

// Passed as the allowed client, so that connections from this process, and from children forked
// from it, come from the expected program.
fs::path ownExecutable() {
    return fs::read_symlink("/proc/self/exe");
}

// Each test gets its own folder, private bus and fake power tool. SetUp prepares what the daemon
// needs, start() launches it with options pointing there, and the small helpers read back the
// setting, the journal and the log from outside the daemon. The daemon is a local of the test, so
// it is destroyed before the folder and the bus it uses.
class SentrelDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root only; run as root";
        // A fatal assertion in a called function returns from that function alone, so this wrapper
        // is needed to stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(requireRig());
        if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
        // The daemon serves only whoever sits at the machine: this test's own account here.
        addSeatSession("c0", 0);
        // Has to come before start(), which puts the tool's path on the command line. The
        // journal's parent folder is made next because the journal does not create it itself.
        tool = testing::writeFakePowerTool(folder.path());
        ::mkdir((folder.path() / "journal").c_str(), 0755);
    }

    void requireRig() { ORVANTA_REQUIRE_RIG(rig); }

    // An active session on a seat for the account, in logind's mock.
    void addSeatSession(const std::string& id, uid_t user) {
        // For id "c1" and user 65534 the last argument reads "c1 seat0 65534 user65534 true".
        testsupport::busCall(
            rig.value("BUS_ADDRESS"), "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddSession",
            id + " seat0 " + std::to_string(user) + " user" + std::to_string(user) + " true");
    }

    // The defaults suit a client that should be served. A test passes another program to replace
    // it while it runs, another client to be refused, or extra options, which go last.
    std::unique_ptr<DaemonProcess> start(const fs::path& program = SENTREL_DAEMON_PROGRAM,
                                         const fs::path& client = ownExecutable(),
                                         std::vector<std::string> extra = {}) {
        std::vector<std::string> options{"--socket=" + socket().string(),
                                         "--journal-root=" + (folder.path() / "journal").string(),
                                         "--power-tool=" + tool.string(), "--client=" + client.string(),
                                         "--system-bus=" + rig.value("BUS_ADDRESS")};
        options.insert(options.end(), extra.begin(), extra.end());
        return std::make_unique<DaemonProcess>(program, options, folder.path() / "daemon.log");
    }

    fs::path socket() const { return folder.path() / "run" / "sentrel.socket"; }
    fs::path journalFile() const {
        return folder.path() / "journal" / std::string(RootKeepAwakeJournal::folderName) / "session.json";
    }
    // A missing or empty file counts as "0", the same answer the fake tool gives when it has no
    // file. Taking one character drops the line end, so "1\n" becomes "1".
    std::string sleepDisabled() const {
        const auto text = testsupport::fileText(folder.path() / "sleep-disabled");
        return text.empty() ? "0" : text.substr(0, 1);
    }
    // Writes the file the fake tool reads, as if the setting had been changed without the daemon.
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
    // Without a group any account may connect, and the daemon decides about each connection
    // itself.
    EXPECT_EQ(testsupport::fileMode(socket()) & 0777, 0666u);

    const auto activated = owner.call(KeepAwakeCall::activate);
    ASSERT_TRUE(activated) << daemonLog();
    EXPECT_EQ(*activated, (KeepAwakeReply{1, true, false, false, std::nullopt, "41"}));
    EXPECT_EQ(sleepDisabled(), "1");
    // The journal keeps the value from before the activation, false, although the setting is now
    // 1. That is what a later restore needs.
    EXPECT_EQ(testsupport::fileText(journalFile()), R"({"originalSleepDisabled":false,"version":1})");

    DaemonClient other(socket());
    // Asking for a lease that another connection holds fails with busy, while the status call
    // below reports the same state without a failure.
    EXPECT_EQ(other.call(KeepAwakeCall::activate),
              (KeepAwakeReply{1, false, false, true, KeepAwakeFailure::busy, "41"}));
    EXPECT_EQ(other.call(KeepAwakeCall::status), (KeepAwakeReply{1, false, false, true, std::nullopt, "41"}));

    // Neither call changes the lease, so both must answer exactly what the activation did.
    EXPECT_EQ(owner.call(KeepAwakeCall::renew), activated);
    EXPECT_EQ(owner.call(KeepAwakeCall::status), activated);
    EXPECT_EQ(owner.call(KeepAwakeCall::deactivate),
              (KeepAwakeReply{1, false, false, false, std::nullopt, "41"}));
    EXPECT_EQ(sleepDisabled(), "0");
    EXPECT_FALSE(fs::exists(journalFile()));
    // The same connection that was told busy gets the lease now, so that refusal did not end it.
    EXPECT_TRUE(other.call(KeepAwakeCall::activate)->active) << "free for the next connection";

    // The lease is still held at this point, so the daemon has something to put back before it
    // ends.
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->waitForExit(), 0);
    EXPECT_EQ(sleepDisabled(), "0") << "the exit gives the lease back";
    EXPECT_FALSE(fs::exists(journalFile()));
}

TEST_F(SentrelDaemonTest, ServesOnlyTheExpectedProgram) {
    // The allowed client is the shell, but the connections come from this test program. Connecting
    // still works, because the program is checked only after the socket has let the client in.
    auto daemon = start(SENTREL_DAEMON_PROGRAM, "/bin/sh");
    DaemonClient stranger(socket());
    ASSERT_TRUE(stranger.connected());
    EXPECT_FALSE(stranger.callRaw(KeepAwakeCall::activate)) << "disconnected without a reply";
    EXPECT_EQ(sleepDisabled(), "0");
    EXPECT_NE(daemonLog().find("Refused a keep-awake connection"), std::string::npos);
}

// What an account's activation got, told by a child process that runs this program as that
// account: 'y' active, 'b' busy, 'r' disconnected without a reply, 'c' could not connect,
// 'u' could not become the account, '?' anything else.
char activateAs(const fs::path& socketPath, uid_t user, gid_t group) {
    // The child has its own copy of memory after the fork, so its result comes back as one byte
    // through a pipe.
    int report[2];
    if (::pipe(report) != 0) return '?';
    const pid_t child = ::fork();
    if (child == 0) {
        // Only plain system calls in the forked copy of this process.
        char outcome = '?';
        const gid_t groups[] = {group};
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Replacing the supplementary groups keeps those of root from letting the child
        // in.
        if (::setgroups(1, groups) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) {
            outcome = 'u';
        } else {
            const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // At most one byte less than the array is copied into a zeroed address, so the path
            // stays terminated.
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                outcome = 'c';
            } else {
                // The size below leaves out the terminating zero: the array has 20 bytes and 19
                // are sent.
                const char call[] = "activateWithReply:\n";
                char reply[4096] = {};
                std::size_t length = 0;
                // The daemon may already have closed the connection. Without MSG_NOSIGNAL the
                // child would then die of SIGPIPE before it could report; with it the send fails,
                // the length stays 0 and the outcome is 'r'.
                if (::send(connection, call, sizeof call - 1, MSG_NOSIGNAL) == sizeof call - 1) {
                    ssize_t count = 0;
                    // A reply can arrive in pieces, so reading goes on until a line end, a closed
                    // connection, an error or a full buffer. The last byte is never filled, which
                    // keeps the text terminated for strstr.
                    while (length < sizeof reply - 1 && std::memchr(reply, '\n', length) == nullptr &&
                           (count = ::read(connection, reply + length, sizeof reply - 1 - length)) > 0) {
                        length += static_cast<std::size_t>(count);
                    }
                }
                if (length == 0) {
                    outcome = 'r';
                } else if (std::strstr(reply, "\"active\":true") != nullptr) {
                    outcome = 'y';
                } else if (std::strstr(reply, "\"failure\":\"busy\"") != nullptr) {
                    outcome = 'b';
                }
            }
        }
        // The child leaves through _exit, so it does not run the exit handlers or flush the
        // buffers it copied from the test process.
        [[maybe_unused]] const auto written = ::write(report[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char outcome = '?';
    // The parent has closed its own writing end, so a child that died without reporting gives end
    // of file here and not an endless wait.
    if (::read(report[0], &outcome, 1) != 1) outcome = '?';
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return outcome;
}

// Two unprivileged accounts of this machine, neither of them the test's.
constexpr uid_t seatedUser = 65534;
// No session is added for this account in any test.
constexpr uid_t otherUser = 65533;

TEST_F(SentrelDaemonTest, ServesTheAccountAtTheSeatAndRefusesAnotherBeforeReadingIt) {
    addSeatSession("c1", seatedUser);
    // The other account may reach the socket: only the daemon's own check keeps it out.
    ::chmod(folder.path().c_str(), 0755);
    auto daemon = start();
    {
        // activateAs tries to connect just once and would report 'c' if the daemon were not
        // listening yet. This connection shows that it is, and closes again at the end of the
        // block.
        DaemonClient probe(socket());
        ASSERT_TRUE(probe.connected());
    }
    EXPECT_EQ(testsupport::fileMode(socket()) & 0777, 0666u);

    // The other account runs the right program, yet is disconnected unread and changes nothing.
    const char other = activateAs(socket(), otherUser, otherUser);
    // Some environments do not allow the change of account, which says nothing about the daemon,
    // so the test skips.
    if (other == 'u') GTEST_SKIP() << "this machine does not let the test switch to uid " << otherUser;
    // 'r' and not 'c': the connection was made, so the refusal came from the daemon and not from
    // the file mode.
    EXPECT_EQ(other, 'r');
    EXPECT_EQ(sleepDisabled(), "0");
    EXPECT_NE(daemonLog().find("no active local session on a seat"), std::string::npos) << daemonLog();
    // The account at the seat then gets the lease, not "busy".
    EXPECT_EQ(activateAs(socket(), seatedUser, seatedUser), 'y') << daemonLog();
}

TEST_F(SentrelDaemonTest, InstalledWithAGroupServesOnlyItsMembers) {
    const group* members = ::getgrnam("nogroup");
    if (members == nullptr) GTEST_SKIP() << "this machine has no group nogroup to install the daemon with";
    ::chmod(folder.path().c_str(), 0755);
    auto daemon = start(SENTREL_DAEMON_PROGRAM, ownExecutable(), {"--group=nogroup"});
    {
        DaemonClient probe(socket());
        ASSERT_TRUE(probe.connected());
    }
    struct stat socketStatus {};
    ASSERT_EQ(::stat(socket().c_str(), &socketStatus), 0);
    // With a group the socket's own mode already keeps out accounts that are neither root nor
    // members.
    EXPECT_EQ(socketStatus.st_mode & 0777, 0660u);
    EXPECT_EQ(socketStatus.st_gid, members->gr_gid);

    // Neither account sits at a seat; membership is what counts.
    const char stranger = activateAs(socket(), otherUser, otherUser);
    if (stranger == 'u') GTEST_SKIP() << "this machine does not let the test switch to uid " << otherUser;
    // 'c' here, where the test without a group expects 'r': the kernel refuses the connection
    // before the daemon sees it.
    EXPECT_EQ(stranger, 'c');
    EXPECT_EQ(sleepDisabled(), "0");
    // The same uid as the stranger, with only the group changed. The child's exit closes its
    // connection, so the lease does not stay taken.
    EXPECT_EQ(activateAs(socket(), otherUser, members->gr_gid), 'y') << daemonLog();
    // Root passes any file mode, so it does connect, and it even has the seat session from SetUp.
    // The daemon still turns it away because it is not in the group.
    EXPECT_EQ(activateAs(socket(), 0, 0), 'r') << "root is no member either";
}

TEST_F(SentrelDaemonTest, AnythingButTheFourCallsEndsTheConnection) {
    auto daemon = start();
    // The first is a complete line with an unknown name. The second is 5000 characters without a
    // line end, so it never becomes a finished call.
    for (const std::string& line : {std::string("stopWithReply:\n"), std::string(5000, 'a')}) {
        DaemonClient client(socket());
        // Each round takes the lease first, so that the next client can show it was given back.
        ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
        EXPECT_FALSE(client.exchange(line)) << line.substr(0, 20);
        client.close();
        // The closed connection took its lease with it.
        DaemonClient next(socket());
        EXPECT_TRUE(next.call(KeepAwakeCall::activate)->active);
        // Leaves the lease free for the second round.
        EXPECT_TRUE(next.call(KeepAwakeCall::deactivate));
    }
}

TEST_F(SentrelDaemonTest, AKilledClientLosesItsLeaseAtOnce) {
    auto daemon = start();
    {
        DaemonClient warmUp(socket());
        ASSERT_TRUE(warmUp.connected());
    }
    // Tells the parent when the child holds the lease; killing it earlier would test nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only plain system calls in the forked copy of this process.
        DaemonClient client(socket());
        const auto reply = client.callRaw(KeepAwakeCall::activate);
        const char done = reply && reply->find("\"active\":true") != std::string::npos ? 'y' : 'n';
        // After reporting, the child pauses with its connection open, so the lease ends through
        // the kill and not through an orderly close.
        [[maybe_unused]] const auto written = ::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    // Blocks until the child has its answer, which makes the checks below independent of timing.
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
    // Ending at "0" also shows that the killed client's lease was undone before this one began.
    // Otherwise the leftover 1 would have been recorded as the original value and put back here.
    EXPECT_EQ(sleepDisabled(), "0");
}

TEST_F(SentrelDaemonTest, ANewRunRestoresWhatACrashedRunLeft) {
    setSleepDisabled("0");
    {
        auto crashed = start();
        DaemonClient client(socket());
        ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
        // SIGKILL cannot be handled, so the daemon has no chance to restore anything. Waiting for
        // its end makes sure that its journal lock is gone before the next run needs it.
        crashed->signal(SIGKILL);
        crashed->waitForExit();
    }
    // Both are needed for the second half: a changed setting and the record of what it was.
    EXPECT_EQ(sleepDisabled(), "1");
    ASSERT_TRUE(fs::exists(journalFile()));

    // A killed process cannot remove its socket file, so this run also has to take over a path
    // that is already in use.
    auto daemon = start();
    DaemonClient client(socket());
    const auto status = client.call(KeepAwakeCall::status);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (KeepAwakeReply{1, false, false, false, std::nullopt, "41"}));
    EXPECT_EQ(sleepDisabled(), "0") << "restored before the first call was answered";
    EXPECT_FALSE(fs::exists(journalFile()));
}

TEST_F(SentrelDaemonTest, AReplacedProgramRestoresAndMakesWay) {
    // Works on a copy, since the test replaces the program file while it runs.
    const fs::path copy = folder.path() / "Sentrel";
    fs::copy_file(SENTREL_DAEMON_PROGRAM, copy);
    auto daemon = start(copy);
    DaemonClient client(socket());
    ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
    // An update writes a new file in place of the old one.
    const fs::path update = folder.path() / "Sentrel.new";
    fs::copy_file(SENTREL_DAEMON_PROGRAM, update);
    // One more byte makes the new file differ from the old one and does not stop it from being a
    // program. The rename then puts a new file at the path, while the running daemon keeps the old
    // one open.
    std::ofstream(update, std::ios::app) << '\n';
    fs::rename(update, copy);

    const auto reply = client.call(KeepAwakeCall::renew);
    ASSERT_TRUE(reply);
    // The renewal is refused and the lease is already gone in the same reply.
    EXPECT_EQ(*reply, (KeepAwakeReply{1, false, false, false, KeepAwakeFailure::incompatible, "41"}));
    // No signal was sent: the daemon ends by itself, and with 0 because the setting was restored.
    EXPECT_EQ(daemon->waitForExit(), 0);
    EXPECT_EQ(sleepDisabled(), "0");
    EXPECT_FALSE(fs::exists(journalFile()));
}

TEST_F(SentrelDaemonTest, ExitsWithFailureWhenTheSettingCannotBePutBack) {
    auto daemon = start();
    DaemonClient client(socket());
    // Needs the working tool, so the script is replaced only afterwards. The new one ends with
    // success for a change too, so only reading the setting back reveals that it is still 1.
    ASSERT_TRUE(client.call(KeepAwakeCall::activate)->active);
    // From now on the tool accepts the change but nothing changes.
    testing::writeScript(tool, "case \"$1\" in -g) echo 'SleepDisabled 1' ;; esac\n");
    const auto started = std::chrono::steady_clock::now();
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->waitForExit(), 1);
    // The daemon may not give up at once: at least 450 ms pass between the signal and its exit.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
    EXPECT_NE(daemonLog().find("Closed-lid helper is exiting with a pending power recovery journal"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(journalFile())) << "kept for the next run";
}

}  // namespace
}  // namespace sentrel
