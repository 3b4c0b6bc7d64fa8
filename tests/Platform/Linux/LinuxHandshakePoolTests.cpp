#include "Platform/Linux/LinuxHandshakePool.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Linux/LinuxTransportConnection.hpp"
#include "Platform/Linux/LinuxTransportRuntime.hpp"
#include "Platform/Linux/PskTlsContext.hpp"
#include "Support/PrivateAddressPrefix.hpp"

namespace {

namespace asio = boost::asio;
using platform::LinuxHandshakePool;
using platform::LinuxTransportConnection;
using Progress = platform::LinuxHandshakePool::Progress;

// Pooled connections whose peers come from chosen addresses; the peers' ends stay here so a test
// can make one of them speak. The pool's clock is the test's own.
class HandshakePoolPeers {
public:
    struct Peer {
        std::shared_ptr<LinuxTransportConnection> connection;
        asio::ip::tcp::socket* client;
    };

    explicit HandshakePoolPeers(const char* listenAddress)
        : acceptor_(runtime_->context(), {asio::ip::make_address(listenAddress), 0}) {}

    Peer connectFrom(const std::string& address) {
        const auto local = asio::ip::make_address(address);
        auto& client = clients_.emplace_back(runtime_->context());
        client.open(local.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4());
        client.bind({local, 0});
        client.connect(acceptor_.local_endpoint());
        auto server = acceptor_.accept();
        return {std::make_shared<LinuxTransportConnection>(runtime_, std::move(server), *tls_, parameters_),
                &client};
    }

    // Accepts a connection from `address` into `pool` at the pool's present time.
    Peer join(LinuxHandshakePool& pool, const std::string& address, Progress progress = Progress::silent) {
        auto peer = connectFrom(address);
        pool.add(peer.connection);
        pool.advance(*peer.connection, progress);
        return peer;
    }

    static void speak(const Peer& peer) { asio::write(*peer.client, asio::buffer("\x16\x03\x01", 3)); }

    LinuxHandshakePool pool(std::size_t limit, std::size_t share) {
        return LinuxHandshakePool(limit, share, proven, [this] { return now; });
    }

    static std::vector<std::string> sourcesOfVictims(LinuxHandshakePool& pool, int count) {
        std::vector<std::string> sources;
        for (int index = 0; index < count; ++index) {
            auto victim = pool.takeVictim();
            sources.push_back(victim ? victim->source() : "none");
        }
        return sources;
    }

    bool ready() const { return tls_.has_value(); }

    double now = 100;
    std::shared_ptr<platform::RecentlyProvenPeers> proven = std::make_shared<platform::RecentlyProvenPeers>();

private:
    std::shared_ptr<platform::LinuxTransportRuntime> runtime_ =
        std::make_shared<platform::LinuxTransportRuntime>();
    std::expected<std::shared_ptr<platform::PskTlsContext>, platform::TransportError> tls_ =
        platform::PskTlsContext::make({{"device:a", std::vector<std::uint8_t>(32, 1)}});
    platform::ListenerParameters parameters_;
    asio::ip::tcp::acceptor acceptor_;
    std::deque<asio::ip::tcp::socket> clients_;
};

class LinuxHandshakePoolTests : public ::testing::Test {
protected:
    HandshakePoolPeers peers{"127.0.0.1"};
};

// Out of descriptors, a flood from one address gives way with its own connections however long a
// phone's from another address has waited. Between addresses holding as many, the older connection
// goes: the phone's only once no address holds more than it does.
TEST_F(LinuxHandshakePoolTests, OutOfDescriptorsTheAddressHoldingMostGivesWay) {
    ASSERT_TRUE(peers.ready());
    auto pool = peers.pool(64, 16);
    for (const char* address :
         {"127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"}) {
        peers.join(pool, address);
        peers.now += 0.01;
    }
    peers.now += 1;

    EXPECT_EQ(HandshakePoolPeers::sourcesOfVictims(pool, 7),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.2",
                                        "127.0.0.3", "none"}));
}

// A flood from ever new addresses, each holding one place as a phone does: its connections sent a
// ClientHello, or part of one, or nothing, and stalled there. The phone's connection came after
// them and its ClientHello has not been read yet. The stalled ones give way first, the least
// advanced first (one whose bytes wait unread has spoken, just now); then the young ones: one that
// sent part of a ClientHello, then one not heard from yet, then one in TLS.
TEST_F(LinuxHandshakePoolTests, StalledConnectionsGiveWayBeforeAYoungOneTheLeastAdvancedFirst) {
    ASSERT_TRUE(peers.ready());
    auto pool = peers.pool(64, 16);
    peers.join(pool, "127.1.0.1", Progress::shakingHands);
    peers.join(pool, "127.1.0.2", Progress::greeting);
    HandshakePoolPeers::speak(peers.join(pool, "127.1.0.3"));
    peers.join(pool, "127.1.0.4");
    peers.now += 0.3;
    peers.join(pool, "127.1.0.5", Progress::shakingHands);
    peers.now += 0.1;
    peers.join(pool, "127.0.0.1");
    peers.now += 0.1;

    EXPECT_EQ(HandshakePoolPeers::sourcesOfVictims(pool, 7),
              (std::vector<std::string>{"127.1.0.4", "127.1.0.2", "127.1.0.1", "127.1.0.3", "127.0.0.1",
                                        "127.1.0.5", "none"}));
}

