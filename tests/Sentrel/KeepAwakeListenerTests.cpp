// The listener in this process on a real socket in a temporary folder, with the engine on
// scripted power: who is admitted, how many connections an account may hold, and how much a
// caller that never reads its replies can make the daemon hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Base/MainLoop.hpp"
#include "KeepAwakeFakes.hpp"
#include "Sentrel/KeepAwakeListener.hpp"
#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Sentrel/SeatAnswerCache.hpp"
#include "Support/LogCapture.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sentrel {
namespace {

namespace fs = std::filesystem;
using Protocol = boost::asio::local::stream_protocol;

class KeepAwakeListenerTest : public ::testing::Test {
protected:
    ~KeepAwakeListenerTest() override {
        for (const int fd : clients) ::close(fd);
    }

    void start(fs::path client = fs::read_symlink("/proc/self/exe")) {
        KeepAwakeListener::Acceptor acceptor(loop.context(), Protocol::endpoint(socketPath().string()));
        listener = std::make_unique<KeepAwakeListener>(
            loop, std::move(acceptor), engine, [] { return false; },
            KeepAwakeCallerAuthorization::seatUsers(
                [this](uid_t user) -> std::optional<bool> {
                    ++seatQueries;
                    return seated && user == ::geteuid();
                },
                [this] { return time->uptime(); }),
            std::move(client));
        listener->start();
        loop.poll();
    }

    fs::path socketPath() const { return folder.path() / "sentrel.socket"; }

    // A new non-blocking connection, admitted or refused by the time this returns.
    int connectClient() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        clients.push_back(fd);
        settle();
        return fd;
    }

    void settle() {
        while (loop.poll() > 0) {
        }
    }

    // The reply line to one call; absent when the daemon ended the connection instead.
    std::optional<std::string> exchange(int fd, KeepAwakeCall call) {
        const std::string line = std::string(selector(call)) + "\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            return std::nullopt;
        }
        std::string received;
        for (int turn = 0; turn < 100; ++turn) {
            settle();
            char chunk[512];
            const ssize_t count = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count == 0) return std::nullopt;
            if (count > 0) received.append(chunk, static_cast<std::size_t>(count));
            if (const auto end = received.find('\n'); end != std::string::npos)
                return received.substr(0, end);
        }
        return std::nullopt;
    }

    testsupport::TemporaryDirectory folder;
    std::shared_ptr<base::VirtualTimeSource> time = std::make_shared<base::VirtualTimeSource>();
    base::MainLoop loop{time};
    std::shared_ptr<testing::ScriptedPower> power = std::make_shared<testing::ScriptedPower>();
    std::shared_ptr<KeepAwakeSession> engine = std::make_shared<KeepAwakeSession>(
        power, std::make_shared<testing::MemoryJournal>(), [this] { return time->uptime(); });
    std::unique_ptr<KeepAwakeListener> listener;
    bool seated = true;
    int seatQueries = 0;
    std::vector<int> clients;
};

TEST_F(KeepAwakeListenerTest, RefusesBeforeReadingAnyCall) {
    struct Case {
        const char* name;
        bool seated;
        bool rightProgram;
    };
    for (const auto& c :
         {Case{"account not at the seat", false, true}, Case{"another program", true, false}}) {
        SCOPED_TRACE(c.name);
        seated = c.seated;
        start(c.rightProgram ? fs::read_symlink("/proc/self/exe") : fs::path("/bin/sh"));
        const int fd = connectClient();
        EXPECT_EQ(listener->connectionCount(), 0u);
        EXPECT_FALSE(exchange(fd, KeepAwakeCall::activate));
        EXPECT_FALSE(engine->owner());
        EXPECT_EQ(power->toolReads, 0);
        listener.reset();
        fs::remove(socketPath());
    }
}

