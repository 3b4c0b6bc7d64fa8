// The remote host on real loopback sockets while another address floods its companion lane with
// connections that each open a pair-verify and go no further; the paired phone is the independent
// Node.js remote. The host's clock is virtual and moves only a second between the phone's verifies:
// everything here is counted, not timed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>

#include "CompanionTestPhone.hpp"
#include "Platform/Linux/AsioStreamTransport.hpp"
#include "RemoteServerHarness.hpp"
#include "Support/LogCapture.hpp"
#include "Support/NodePeer.hpp"

namespace {

using nlohmann::json;
using tarnwick::AppleTVRemoteServer;
using tarnwick::Lane;

constexpr const char* floodPhoneSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// How a flooding connection holds its place: a companion no-op frame (type 1, empty body), which
// costs the host nothing to read; a single 0x00 on the media-remote lane (one empty message); or
// a valid first pair-verify message, which the host answers with its half of the key agreement.
enum class Holding { noOp, mrpZero, verifyStart };

std::string holdingName(Holding holding) {
    switch (holding) {
        case Holding::noOp: return "NoOpFrame";
        case Holding::mrpZero: return "MediaRemoteZero";
        case Holding::verifyStart: return "PairVerifyStart";
    }
    return "unknown";
}

// Sockets from a range of addresses (127.0.0.2 onwards) that each send their holding bytes and
// then wait, sending a no-op again whenever told to refresh (so no deadline that a frame
// restarts ever ends them); a socket the host drops is opened again at a later turn, so every
// address always holds its full share and the host always has newcomers. A turn reopens only a
// few sockets: the host's work per newcomer, not the flood's rate, is what a sanitizer build
// spends its time on, and a few newcomers a turn already keep every slot contested.
class HoldingFlood {
public:
    HoldingFlood(std::uint16_t port, Holding holding, std::size_t addresses, std::size_t perAddress)
        : port_(port) {
        const auto ephemeral = tarnwick::x25519Generate();
        const std::vector<std::uint8_t> noOp{1, 0, 0, 0};
        switch (holding) {
            case Holding::noOp: first_ = refresh_ = noOp; break;
            case Holding::mrpZero: first_ = refresh_ = {0x00}; break;
            case Holding::verifyStart:
                first_ =
                    tarnwick::CompanionFrame{5,
                                             tarnwicktest::pairingBody({{6, {1}}, {3, ephemeral.publicKey}})}
                        .wire();
                refresh_ = noOp;
                break;
        }
        for (std::size_t address = 0; address < addresses; ++address) {
            const auto source = "127.0.0." + std::to_string(2 + address);
            for (std::size_t i = 0; i < perAddress; ++i) slots_.push_back({source});
        }
        tend();
    }
    ~HoldingFlood() {
        for (const auto& slot : slots_)
            if (slot.fd >= 0) ::close(slot.fd);
    }
    HoldingFlood(const HoldingFlood&) = delete;
    HoldingFlood& operator=(const HoldingFlood&) = delete;

    void tend() {
        std::size_t reopened = 0;
        const std::size_t start = next_;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            // Round robin, so every address gets its turn at reopening.
            auto& slot = slots_[(start + i) % slots_.size()];
            if (slot.fd >= 0 && !slot.sent) slot.sent = sendAll(slot.fd, first_);
            if (slot.fd >= 0 && drain(slot)) {
                ::close(slot.fd);
                slot = {slot.source};
                ++dropped;
            }
            if (slot.fd < 0 && reopened < reopensPerTurn) {
                slot.fd = open(slot.source);
                // Connected at once on loopback: the holding bytes wait in the socket before the
                // host even accepts it, as a flood that writes with its connect has them.
                if (slot.fd >= 0) slot.sent = sendAll(slot.fd, first_);
                ++opened;
                ++reopened;
                next_ = (start + i + 1) % slots_.size();
            }
        }
    }
    void refresh() {
        for (auto& slot : slots_)
            if (slot.fd >= 0 && slot.sent) sendAll(slot.fd, refresh_);
        tend();
    }

    // Connections the host answered, and dropped.
    int answered = 0;
    int dropped = 0;
    int opened = 0;

private:
    struct Slot {
        std::string source;
        int fd = -1;
        bool sent = false;
        bool answered = false;
    };

    static bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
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
            return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
        }
    }
    int open(const std::string& source) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port_);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    static constexpr std::size_t reopensPerTurn = 2;

    std::uint16_t port_;
    std::size_t next_ = 0;
    std::vector<std::uint8_t> first_;
    std::vector<std::uint8_t> refresh_;
    std::vector<Slot> slots_;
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
    HoldingFlood flood(server->snapshot().ports.at(Lane::companion), Holding::verifyStart, 1, 32);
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