// A newcomer finds room in a full pool whatever its holders sent, at the cost of the address that
// holds the most; one from an address at its share pushes out only that address's silent ones.
TEST_F(LinuxHandshakePoolTests, ANewcomerDisplacesTheLargestHolderButNotPastItsOwnShare) {
    ASSERT_TRUE(peers.ready());
    auto pool = peers.pool(4, 2);
    std::vector<HandshakePoolPeers::Peer> held;
    for (const char* address : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
        held.push_back(peers.join(pool, address, Progress::shakingHands));
    std::shared_ptr<LinuxTransportConnection> victim;
    EXPECT_FALSE(pool.makeRoom("127.0.0.2", victim)) << "its share is full of handshakes under way";
    EXPECT_EQ(victim, nullptr);
    ASSERT_TRUE(pool.makeRoom("127.0.0.1", victim));
    EXPECT_EQ(victim, held[0].connection);
    EXPECT_EQ(pool.size(), 3u);
}

// Once a connection from the phone's address proved a key, that address's next connections give
// way only after every stranger's, however stalled they are and however many places their holder
// has; a day later the address is a stranger again.
TEST_F(LinuxHandshakePoolTests, AnAddressThatLatelyProvedAKeyKeepsItsPlaceBeforeStrangers) {
    ASSERT_TRUE(peers.ready());
    auto pool = peers.pool(64, 16);
    const auto first = peers.join(pool, "127.0.0.1", Progress::shakingHands);
    pool.noteProven(*first.connection);
    pool.remove(*first.connection);
    peers.join(pool, "127.0.0.1");
    peers.join(pool, "127.0.0.1");
    peers.now += 1;
    peers.join(pool, "127.1.0.1", Progress::shakingHands);
    EXPECT_EQ(HandshakePoolPeers::sourcesOfVictims(pool, 2),
              (std::vector<std::string>{"127.1.0.1", "127.0.0.1"}));

    EXPECT_EQ(HandshakePoolPeers::sourcesOfVictims(pool, 2), (std::vector<std::string>{"127.0.0.1", "none"}));

    peers.now += platform::RecentlyProvenPeers::memorySeconds;
    peers.join(pool, "127.1.0.2", Progress::shakingHands);
    peers.join(pool, "127.0.0.1");
    peers.now += 1;
    EXPECT_EQ(HandshakePoolPeers::sourcesOfVictims(pool, 1), (std::vector<std::string>{"127.0.0.1"}));
}

// Every address of an IPv6 /64 counts against one share, so a host taking a new address for each
// connection holds no more than one that keeps its address. A phone in that very /64 whose address
// lately proved a key holds a share of its own, and gives way after the strangers of its /64, which
// in turn give way after strangers elsewhere: its /64 proved a key too.
TEST(LinuxHandshakePoolPrefixTests, AnIpv6Slash64HoldsOneShareAndAProvenAddressInItHoldsItsOwn) {
    std::string whyNot;
    const bool ran = testsupport::inPrivateAddressPrefix(
        [](const testsupport::PrivateAddressPrefix& prefix) {
            HandshakePoolPeers peers(prefix.serverAddress.c_str());
            ASSERT_TRUE(peers.ready());
            auto pool = peers.pool(8, 2);
            const auto phone = prefix.hostPrefix + "ab";
            const auto proof = peers.join(pool, phone, Progress::shakingHands);
            pool.noteProven(*proof.connection);
            pool.remove(*proof.connection);

            peers.join(pool, prefix.hostPrefix + "1:1", Progress::shakingHands);
            peers.join(pool, prefix.hostPrefix + "1:2", Progress::shakingHands);
            EXPECT_EQ(pool.held(prefix.hostPrefix + "1:3"), 2u);
            std::shared_ptr<LinuxTransportConnection> victim;
            EXPECT_FALSE(pool.makeRoom(prefix.hostPrefix + "1:3", victim)) << "a new address of a full /64";
            ASSERT_TRUE(pool.makeRoom(phone, victim));
            EXPECT_EQ(victim, nullptr);
            peers.join(pool, phone);
            peers.join(pool, "::1", Progress::shakingHands);
            peers.now += 1;
            EXPECT_EQ(HandshakePoolPeers::sourcesOfVictims(pool, 4),
                      (std::vector<std::string>{"::1", prefix.hostPrefix + "1:1", prefix.hostPrefix + "1:2",
                                                phone}));
        },
        &whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
}

}  // namespace
