// The remote host on real loopback sockets while other addresses flood its lanes; the paired phone
// is the independent Node.js remote. The host's clock is virtual and moves only a second between
// the phone's verifies, so deadlines and decays are counted, not timed; only the rig's floods of
// a new address per connection run at a rate in real time, against a phone that waits before
// each message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>

#include "CompanionTestPhone.hpp"
#include "Platform/Linux/AsioStreamTransport.hpp"
#include "RemoteServerHarness.hpp"
#include "Support/LogCapture.hpp"
#include "Support/NodePeer.hpp"
#include "Support/PrivateAddressPrefix.hpp"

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

// The host on real sockets at `address`, on a virtual clock, with one paired phone: the Node remote
// with the seed above.
struct FloodHost {
    explicit FloodHost(const std::string& address)
        : listenAddress(address),
          server(AppleTVRemoteServer::make({loop.clock, store,
                                            std::make_shared<platform::AsioStreamTransport>(
                                                loop.loop.executor(), boost::asio::ip::make_address(address)),
                                            nullptr})) {
        const auto seed = *base::hexDecode(floodPhoneSeed);
        store->stored =
            tarnwick::RemoteTrustSnapshot{tarnwick::makeRemoteIdentity(),
                                          {{"phone-1", "Kitchen iPhone", *tarnwick::ed25519PublicKey(seed)}}};
    }
    ~FloodHost() {
        server.reset();
        for (int i = 0; i < 20; ++i) loop.poll();
    }
    FloodHost(const FloodHost&) = delete;
    FloodHost& operator=(const FloodHost&) = delete;

    bool start() {
        bool started = false;
        boost::asio::co_spawn(loop.loop.executor(),
                              server->start("Test Mac", tarnwick::RemoteTrackpadMode::mouse, 1),
                              [&started](std::exception_ptr, tarnwick::RemoteResult<void> result) {
                                  started = result.has_value();
                              });
        for (int i = 0; i < 200 && !server->snapshot().announced; ++i) loop.poll();
        return started && server->snapshot().announced;
    }
    std::uint16_t port(Lane lane = Lane::companion) const { return server->snapshot().ports.at(lane); }

    // One pair-verify of the paired phone; `options` adds to the remote's arguments (its source
    // address, how long it waits before each message).
    testsupport::NodePeerRun verify(const std::function<void()>& alongside,
                                    const json& options = json::object()) {
        json arguments{{"port", port()},
                       {"host", listenAddress},
                       {"identifier", "phone-1"},
                       {"seedHex", floodPhoneSeed},
                       {"steps", json::array({{{"pairVerify", json::object()}}})}};
        arguments.update(options);
        return testsupport::runNodePeer("companion-remote.mjs", arguments, [&] {
            loop.poll();
            alongside();
        });
    }

    std::string listenAddress;
    testsupport::VirtualLoop loop;
    std::shared_ptr<tarnwicktest::MemoryTrustStore> store =
        std::make_shared<tarnwicktest::MemoryTrustStore>();
    std::shared_ptr<AppleTVRemoteServer> server;
};

class RemoteFlood : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        host.emplace("127.0.0.1");
        ASSERT_TRUE(host->start());
    }
    void TearDown() override { host.reset(); }

    testsupport::NodePeerRun verify(const std::function<void()>& alongside) {
        return host->verify(alongside);
    }

    std::optional<FloodHost> host;
};

TEST_F(RemoteFlood, APairedPhoneVerifiesWhileAnotherAddressOpensPairVerifyOnEveryConnection) {
    HoldingFlood flood(host->server->snapshot().ports.at(Lane::companion), Holding::verifyStart, 1, 32);
    const auto tend = [&] {
        host->loop.poll();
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
        host->loop.advance(1);
    }
    EXPECT_EQ(verified, rounds);
    // The flooding address holds its share and is turned away at the door beyond it: the host
    // did key work for no more of its connections than the address's share allows.
    EXPECT_GT(flood.dropped, 0);
    EXPECT_LE(flood.answered, static_cast<int>(tarnwick::RemoteSourceLedger::keyWorkBurst +
                                               rounds * tarnwick::RemoteSourceLedger::keyWorkPerSecond));
    EXPECT_LE(host->server->snapshot().connections, AppleTVRemoteServer::maximumUnverifiedPerSource);
}

