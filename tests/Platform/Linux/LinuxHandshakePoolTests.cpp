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

namespace {

namespace asio = boost::asio;
using platform::LinuxTransportConnection;

// Pooled connections whose peers come from chosen loopback addresses; the peers' ends stay here so
// a test can make one of them speak.
class LinuxHandshakePoolTests : public ::testing::Test {
protected:
    struct Peer {
        std::shared_ptr<LinuxTransportConnection> connection;
        asio::ip::tcp::socket* client;
    };

    Peer connectFrom(const char* address) {
        auto& client = clients_.emplace_back(runtime_->context());
        client.open(asio::ip::tcp::v4());
        client.bind({asio::ip::make_address(address), 0});
        client.connect(acceptor_.local_endpoint());
        auto server = acceptor_.accept();
        auto connection =
            std::make_shared<LinuxTransportConnection>(runtime_, std::move(server), *tls_, parameters_);
        return {connection, &client};
    }

    static std::vector<std::string> sourcesOfVictims(platform::LinuxHandshakePool& pool, int count) {
        std::vector<std::string> sources;
        for (int index = 0; index < count; ++index) {
            auto victim = pool.takeVictim();
            sources.push_back(victim ? victim->source() : "none");
        }
        return sources;
    }

    std::shared_ptr<platform::LinuxTransportRuntime> runtime_ =
        std::make_shared<platform::LinuxTransportRuntime>();
    std::expected<std::shared_ptr<platform::PskTlsContext>, platform::TransportError> tls_ =
        platform::PskTlsContext::make({{"device:a", std::vector<std::uint8_t>(32, 1)}});
    platform::ListenerParameters parameters_;
    asio::ip::tcp::acceptor acceptor_{runtime_->context(), {asio::ip::make_address("127.0.0.1"), 0}};
    std::deque<asio::ip::tcp::socket> clients_;
};

// Out of descriptors, a flood from one address gives way with its own connections however long a
// phone's from another address has waited. Between addresses holding as many, the older connection
// goes: the phone's only once no address holds more than it does.
TEST_F(LinuxHandshakePoolTests, OutOfDescriptorsTheAddressHoldingMostGivesWay) {
    ASSERT_TRUE(tls_);
    platform::LinuxHandshakePool pool(64, 16);
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"})
        pool.add(connectFrom(address).connection);

    EXPECT_EQ(sourcesOfVictims(pool, 7),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.2",
                                        "127.0.0.3", "none"}));
}

// A connection whose first bytes came while the transport was busy has spoken, though the pool has
// not heard yet: its address gives way with a silent one first, wherever that stands in the queue.
// Connections further along go too once their address holds the most: a pool full of handshakes
// that stall after their ClientHello must not keep a newcomer from another address out.
TEST_F(LinuxHandshakePoolTests, TheLargestHolderGivesWayWithItsLeastAdvancedConnectionFirst) {
    ASSERT_TRUE(tls_);
    platform::LinuxHandshakePool pool(64, 16);
    const auto quiet = connectFrom("127.0.0.2");
    const auto spoke = connectFrom("127.0.0.3");
    const auto spokeToo = connectFrom("127.0.0.3");
    const auto quietToo = connectFrom("127.0.0.3");
    for (const auto& peer : {quiet, spoke, spokeToo, quietToo}) pool.add(peer.connection);
    for (const auto& peer : {spoke, spokeToo}) asio::write(*peer.client, asio::buffer("\x16\x03\x01", 3));

    EXPECT_EQ(pool.takeVictim(), quietToo.connection);
    EXPECT_EQ(sourcesOfVictims(pool, 4),
              (std::vector<std::string>{"127.0.0.3", "127.0.0.2", "127.0.0.3", "none"}));
    EXPECT_EQ(pool.size(), 0u);
}

// A newcomer finds room in a full pool whatever its holders sent, at the cost of the address that
// holds the most; one from an address at its share pushes out only that address's silent ones.
TEST_F(LinuxHandshakePoolTests, ANewcomerDisplacesTheLargestHolderButNotPastItsOwnShare) {
    ASSERT_TRUE(tls_);
    platform::LinuxHandshakePool pool(4, 2);
    std::vector<Peer> held;
    for (const char* address : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        held.push_back(connectFrom(address));
        pool.add(held.back().connection);
        pool.advance(*held.back().connection, platform::LinuxHandshakePool::Progress::shakingHands);
    }
    std::shared_ptr<LinuxTransportConnection> victim;
    EXPECT_FALSE(pool.makeRoom("127.0.0.2", victim)) << "its share is full of handshakes under way";
    EXPECT_EQ(victim, nullptr);
    ASSERT_TRUE(pool.makeRoom("127.0.0.1", victim));
    EXPECT_EQ(victim, held[0].connection);
    EXPECT_EQ(pool.size(), 3u);
}

}  // namespace