// One host that takes a new address of its own for every connection (127.1.0.1 onwards), each
// connection saying nothing or sending the first pair-verify message, then ending it: two and a
// half minutes of four a second, and then the paired phone verifies twice while the budget of
// lines is spent. The log stays within its budget per interval, still tells how many connections
// there were, and the phone's verified connections keep their own lines; once its address has
// proven a key, even the lines written before its next connection proves one again.
TEST_F(RemoteFlood, StrangersFromFreshAddressesCostTheLogAConstantPerInterval) {
    testsupport::LogCapture capture;
    const auto port = server->snapshot().ports.at(Lane::companion);
    const auto verifyStart =
        tarnwick::CompanionFrame{
            5, tarnwicktest::pairingBody({{6, {1}}, {3, tarnwick::x25519Generate().publicKey}})}
            .wire();
    const auto openFrom = [&](int index) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F010001 + static_cast<std::uint32_t>(index));
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);
        if (index % 2 == 1) ::send(fd, verifyStart.data(), verifyStart.size(), MSG_NOSIGNAL);
        return fd;
    };
    constexpr int seconds = 150;
    constexpr int perSecond = 4;
    int opened = 0;
    for (int second = 0; second < seconds; ++second) {
        std::vector<int> sockets;
        for (int i = 0; i < perSecond; ++i) sockets.push_back(openFrom(opened++));
        for (int i = 0; i < 20; ++i) loop.poll();
        for (const int fd : sockets) ::close(fd);
        for (int i = 0; i < 20; ++i) loop.poll();
        loop.advance(1);
    }
    for (int again = 0; again < 2; ++again) {
        ASSERT_TRUE(verify([] {}).first("verified"));
        for (int i = 0; i < 50; ++i) loop.poll();
    }
    // The last interval's summary comes when it ends, with no stranger after it.
    loop.advance(AppleTVRemoteServer::strangerLogInterval);
    for (int i = 0; i < 20; ++i) loop.poll();

    const auto records = capture.sink().records();
    int toldAccepted = 0;
    int summarised = 0;
    std::vector<std::string> phoneConnections;
    for (const auto& record : records) {
        const auto& line = record.message;
        if (line.starts_with("Accepted connection=")) ++toldAccepted;
        if (line.starts_with("Unverified connections left out of the log")) {
            const auto at =
                line.find("connections=", line.find("lines=")) + std::string_view("connections=").size();
            summarised += std::stoi(line.substr(at));
        }
        if (line.starts_with("Pair-Verify signature verified connection="))
            phoneConnections.push_back(line.substr(line.find('=') + 1));
    }
    const auto namesPhone = [&](const std::string& line) {
        return std::ranges::any_of(phoneConnections,
                                   [&](const std::string& id) { return line.find(id) != std::string::npos; });
    };
    const auto strangerLines = std::ranges::count_if(
        records, [&](const base::LogRecord& record) { return !namesPhone(record.message); });
    // Each interval: its budget of lines and its summary.
    const int intervals = seconds / static_cast<int>(AppleTVRemoteServer::strangerLogInterval) + 1;
    EXPECT_LE(strangerLines, intervals * (AppleTVRemoteServer::strangerLinesPerInterval + 1));
    EXPECT_EQ(toldAccepted + summarised, opened + 2) << "every connection is told or counted";
    ASSERT_EQ(phoneConnections.size(), 2u) << "the verified phone lost its lines";
    for (const auto& connection : phoneConnections)
        EXPECT_TRUE(capture.sink().contains("Closed connection=" + connection + " verified=true"))
            << connection;
    EXPECT_TRUE(capture.sink().contains("Accepted connection=" + phoneConnections[1] + " lane="));
}

// Many addresses each hold their full share of unverified connections by one of the holding
// shapes, reopening whatever the host closes and sending a no-op every second, long enough for
// every deadline and watchdog to have come round; meanwhile the paired phone verifies every
// 1.1 s. Newcomers displace the flood's own connections, never the phone's.
struct FloodCase {
    Holding holding;
    std::size_t addresses;
};

class RemoteFloodFromManyAddresses : public RemoteFlood, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(RemoteFloodFromManyAddresses, APairedPhoneKeepsVerifying) {
    const auto [holding, addresses] = GetParam();
    const auto lane = holding == Holding::mrpZero ? Lane::mrp : Lane::companion;
    HoldingFlood flood(server->snapshot().ports.at(lane), holding, addresses,
                       AppleTVRemoteServer::maximumUnverifiedPerSource);
    const auto tend = [&] {
        loop.poll();
        flood.tend();
    };
    const auto second = [&](double seconds) {
        for (int i = 0; i < 4; ++i) tend();
        loop.advance(seconds);
        flood.refresh();
        for (int i = 0; i < 4; ++i) tend();
    };
    // Past the acceptance watchdog and the key-work bursts: the flood's steady state.
    for (int i = 0; i < 25; ++i) second(1);
    const int droppedBefore = flood.dropped;

    constexpr int rounds = 30;
    int verified = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto run = verify(tend);
        if (run.first("verified")) ++verified;
        second(1.1);
    }
    EXPECT_GE(verified, rounds - 1);
    // The flood kept coming back all along, and never held more than the strangers' budget.
    EXPECT_GT(flood.dropped, droppedBefore);
    EXPECT_LE(server->snapshot().connections, AppleTVRemoteServer::maximumUnverifiedConnections + 1);
    // The pair-verify flood made the host do key work all along.
    if (holding == Holding::verifyStart) EXPECT_GT(flood.answered, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RemoteFloodFromManyAddresses,
    ::testing::Values(FloodCase{Holding::noOp, 3}, FloodCase{Holding::noOp, 16}, FloodCase{Holding::noOp, 64},
                      FloodCase{Holding::mrpZero, 3}, FloodCase{Holding::mrpZero, 16},
                      FloodCase{Holding::mrpZero, 64}, FloodCase{Holding::verifyStart, 3},
                      FloodCase{Holding::verifyStart, 16}, FloodCase{Holding::verifyStart, 64}),
    [](const ::testing::TestParamInfo<FloodCase>& info) {
        return holdingName(info.param.holding) + "From" + std::to_string(info.param.addresses) + "Addresses";
    });

}  // namespace