// One host that takes a new address of its own for every connection (127.1.0.1 onwards), each
// connection saying nothing or sending the first pair-verify message, then ending it: two and a
// half minutes of four a second, and then the paired phone verifies twice while the budget of
// lines is spent. The log stays within its budget per interval, still tells how many connections
// there were, and the phone's verified connections keep their own lines; once its address has
// proven a key, even the lines written before its next connection proves one again.
TEST_F(RemoteFlood, StrangersFromFreshAddressesCostTheLogAConstantPerInterval) {
    testsupport::LogCapture capture;
    const auto port = host->server->snapshot().ports.at(Lane::companion);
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
        for (int i = 0; i < 20; ++i) host->loop.poll();
        for (const int fd : sockets) ::close(fd);
        for (int i = 0; i < 20; ++i) host->loop.poll();
        host->loop.advance(1);
    }
    for (int again = 0; again < 2; ++again) {
        ASSERT_TRUE(verify([] {}).first("verified"));
        for (int i = 0; i < 50; ++i) host->loop.poll();
    }
    // The last interval's summary comes when it ends, with no stranger after it.
    host->loop.advance(AppleTVRemoteServer::strangerLogInterval);
    for (int i = 0; i < 20; ++i) host->loop.poll();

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
    HoldingFlood flood(host->server->snapshot().ports.at(lane), holding, addresses,
                       AppleTVRemoteServer::maximumUnverifiedPerSource);
    const auto tend = [&] {
        host->loop.poll();
        flood.tend();
    };
    const auto second = [&](double seconds) {
        for (int i = 0; i < 4; ++i) tend();
        host->loop.advance(seconds);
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
    EXPECT_LE(host->server->snapshot().connections, AppleTVRemoteServer::maximumUnverifiedConnections + 1);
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

// Where a host floods from a new source address for every connection: addresses of 127.0.0.0/8,
// or addresses of one IPv6 /64 routed to loopback in a private network namespace.
enum class Family { ipv4, ipv6 };

// The addresses of one family that a test hands out, none twice. The first ones are kept for the
// phone and for the host.
class FreshAddresses {
public:
    FreshAddresses(Family family, std::string ipv6HostPrefix)
        : family_(family), prefix_(std::move(ipv6HostPrefix)) {}
    std::string next() {
        if (family_ == Family::ipv6) {
            char hostPart[16];
            std::snprintf(hostPart, sizeof hostPart, "%x", 0x1000 + next_++);
            return prefix_ + hostPart;
        }
        for (;;) {
            const auto n = next_++;
            const auto low = n & 0xFF;
            if (low == 0 || low == 0xFF) continue;
            return "127." + std::to_string(1 + (n >> 16) % 250) + "." + std::to_string((n >> 8) & 0xFF) +
                   "." + std::to_string(low);
        }
    }

private:
    Family family_;
    std::string prefix_;
    std::uint32_t next_ = 1;
};

// Opens a non-blocking TCP connection from `source` to `server`:`port`; -1 when it cannot.
int connectFrom(const std::string& source, const std::string& server, std::uint16_t port) {
    const auto local = boost::asio::ip::make_address(source);
    const auto remote = boost::asio::ip::make_address(server);
    sockaddr_storage from{};
    sockaddr_storage to{};
    socklen_t length = 0;
    if (local.is_v6()) {
        auto& a = reinterpret_cast<sockaddr_in6&>(from);
        auto& b = reinterpret_cast<sockaddr_in6&>(to);
        a.sin6_family = b.sin6_family = AF_INET6;
        const auto la = local.to_v6().to_bytes();
        const auto ra = remote.to_v6().to_bytes();
        std::memcpy(&a.sin6_addr, la.data(), la.size());
        std::memcpy(&b.sin6_addr, ra.data(), ra.size());
        b.sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(from);
        auto& b = reinterpret_cast<sockaddr_in&>(to);
        a.sin_family = b.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(local.to_v4().to_uint());
        b.sin_addr.s_addr = htonl(remote.to_v4().to_uint());
        b.sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(from.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), length) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// True once the host has closed the connection; counts bytes it sent into `answered`.
bool hostClosed(int fd, bool* answered = nullptr) {
    char buffer[4096];
    for (;;) {
        const auto count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            if (answered) *answered = true;
            continue;
        }
        return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// Silent connections, each from a new address, opened at a steady rate in real time as long as it
// is tended; what the host drops is closed, and the flood itself keeps no more than a few open.
class FreshAddressFlood {
public:
    FreshAddressFlood(FreshAddresses& addresses, std::string server, std::uint16_t port, double perSecond)
        : addresses_(addresses), server_(std::move(server)), port_(port), perSecond_(perSecond) {}
    ~FreshAddressFlood() {
        for (int fd : open_) ::close(fd);
    }
    FreshAddressFlood(const FreshAddressFlood&) = delete;
    FreshAddressFlood& operator=(const FreshAddressFlood&) = delete;

    void tend() {
        std::erase_if(open_, [](int fd) {
            if (!hostClosed(fd)) return false;
            ::close(fd);
            return true;
        });
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count();
        const auto due = static_cast<std::size_t>(elapsed * perSecond_);
        for (int i = 0; i < 100 && opened < due; ++i) {
            const int fd = connectFrom(addresses_.next(), server_, port_);
            ++opened;
            if (fd < 0) {
                ++failed;
                continue;
            }
            open_.push_back(fd);
            if (open_.size() > maximumOpen) {
                ::close(open_.front());
                open_.pop_front();
            }
        }
    }

    std::size_t opened = 0;
    std::size_t failed = 0;

private:
    static constexpr std::size_t maximumOpen = 64;
    FreshAddresses& addresses_;
    std::string server_;
    std::uint16_t port_;
    double perSecond_;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
    std::deque<int> open_;
};

// Runs `body` with a host address and a phone address of `family`: 127.0.0.1 and 127.0.0.9, or
// the first two addresses of an IPv6 /64 in a private network namespace. False when the machine
// allows no such namespace.
bool inFamily(Family family,
              const std::function<void(const std::string& server, const std::string& phone,
                                       FreshAddresses& fresh)>& body,
              std::string* whyNot) {
    if (family == Family::ipv4) {
        FreshAddresses fresh(family, {});
        body("127.0.0.1", "127.0.0.9", fresh);
        return true;
    }
    return testsupport::inPrivateAddressPrefix(
        [&](const testsupport::PrivateAddressPrefix& prefix) {
            FreshAddresses fresh(family, prefix.hostPrefix);
            body(prefix.serverAddress, prefix.hostPrefix + "2", fresh);
        },
        whyNot);
}

std::string familyName(Family family) {
    return family == Family::ipv4 ? "IPv4" : "IPv6";
}

// A host floods the companion lane with silent connections from a new address each, at a steady
// rate, while the paired phone verifies every 1.1 s (of the host's clock), waiting before each message as a
// phone on a busy network does. Its address may have lost a connection before, or proved its key before the
// flood began; either way the flood's newcomers must not push it out.
struct FreshFloodCase {
    const char* name;
    double perSecond;
    int phoneDelayMs;
    // The phone verified once before the flood began.
    bool provedBefore;
    // The phone's address lost one silent connection before the flood began.
    bool lostOneBefore;
    Family family;
};

class RemoteFreshAddressFloodRig : public ::testing::TestWithParam<FreshFloodCase> {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    }
};

TEST_P(RemoteFreshAddressFloodRig, APairedPhoneKeepsVerifying) {
    const auto parameters = GetParam();
    std::string whyNot;
    const bool ran = inFamily(
        parameters.family,
        [&](const std::string& serverAddress, const std::string& phoneAddress, FreshAddresses& fresh) {
            FloodHost host(serverAddress);
            ASSERT_TRUE(host.start());
            const json phone{{"localAddress", phoneAddress}, {"delayMs", parameters.phoneDelayMs}};
            if (parameters.provedBefore) {
                ASSERT_TRUE(host.verify([] {}, phone).first("verified"));
                host.loop.advance(1.1);
            }
            if (parameters.lostOneBefore) {
                // A connection from the phone's address that never says anything and is hung up.
                const int fd = connectFrom(phoneAddress, serverAddress, host.port());
                ASSERT_GE(fd, 0);
                for (int i = 0; i < 200 && host.server->snapshot().connections == 0; ++i) host.loop.poll();
                ::close(fd);
                for (int i = 0; i < 200 && host.server->snapshot().connections != 0; ++i) host.loop.poll();
                ASSERT_EQ(host.server->snapshot().connections, 0u);
            }

            FreshAddressFlood flood(fresh, serverAddress, host.port(), parameters.perSecond);
            const auto tend = [&] {
                host.loop.poll();
                flood.tend();
            };
            // The flood fills every slot strangers may hold before the phone comes.
            const auto warmUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < warmUntil) {
                tend();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GE(host.server->snapshot().connections, AppleTVRemoteServer::maximumUnverifiedConnections);

            constexpr int rounds = 10;
            int verified = 0;
            for (int round = 0; round < rounds; ++round) {
                if (host.verify(tend, phone).first("verified")) ++verified;
                host.loop.advance(1.1);
                tend();
            }
            EXPECT_GE(verified, rounds - 1) << flood.opened << " flood connections";
            EXPECT_LT(flood.failed, flood.opened / 10) << "the flood could not open its connections";
        },
        &whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
}

std::vector<FreshFloodCase> freshFloodCases() {
    std::vector<FreshFloodCase> cases;
    for (const auto family : {Family::ipv4, Family::ipv6}) {
        cases.push_back({"SlowPhoneAt100", 100, 20, true, false, family});
        cases.push_back({"SlowPhoneAt1000", 1000, 20, true, false, family});
        cases.push_back({"FastPhoneAt2000", 2000, 0, true, false, family});
        cases.push_back({"PhoneAfterALossAt100", 100, 5, false, true, family});
        cases.push_back({"FastPhoneAfterALossAt300", 300, 0, false, true, family});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, RemoteFreshAddressFloodRig, ::testing::ValuesIn(freshFloodCases()),
                         [](const ::testing::TestParamInfo<FreshFloodCase>& info) {
                             return std::string(info.param.name) + "Over" + familyName(info.param.family);
                         });

// One connection of a pair-verify flood from `source`: it opens a pair-verify and hangs up once
// the host answered or closed it. Whether the host answered; none when it could not be sent.
std::optional<bool> verifyStartAnswered(FloodHost& host, const std::string& source, const std::string& server,
                                        const base::Bytes& verifyStart) {
    const int fd = connectFrom(source, server, host.port());
    if (fd < 0) return std::nullopt;
    if (::send(fd, verifyStart.data(), verifyStart.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(verifyStart.size())) {
        ::close(fd);
        return std::nullopt;
    }
    bool gotAnswer = false;
    for (int turn = 0; turn < 2000 && !gotAnswer && !hostClosed(fd, &gotAnswer); ++turn) {
        host.loop.poll();
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, 1);
    }
    ::close(fd);
    return gotAnswer;
}

// Every connection of a flood comes from a new address and opens a pair-verify: the host answers
// only as many of them as the budgets of key work allow, for one /64 and for all strangers
// together, while the paired phone, whose address proved its key, verifies every second. Counted
// on a virtual clock: each connection is answered or closed before the next one opens.
class RemoteFreshAddressKeyWork : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    }
};

TEST_P(RemoteFreshAddressKeyWork, KeyWorkIsBoundedPerPrefixAndOverall) {
    const auto family = GetParam();
    std::string whyNot;
    const bool ran = inFamily(
        family,
        [&](const std::string& serverAddress, const std::string& phoneAddress, FreshAddresses& fresh) {
            FloodHost host(serverAddress);
            ASSERT_TRUE(host.start());
            const json phone{{"localAddress", phoneAddress}};
            ASSERT_TRUE(host.verify([] {}, phone).first("verified"));

            const auto ephemeral = tarnwick::x25519Generate();
            const auto verifyStart =
                tarnwick::CompanionFrame{5, tarnwicktest::pairingBody({{6, {1}}, {3, ephemeral.publicKey}})}
                    .wire();
            int answered = 0;
            int verified = 0;
            constexpr int seconds = 10;
            constexpr int perSecond = 100;
            for (int second = 0; second < seconds; ++second) {
                for (int i = 0; i < perSecond; ++i) {
                    const auto gotAnswer =
                        verifyStartAnswered(host, fresh.next(), serverAddress, verifyStart);
                    ASSERT_TRUE(gotAnswer.has_value()) << "a flood connection could not be made";
                    answered += *gotAnswer;
                }
                if (host.verify([] {}, phone).first("verified")) ++verified;
                host.loop.advance(1);
            }
            EXPECT_EQ(verified, seconds);
            // One /64 gets what one address gets; fresh addresses of IPv4 share the strangers' budget.
            const double bound = family == Family::ipv6
                                     ? tarnwick::RemoteSourceLedger::keyWorkBurst +
                                           seconds * tarnwick::RemoteSourceLedger::keyWorkPerSecond
                                     : tarnwick::RemoteSourceLedger::strangersKeyWorkBurst +
                                           seconds * tarnwick::RemoteSourceLedger::strangersKeyWorkPerSecond;
            EXPECT_LE(answered, static_cast<int>(bound));
            EXPECT_GT(answered, 0);
        },
        &whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
}

INSTANTIATE_TEST_SUITE_P(Families, RemoteFreshAddressKeyWork, ::testing::Values(Family::ipv4, Family::ipv6),
                         [](const ::testing::TestParamInfo<Family>& info) { return familyName(info.param); });

// The same flood on the host's clock at a steady rate, while the paired phone comes from an
// address that never proved its key: one that just joined the network, or any phone after the
// host restarted. Until its second message the host cannot tell it from the flood's connections,
// and the flood takes all of the strangers' key work; but the phone comes back from the same
// address, which the flood never does. Each round it comes from another new address, and it must
// verify within a few attempts.
struct UnprovenPhoneCase {
    double perSecond;
    Family family;
};

class RemoteFreshAddressKeyWorkUnprovenPhone : public ::testing::TestWithParam<UnprovenPhoneCase> {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    }
};

TEST_P(RemoteFreshAddressKeyWorkUnprovenPhone, VerifiesWithinAFewAttempts) {
    const auto [perSecond, family] = GetParam();
    std::string whyNot;
    const bool ran = inFamily(
        family,
        [&](const std::string& serverAddress, const std::string&, FreshAddresses& fresh) {
            FloodHost host(serverAddress);
            ASSERT_TRUE(host.start());
            const auto ephemeral = tarnwick::x25519Generate();
            const auto verifyStart =
                tarnwick::CompanionFrame{5, tarnwicktest::pairingBody({{6, {1}}, {3, ephemeral.publicKey}})}
                    .wire();
            // One flood connection: it opens a pair-verify and hangs up once answered or closed,
            // and the clock moves on by the flood's interval.
            int answered = 0;
            const auto floodOne = [&] {
                const auto gotAnswer = verifyStartAnswered(host, fresh.next(), serverAddress, verifyStart);
                ASSERT_TRUE(gotAnswer.has_value()) << "a flood connection could not be made";
                answered += *gotAnswer;
                host.loop.advance(1 / perSecond);
            };
            // Half a second of the flood alone spends any burst the shares had.
            for (int i = 0; i < static_cast<int>(perSecond / 2); ++i) floodOne();

            constexpr int rounds = 3;
            constexpr int attemptsPerRound = 3;
            for (int round = 0; round < rounds; ++round) {
                const json phone{{"localAddress", fresh.next()}};
                int attempts = 0;
                bool verified = false;
                while (!verified && attempts < attemptsPerRound) {
                    ++attempts;
                    verified = host.verify(floodOne, phone).first("verified").has_value();
                }
                EXPECT_TRUE(verified) << "round " << round << ", " << answered << " flood starts answered";
            }
        },
        &whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
}

INSTANTIATE_TEST_SUITE_P(Rates, RemoteFreshAddressKeyWorkUnprovenPhone,
                         ::testing::Values(UnprovenPhoneCase{100, Family::ipv4},
                                           UnprovenPhoneCase{1000, Family::ipv4},
                                           UnprovenPhoneCase{100, Family::ipv6},
                                           UnprovenPhoneCase{1000, Family::ipv6}),
                         [](const ::testing::TestParamInfo<UnprovenPhoneCase>& info) {
                             return "At" + std::to_string(static_cast<int>(info.param.perSecond)) + "Over" +
                                    familyName(info.param.family);
                         });

}  // namespace