// An account that is refused and connects in a loop: the daemon asks logind about it once in a
// while, not at every connection, and writes one line every few seconds with the count of those
// it left out, so neither the loop nor the journal is at its mercy.
TEST_F(KeepAwakeListenerTest, ARefusedAccountInALoopCostsOneSeatQueryAndOneLogLineAWhile) {
    testsupport::LogCapture log;
    seated = false;
    start();
    const auto refusalLines = [&] {
        std::vector<std::string> lines;
        for (const auto& record : log.sink().records())
            if (record.message.starts_with("Refused a keep-awake connection"))
                lines.push_back(record.message);
        return lines;
    };
    constexpr int attempts = 40;
    for (int i = 0; i < attempts; ++i) connectClient();
    EXPECT_EQ(listener->connectionCount(), 0u);
    EXPECT_EQ(seatQueries, 1);
    EXPECT_EQ(refusalLines().size(), 1u);

    // The answer is asked again once it is old; the next line carries the count left out.
    loop.advance(RefusalReport::interval);
    connectClient();
    EXPECT_EQ(seatQueries, 2);
    const auto lines = refusalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("(" + std::to_string(attempts - 1) + " more since the last report)"),
              std::string::npos)
        << lines[1];

    // Someone who sits down at the machine is served once the old answer has lapsed.
    seated = true;
    loop.advance(SeatAnswerCache::lifetime);
    const int fd = connectClient();
    EXPECT_TRUE(exchange(fd, KeepAwakeCall::status));
}

TEST_F(KeepAwakeListenerTest, AnAccountAtTheSeatIsServed) {
    start();
    const int fd = connectClient();
    EXPECT_EQ(seatQueries, 1);
    const auto reply = exchange(fd, KeepAwakeCall::activate);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(KeepAwakeReply::decode(*reply)->active);
    EXPECT_TRUE(power->sleepDisabled);
}

TEST_F(KeepAwakeListenerTest, AnAccountHoldsAFewConnectionsAtMost) {
    start();
    std::vector<int> admitted;
    for (std::size_t i = 0; i < KeepAwakeListener::maximumConnectionsPerUser; ++i) {
        admitted.push_back(connectClient());
    }
    EXPECT_EQ(listener->connectionCount(), KeepAwakeListener::maximumConnectionsPerUser);
    const int extra = connectClient();
    EXPECT_FALSE(exchange(extra, KeepAwakeCall::status)) << "closed unread";
    for (const int fd : admitted) EXPECT_TRUE(exchange(fd, KeepAwakeCall::status));

    // A closed connection makes room for the next one.
    ::shutdown(admitted.front(), SHUT_RDWR);
    settle();
    EXPECT_EQ(listener->connectionCount(), KeepAwakeListener::maximumConnectionsPerUser - 1);
    EXPECT_TRUE(exchange(connectClient(), KeepAwakeCall::status));
}

TEST_F(KeepAwakeListenerTest, ACallerThatNeverReadsCannotMakeTheDaemonHoldItsReplies) {
    start();
    const int fd = connectClient();
    std::string calls;
    while (calls.size() < 64 * 1024) calls += std::string(selector(KeepAwakeCall::status)) + "\n";
    // Pipelines calls as fast as the daemon takes them and never reads a reply. Without a bound
    // the daemon would take all of it and queue a reply for each call.
    constexpr std::size_t flood = 4 * 1024 * 1024;
    std::size_t written = 0;
    for (;;) {
        std::size_t round = 0;
        ssize_t count = 0;
        while (written < flood && (count = ::send(fd, calls.data() + written % calls.size(),
                                                  calls.size() - written % calls.size(), MSG_NOSIGNAL)) > 0) {
            written += static_cast<std::size_t>(count);
            round += static_cast<std::size_t>(count);
        }
        settle();
        if (round == 0 || written >= flood) break;
    }
    // The daemon stopped reading once its replies stopped going out: what it took is what the
    // kernel's socket buffers hold, and it keeps at most the one reply being written.
    EXPECT_LT(written, 1024u * 1024u);
    EXPECT_GT(listener->queuedReplyBytes(), 0u);
    EXPECT_LT(listener->queuedReplyBytes(), maximumKeepAwakeLineLength);
    EXPECT_EQ(listener->connectionCount(), 1u);

    // Gone, it leaves nothing behind.
    ::close(fd);
    clients.clear();
    settle();
    EXPECT_EQ(listener->connectionCount(), 0u);
    EXPECT_EQ(listener->queuedReplyBytes(), 0u);
}

}  // namespace
}  // namespace sentrel
