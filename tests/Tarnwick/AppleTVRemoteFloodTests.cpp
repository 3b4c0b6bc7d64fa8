// The remote host on real loopback sockets while another address floods its companion lane with
// connections that each open a pair-verify and go no further; the paired phone is the independent
// Node.js remote. The host's clock is virtual and moves only a second between the phone's verifies:
// everything here is counted, not timed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>

#include "CompanionTestPhone.hpp"
#include "Platform/Linux/AsioStreamTransport.hpp"
#include "RemoteServerHarness.hpp"
#include "Support/NodePeer.hpp"

namespace {

using nlohmann::json;
using tarnwick::AppleTVRemoteServer;
using tarnwick::Lane;

constexpr const char* floodPhoneSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Sockets from one address that each send the first pair-verify message and then wait; a socket
// the host drops is opened again at the next turn, so the host always has newcomers.
class VerifyStartFlood {
public:
    VerifyStartFlood(std::uint16_t port, std::size_t count, const char* source)
        : port_(port), source_(source), slots_(count) {
        const auto ephemeral = tarnwick::x25519Generate();
        start_ = tarnwick::CompanionFrame{5, tarnwicktest::pairingBody({{6, {1}}, {3, ephemeral.publicKey}})}
                     .wire();
        tend();
    }
    ~VerifyStartFlood() {
        for (const auto& slot : slots_)
            if (slot.fd >= 0) ::close(slot.fd);
    }
    VerifyStartFlood(const VerifyStartFlood&) = delete;
    VerifyStartFlood& operator=(const VerifyStartFlood&) = delete;

    void tend() {
        for (auto& slot : slots_) {
            if (slot.fd >= 0 && !slot.sent)
                slot.sent = ::send(slot.fd, start_.data(), start_.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(start_.size());
            if (slot.fd >= 0 && drain(slot)) {
                ::close(slot.fd);
                slot = {};
                ++dropped;
            }
            if (slot.fd < 0) {
                slot.fd = open();
                ++opened;
            }
        }
    }

    // Connections the host answered (with its half of the key agreement), and dropped.
    int answered = 0;
    int dropped = 0;
    int opened = 0;

private:
    struct Slot {
        int fd = -1;
        bool sent = false;
        bool answered = false;
    };

    // Reads what arrived; true when the host closed the connection.
    bool drain(Slot& slot) {
        char buffer[4096];
        for (;;) {
            const auto count = ::recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count > 0) {
                if (!slot.answered) ++answered;
                slot.answered = true;
                continue;
            }
            return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    int open() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source_, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port_);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
        return fd;
    }

    std::uint16_t port_;
    const char* source_;
    std::vector<Slot> slots_;
    std::vector<std::uint8_t> start_;
};

class RemoteFlood : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        const auto seed = *base::hexDecode(floodPhoneSeed);
        store->stored =
            tarnwick::RemoteTrustSnapshot{tarnwick::makeRemoteIdentity(),
                                          {{"phone-1", "Kitchen iPhone", *tarnwick::ed25519PublicKey(seed)}}};
        bool started = false;
        boost::asio::co_spawn(loop.loop.executor(),
                              server->start("Test Mac", tarnwick::RemoteTrackpadMode::mouse, 1),
                              [&started](std::exception_ptr, tarnwick::RemoteResult<void> result) {
                                  started = result.has_value();
                              });
        for (int i = 0; i < 200 && !server->snapshot().announced; ++i) loop.poll();
        ASSERT_TRUE(started);
        ASSERT_TRUE(server->snapshot().announced);
    }
    void TearDown() override {
        server.reset();
        for (int i = 0; i < 20; ++i) loop.poll();
    }

    testsupport::NodePeerRun verify(const std::function<void()>& alongside) {
        const json arguments{{"port", server->snapshot().ports.at(Lane::companion)},
                             {"identifier", "phone-1"},
                             {"seedHex", floodPhoneSeed},
                             {"steps", json::array({{{"pairVerify", json::object()}}})}};
        return testsupport::runNodePeer("companion-remote.mjs", arguments, [&] {
            loop.poll();
            alongside();
        });
    }

    testsupport::VirtualLoop loop;
    std::shared_ptr<tarnwicktest::MemoryTrustStore> store =
        std::make_shared<tarnwicktest::MemoryTrustStore>();
    std::shared_ptr<AppleTVRemoteServer> server =
        AppleTVRemoteServer::make({loop.clock, store,
                                   std::make_shared<platform::AsioStreamTransport>(
                                       loop.loop.executor(), boost::asio::ip::make_address("127.0.0.1")),
                                   nullptr});
};

TEST_F(RemoteFlood, APairedPhoneVerifiesWhileAnotherAddressOpensPairVerifyOnEveryConnection) {
    VerifyStartFlood flood(server->snapshot().ports.at(Lane::companion), 32, "127.0.0.2");
    const auto tend = [&] {
        loop.poll();
        flood.tend();
    };
    for (int i = 0; i < 200 && flood.answered == 0; ++i) tend();
    ASSERT_GT(flood.answered, 0) << "the flood never reached the host";

    int verified = 0;
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        const auto run = verify(tend);
        if (run.first("verified")) ++verified;
        // The phone comes back a second later; the flood's stalled verifies end meanwhile.
        loop.advance(1);
    }
    EXPECT_EQ(verified, rounds);
    // The flooding address holds its share and is turned away at the door beyond it: the host
    // did key work for no more of its connections than the address's share allows.
    EXPECT_GT(flood.dropped, 0);
    EXPECT_LE(flood.answered, static_cast<int>(tarnwick::RemoteSourceLedger::keyWorkBurst +
                                               rounds * tarnwick::RemoteSourceLedger::keyWorkPerSecond));
    EXPECT_LE(server->snapshot().connections, AppleTVRemoteServer::maximumUnverifiedPerSource);
}

}  // namespace
