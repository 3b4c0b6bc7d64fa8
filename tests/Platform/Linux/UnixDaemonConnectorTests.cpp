// The client's side of the daemon's socket against real listeners in temporary folders: which
// sockets and peers it trusts, and what it reports when it cannot reach the daemon. Each case runs
// with the client as root and as a normal account, since a normal account sees less of a root
// daemon than root does.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/UnixDaemonConnector.hpp"
#include "Support/FileInspection.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using platform::DaemonConnectionError;

constexpr uid_t connectorTestNobody = 65534;
constexpr const char* connectorTestReply =
    R"({"active":false,"occupied":false,"recoveryRequired":false,"version":1})";

void dropToNobody() {
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(connectorTestNobody, connectorTestNobody, connectorTestNobody) != 0 ||
        ::setresuid(connectorTestNobody, connectorTestNobody, connectorTestNobody) != 0)
        ::_exit(90);
}

int boundSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

enum class Listening {
    // Root listens and answers every call.
    byRoot,
    // Root listens, then hands the socket to another process and exits, as systemd hands its
    // socket to the daemon it starts: the credentials the client sees name a process that is gone.
    handedOver,
    // The socket is root's, but the process that listens runs as a normal account.
    byNobody,
    // Root listens and closes every connection unread, as the daemon does with a client it
    // refuses.
    refusing,
    // Root listens, reads the first call and closes unanswered, as a daemon that died while it
    // acted on the call.
    readsThenCloses,
};

// A listener in a child process (its own credentials, as a daemon has); every call it reads is
// written to `calls`. Stopped by its pid when the test ends.
class ChildListener {
public:
    ChildListener(const fs::path& socket, const fs::path& calls, Listening how) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = boundSocket(socket);
            if (fd < 0) ::_exit(91);
            if (how == Listening::byNobody) dropToNobody();
            if (::listen(fd, 8) != 0) ::_exit(92);
            if (how == Listening::handedOver && ::fork() != 0) ::_exit(0);
            const pid_t server = ::getpid();
            if (::write(ready[1], &server, sizeof server) != sizeof server) ::_exit(93);
            serve(fd, calls, how);
        }
        ::close(ready[1]);
        if (::read(ready[0], &server_, sizeof server_) != sizeof server_) server_ = -1;
        ::close(ready[0]);
        if (how == Listening::handedOver) {
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }
    ~ChildListener() {
        if (server_ > 0) ::kill(server_, SIGKILL);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    bool listening() const { return server_ > 0; }

private:
    [[noreturn]] static void serve(int fd, const fs::path& calls, Listening how) {
        for (;;) {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (how == Listening::refusing) {
                ::close(connection);
                continue;
            }
            char byte = 0;
            std::string line;
            while (::read(connection, &byte, 1) == 1) {
                if (byte != '\n') {
                    line += byte;
                    continue;
                }
                const int log = ::open(calls.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                if (log >= 0) {
                    (void)!::write(log, (line + "\n").data(), line.size() + 1);
                    ::close(log);
                }
                line.clear();
                if (how == Listening::readsThenCloses) break;
                const std::string reply = std::string(connectorTestReply) + "\n";
                (void)!::write(connection, reply.data(), reply.size());
            }
            ::close(connection);
        }
    }

    pid_t child_ = -1;
    pid_t server_ = -1;
};

// One status call through the connector: the reply, or why there was none.
std::optional<std::error_code> callStatus(const fs::path& socket) {
    base::MainLoop loop;
    platform::UnixDaemonConnector connector(loop, socket);
    std::optional<std::error_code> outcome;
    auto connection = connector.connect([] {});
    connection->call("statusWithReply:", [&](platform::DaemonConnection::Reply reply) {
        outcome = reply ? std::error_code() : reply.error();
        if (reply) {
            EXPECT_EQ(*reply, connectorTestReply);
        }
        loop.stop();
    });
    loop.run();
    connection->invalidate();
    return outcome;
}

// The same from a child process running as a normal account; its exit status carries the outcome.
std::optional<std::error_code> callStatusAsNobody(const fs::path& socket) {
    const pid_t child = ::fork();
    if (child == 0) {
        dropToNobody();
        const auto outcome = callStatus(socket);
        if (!outcome) ::_exit(95);
        if (!*outcome) ::_exit(0);
        if (outcome->category() == platform::daemonConnectionCategory()) ::_exit(10 + outcome->value());
        if (*outcome == std::errc::connection_reset) ::_exit(97);
        ::_exit(96);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    const int code = WEXITSTATUS(status);
    if (code == 0) return std::error_code();
    if (code > 10 && code < 20) return static_cast<DaemonConnectionError>(code - 10);
    if (code == 97) return std::make_error_code(std::errc::connection_reset);
    ADD_FAILURE() << "the normal account's client ended with " << code;
    return std::nullopt;
}

TEST(UnixDaemonConnector, TrustsTheSocketByItsFolderItsOwnerAndThePeersAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "the listeners run as root and as a normal account; run as root";
    struct Case {
        const char* name;
        Listening listening;
        mode_t folderMode;
        bool socketOwnedByNobody;
        bool folderIsALink;
        std::error_code expected;
    } cases[] = {
        {"root listens in a folder only root may change", Listening::byRoot, 0755, false, false, {}},
        {"systemd's way: the listening process has gone, another serves",
         Listening::handedOver,
         0755,
         false,
         false,
         {}},
        {"the folder is open to others", Listening::byRoot, 0777, false, false,
         DaemonConnectionError::untrusted},
        {"the folder is open to its group", Listening::byRoot, 0775, false, false,
         DaemonConnectionError::untrusted},
        {"the folder is a link", Listening::byRoot, 0755, false, true, DaemonConnectionError::untrusted},
        {"the socket belongs to a normal account", Listening::byRoot, 0755, true, false,
         DaemonConnectionError::untrusted},
        {"a normal account listens on root's socket", Listening::byNobody, 0755, false, false,
         DaemonConnectionError::untrusted},
        {"the daemon closes the connection unread", Listening::refusing, 0755, false, false,
         DaemonConnectionError::refusedByDaemon},
        // It may have acted on the call: that is no refusal, which would say nothing was taken.
        {"the daemon reads the call and closes unanswered", Listening::readsThenCloses, 0755, false, false,
         std::make_error_code(std::errc::connection_reset)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        testsupport::TemporaryDirectory root;
        ::chmod(root.path().c_str(), 0755);
        const auto folder = root.path() / "run";
        fs::create_directory(folder);
        const auto socket = folder / "sentrel.socket";
        const auto calls = root.path() / "calls";
        ChildListener listener(socket, calls, row.listening);
        ASSERT_TRUE(listener.listening());
        // Open to every account, as the socket unit makes it.
        ::chmod(socket.c_str(), 0666);
        ::chmod(folder.c_str(), row.folderMode);
        if (row.socketOwnedByNobody) {
            ASSERT_EQ(::lchown(socket.c_str(), connectorTestNobody, connectorTestNobody), 0);
        }
        auto path = socket;
        if (row.folderIsALink) {
            fs::create_directory_symlink(folder, root.path() / "link");
            path = root.path() / "link" / "sentrel.socket";
        }
        EXPECT_EQ(callStatus(path), row.expected) << "as root";
        EXPECT_EQ(callStatusAsNobody(path), row.expected) << "as a normal account";
        // An untrusted socket hears nothing: no call reaches it.
        const auto heard = fs::exists(calls) ? testsupport::fileText(calls) : std::string();
        if (row.expected == DaemonConnectionError::untrusted) {
            EXPECT_EQ(heard, "");
        } else if (!row.expected || row.listening == Listening::readsThenCloses) {
            EXPECT_EQ(heard, "statusWithReply:\nstatusWithReply:\n");
        }
    }
}

TEST(UnixDaemonConnector, SaysWhetherTheSocketIsMissingOrNobodyListens) {
    if (::geteuid() != 0) GTEST_SKIP() << "the socket's folder must be root's; run as root";
    testsupport::TemporaryDirectory root;
    ::chmod(root.path().c_str(), 0755);
    const auto folder = root.path() / "run";
    EXPECT_EQ(callStatus(folder / "sentrel.socket"), DaemonConnectionError::socketMissing) << "no folder";
    fs::create_directory(folder);
    EXPECT_EQ(callStatus(folder / "sentrel.socket"), DaemonConnectionError::socketMissing) << "no socket";
    // A socket whose listener went away without removing it, as a failed socket unit leaves it.
    const int bound = boundSocket(folder / "sentrel.socket");
    ASSERT_GE(bound, 0);
    ::close(bound);
    ::chmod((folder / "sentrel.socket").c_str(), 0666);
    EXPECT_EQ(callStatus(folder / "sentrel.socket"), DaemonConnectionError::notListening);
    EXPECT_EQ(callStatusAsNobody(folder / "sentrel.socket"), DaemonConnectionError::notListening);
    // A socket this account may not open, as with a daemon that serves only a group's members.
    testsupport::TemporaryDirectory calls;
    fs::remove(folder / "sentrel.socket");
    ChildListener listener(folder / "sentrel.socket", calls.path() / "calls", Listening::byRoot);
    ASSERT_TRUE(listener.listening());
    ::chmod((folder / "sentrel.socket").c_str(), 0660);
    EXPECT_EQ(callStatusAsNobody(folder / "sentrel.socket"), DaemonConnectionError::notPermitted);
    EXPECT_EQ(callStatus(folder / "sentrel.socket"), std::error_code());
    // The same when a folder on the way is closed to this account: the socket's own, or the one
    // above it.
    ::chmod((folder / "sentrel.socket").c_str(), 0666);
    for (const auto& closed : {folder, root.path()}) {
        SCOPED_TRACE(closed.string());
        ::chmod(closed.c_str(), 0700);
        EXPECT_EQ(callStatusAsNobody(folder / "sentrel.socket"), DaemonConnectionError::notPermitted);
        EXPECT_EQ(callStatus(folder / "sentrel.socket"), std::error_code());
        ::chmod(closed.c_str(), 0755);
    }
}

}  // namespace
