#include "Platform/Linux/LinuxSecureTransport.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "Support/ChildTypeCheckSuppression.hpp"
#include "Support/FailuresToStandardError.hpp"
#include "Support/NodePeer.hpp"
#include "Support/PollUntil.hpp"

namespace {

using platform::ConnectionState;
using platform::ListenerState;
using platform::TlsPskIdentity;

constexpr const char* kProtocol = "quillon.control.v2";
const std::string kIdentity = "device:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    }
    return bytes;
}

platform::ListenerParameters parametersWith(std::vector<TlsPskIdentity> identities, std::uint16_t port = 0) {
    platform::ListenerParameters parameters;
    parameters.port = port;
    parameters.identities = std::move(identities);
    parameters.webSocket.selectSubprotocol =
        [](const std::vector<std::string>& offered) -> std::optional<std::string> {
        for (const auto& protocol : offered) {
            if (protocol == kProtocol) return protocol;
        }
        return std::nullopt;
    };
    return parameters;
}

// What the server side saw; the handlers run on the transport thread.
struct ServerSide {
    std::atomic<int> handedOver = 0;
    std::mutex mutex;
    std::vector<std::pair<std::size_t, bool>> received;  // size, binary
    std::vector<std::thread::id> receivingThreads;
    std::vector<ConnectionState> connectionStates;
};

// A listener that echoes every message back as binary, like a server answering each request.
class EchoListener {
public:
    EchoListener(platform::SecureTransport& transport, platform::ListenerParameters parameters) {
        auto made = transport.makeListener(parameters);
        if (!made) return;
        listener_ = *made;
        listener_->setStateHandler([this](const ListenerState& state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            changed_.notify_all();
        });
        listener_->setNewConnectionHandler(
            [side = side_](std::shared_ptr<platform::TransportConnection> connection) {
                ++side->handedOver;
                std::weak_ptr<platform::TransportConnection> weak = connection;
                connection->setStateHandler([side, weak](const ConnectionState& state) {
                    {
                        std::lock_guard lock(side->mutex);
                        side->connectionStates.push_back(state);
                    }
                    if (state.kind == ConnectionState::Kind::ready) {
                        if (auto connection = weak.lock()) echo(side, connection);
                    }
                });
                connection->start();
            });
        listener_->start();
    }
    ~EchoListener() {
        if (listener_) {
            listener_->setStateHandler(nullptr);
            listener_->cancel();
        }
    }

    std::optional<ListenerState> awaitSettled() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !states_.empty(); });
        if (states_.empty()) return std::nullopt;
        return states_.front();
    }
    std::uint16_t port() const { return listener_->port().value_or(0); }
    std::shared_ptr<ServerSide> side() const { return side_; }
    bool made() const { return listener_ != nullptr; }

private:
    static void echo(std::shared_ptr<ServerSide> side,
                     std::shared_ptr<platform::TransportConnection> connection) {
        std::weak_ptr<platform::TransportConnection> weak = connection;
        connection->receiveMessage([side, weak](platform::ReceivedMessage message) {
            auto connection = weak.lock();
            if (!connection || !message.content) return;
            {
                std::lock_guard lock(side->mutex);
                side->received.emplace_back(message.content->size(), message.isBinary);
                side->receivingThreads.push_back(std::this_thread::get_id());
            }
            connection->send(*message.content, nullptr);
            echo(side, connection);
        });
    }

    std::shared_ptr<platform::TransportListener> listener_;
    std::shared_ptr<ServerSide> side_ = std::make_shared<ServerSide>();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ListenerState> states_;
};

class LinuxSecureTransportTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    }

    nlohmann::json peerArguments(std::uint16_t port, nlohmann::json overrides = nlohmann::json::object()) {
        nlohmann::json arguments = {{"port", port},
                                    {"identity", kIdentity},
                                    {"keyHex", kKeyHex},
                                    {"protocols", {kProtocol}},
                                    {"messages", nlohmann::json::array({{{"binary", true}, {"size", 32}}})}};
        arguments.merge_patch(overrides);
        return arguments;
    }

    platform::LinuxSecureTransport transport{boost::asio::ip::make_address("127.0.0.1")};
};

TEST_F(LinuxSecureTransportTests, PinsTls12WithTheSinglePskSuiteAndEchoesBinaryMessages) {
    EchoListener listener(transport, parametersWith({{kIdentity, fromHex(kKeyHex)}}));
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);

    const auto run = testsupport::runNodePeer("secure-control-peer.mjs", peerArguments(listener.port()));

    ASSERT_TRUE(run.first("tls")) << nlohmann::json(run.events).dump();
    EXPECT_EQ(run.first("tls")->at("version"), "TLSv1.2");
    EXPECT_EQ(run.first("tls")->at("cipher"), "TLS_PSK_WITH_AES_128_GCM_SHA256");
    ASSERT_TRUE(run.first("open"));
    EXPECT_EQ(run.first("open")->at("protocol"), kProtocol);
    ASSERT_EQ(run.all("message").size(), 1u);
    EXPECT_EQ(run.first("message")->at("size"), 32);
    EXPECT_EQ(run.first("close")->at("code"), 1000);
}

// Handshakes that must never reach the WebSocket layer, or must be refused by it.
TEST_F(LinuxSecureTransportTests, RefusesWrongKeysUnknownIdentitiesAndMissingSubprotocols) {
    const auto wrongKey = kKeyHex.substr(0, kKeyHex.size() - 2) + "ff";
    struct Case {
        const char* name;
        nlohmann::json overrides;
        bool tlsSucceeds;
    };
    const std::vector<Case> cases = {
        {"wrong key", {{"keyHex", wrongKey}}, false},
        {"unknown identity", {{"identity", "device:11111111-2222-3333-4444-555555555555"}}, false},
        {"no subprotocol", {{"protocols", nlohmann::json::array()}}, true},
        {"another subprotocol", {{"protocols", {"quillon.control.v1"}}}, true},
        {"letter case differs", {{"protocols", {"Quillon.Control.V2"}}}, true},
    };
    EchoListener listener(transport, parametersWith({{kIdentity, fromHex(kKeyHex)}}));
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);

    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto run = testsupport::runNodePeer("secure-control-peer.mjs",
                                                  peerArguments(listener.port(), testCase.overrides));
        EXPECT_FALSE(run.first("open")) << nlohmann::json(run.events).dump();
        EXPECT_EQ(run.first("tls").has_value(), testCase.tlsSucceeds) << nlohmann::json(run.events).dump();
        if (testCase.tlsSucceeds) {
            ASSERT_TRUE(run.first("unexpected-response"));
            EXPECT_EQ(run.first("unexpected-response")->at("status"), 400);
        }
    }
    std::lock_guard lock(listener.side()->mutex);
    EXPECT_TRUE(listener.side()->received.empty());
    for (const auto& state : listener.side()->connectionStates)
        EXPECT_NE(state.kind, ConnectionState::Kind::ready);
}

TEST_F(LinuxSecureTransportTests, AcceptsTheProtocolWhenOfferedAfterAnother) {
    EchoListener listener(transport, parametersWith({{kIdentity, fromHex(kKeyHex)}}));
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);

    const auto run = testsupport::runNodePeer(
        "secure-control-peer.mjs",
        peerArguments(listener.port(), {{"protocols", {"quillon.control.v1", kProtocol}}}));

    ASSERT_TRUE(run.first("open")) << nlohmann::json(run.events).dump();
    EXPECT_EQ(run.first("open")->at("protocol"), kProtocol);
}

TEST_F(LinuxSecureTransportTests, DeliversMessagesUpToTheLimitAndClosesAboveIt) {
    EchoListener listener(transport, parametersWith({{kIdentity, fromHex(kKeyHex)}}));
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);

    const auto fits = testsupport::runNodePeer(
        "secure-control-peer.mjs",
        peerArguments(listener.port(), {{"messages", {{{"binary", true}, {"size", 262144}}}}}));
    ASSERT_EQ(fits.all("message").size(), 1u) << nlohmann::json(fits.events).dump();
    EXPECT_EQ(fits.first("message")->at("size"), 262144);

    const auto tooLarge = testsupport::runNodePeer(
        "secure-control-peer.mjs",
        peerArguments(listener.port(), {{"messages", {{{"binary", true}, {"size", 262145}}}}}));
    EXPECT_TRUE(tooLarge.all("message").empty());
    // The server closes with "message too big"; a peer still writing may see the reset first.
    ASSERT_TRUE(tooLarge.first("close") || tooLarge.first("error")) << nlohmann::json(tooLarge.events).dump();
    if (tooLarge.first("close")) {
        EXPECT_EQ(tooLarge.first("close")->at("code"), 1009);
    }

    std::lock_guard lock(listener.side()->mutex);
    ASSERT_EQ(listener.side()->received.size(), 1u);
    EXPECT_EQ(listener.side()->received.front().first, 262144u);
}

TEST_F(LinuxSecureTransportTests, ReportsTextFramesAsText) {
    EchoListener listener(transport, parametersWith({{kIdentity, fromHex(kKeyHex)}}));
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);

    const auto run = testsupport::runNodePeer(
        "secure-control-peer.mjs", peerArguments(listener.port(), {{"messages", {{{"text", "{}"}}}}}));

    ASSERT_TRUE(run.first("message")) << nlohmann::json(run.events).dump();
    std::lock_guard lock(listener.side()->mutex);
    ASSERT_EQ(listener.side()->received.size(), 1u);
    EXPECT_FALSE(listener.side()->received.front().second);
}

std::string describeDescriptors() {
    std::string listing;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        listing += entry.path().filename().string() + "->" +
                   std::filesystem::read_symlink(entry.path(), ignored).string() + " ";
    }
    return listing;
}

// The descriptors this process holds open, and the highest of their numbers.
std::pair<std::size_t, int> openDescriptors() {
    std::size_t count = 0;
    int highest = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    // The listing's own descriptor is gone again.
    return {count - 1, highest};
}

// A stranger flooding the port with idle connections while a phone connects. The flood is measured
// in connections the server gave way to, not in seconds, so a slow or busy machine floods as hard:
// the phone starts once the server has dropped `phoneAfter` strangers and the flood goes on until
// it has dropped `until` and the phone is done.
nlohmann::json floodArguments(std::uint16_t port, nlohmann::json phone, int phoneAfter, int until) {
    // The phone only has to get through; on a loaded machine that may take a while.
    phone["timeoutMs"] = 60000;
    return {{"port", port},
            {"ratePerSecond", 1000},
            {"maximumConnections", 1000000},
            {"phoneAfterClosedByServer", phoneAfter},
            {"untilClosedByServer", until},
            {"timeoutMs", 120000},
            {"phone", {{"script", "secure-control-peer.mjs"}, {"arguments", std::move(phone)}}}};
}

// A stranger on another address opens a thousand idle connections a second; the handshakes are
// the listener's own business: none reaches the owner, the descriptors stay within the pool and
// return to their base once the stranger leaves, and a phone gets through during and after it.
TEST_F(LinuxSecureTransportTests, AnIdleFloodStaysInThePoolAndLeavesNoDescriptorBehind) {
    constexpr std::size_t pool = 48;
    auto parameters = parametersWith({{kIdentity, fromHex(kKeyHex)}});
    parameters.maximumPendingHandshakes = pool;
    EchoListener listener(transport, parameters);
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);
    const std::size_t base = openDescriptors().first;

    std::atomic<bool> flooding = true;
    std::size_t peak = 0;
    std::thread sampler([&] {
        while (flooding) {
            peak = std::max(peak, openDescriptors().first);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto phone = peerArguments(0);
    phone.erase("port");
    auto arguments = floodArguments(listener.port(), phone, pool * 4, pool * 20);
    arguments["localAddress"] = "127.0.0.2";
    const auto run = testsupport::runNodePeer("idle-flood.mjs", arguments);
    flooding = false;
    sampler.join();

    const auto flood = run.first("flood");
    ASSERT_TRUE(flood) << nlohmann::json(run.events).dump();
    EXPECT_GE(flood->at("closedByServer").get<int>(), static_cast<int>(pool) * 20) << flood->dump();
    ASSERT_TRUE(run.first("open")) << nlohmann::json(run.events).dump();
    EXPECT_EQ(run.all("message").size(), 1u) << nlohmann::json(run.events).dump();
    // The pool, the phone and the peer's pipe, and a few spare.
    EXPECT_LE(peak, base + pool + 8);

    EXPECT_TRUE(
        testsupport::pollUntil([&] { return openDescriptors().first <= base; }, std::chrono::seconds(30)))
        << openDescriptors().first << " open, " << base << " before the flood: " << describeDescriptors();
    const auto after = testsupport::runNodePeer("secure-control-peer.mjs", peerArguments(listener.port()));
    EXPECT_TRUE(after.first("open")) << nlohmann::json(after.events).dump();
    EXPECT_EQ(listener.side()->handedOver.load(), 2);
}

// Another address floods the port with ClientHellos that each lack their last byte, reopening a
// connection the moment the listener drops one. Those are further along than a newcomer, so none
// of them is pushed out for it; instead the address holds only its share of the pool and the rest
// are refused at the door. The phone on its own address connects every time, and the descriptors
// never go beyond the stranger's share.
TEST_F(LinuxSecureTransportTests, AHalfOpenHelloFloodFromOneAddressHoldsOnlyItsShare) {
    constexpr std::size_t pool = 48;
    constexpr std::size_t share = 8;
    constexpr int phoneRuns = 8;
    auto parameters = parametersWith({{kIdentity, fromHex(kKeyHex)}});
    parameters.maximumPendingHandshakes = pool;
    parameters.maximumPendingHandshakesPerSource = share;
    EchoListener listener(transport, parameters);
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);
    const std::size_t base = openDescriptors().first;

    std::atomic<bool> flooding = true;
    std::size_t peak = 0;
    std::thread sampler([&] {
        while (flooding) {
            peak = std::max(peak, openDescriptors().first);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto phone = peerArguments(0);
    phone.erase("port");
    auto arguments = floodArguments(listener.port(), phone, 200, 2000);
    arguments["parallel"] = pool + 16;
    arguments["halfHello"] = true;
    arguments["localAddress"] = "127.0.0.2";
    arguments["phoneRuns"] = phoneRuns;
    const auto run = testsupport::runNodePeer("idle-flood.mjs", arguments);
    flooding = false;
    sampler.join();

    ASSERT_TRUE(run.first("flood")) << nlohmann::json(run.events).dump();
    EXPECT_EQ(run.all("open").size(), static_cast<std::size_t>(phoneRuns))
        << nlohmann::json(run.events).dump();
    EXPECT_EQ(listener.side()->handedOver.load(), phoneRuns);
    // The stranger's share, the phone and the peer's pipes, and a few spare.
    EXPECT_LE(peak, base + share + 8);
}

// A ClientHello that stops short is given a moment, not the whole handshake time.
TEST_F(LinuxSecureTransportTests, AnUnfinishedClientHelloEndsAtItsOwnDeadline) {
    auto parameters = parametersWith({{kIdentity, fromHex(kKeyHex)}});
    parameters.tcp.connectionTimeoutSeconds = 60;
    parameters.tcp.clientHelloTimeoutSeconds = 0.2;
    EchoListener listener(transport, parameters);
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A record header announcing 100 bytes, and 10 of them.
    const std::vector<std::uint8_t> partial{0x16, 0x03, 0x01, 0x00, 0x64, 0x01, 0x00, 0x00,
                                            0x60, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    const auto start = std::chrono::steady_clock::now();
    const bool closed = testsupport::pollUntil(
        [&] {
            // Bytes the listener left unread make its close a reset rather than an end.
            char byte = 0;
            const auto got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        std::chrono::seconds(30));
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// With the descriptors nearly all taken, the listener gives a pooled stranger's socket to each
// newcomer instead of failing its accepts. The stranger floods from an address of its own, which
// gives way, so the phone gets in however long its first bytes take on a loaded machine.
void floodAtTheDescriptorLimit(platform::LinuxSecureTransport& transport,
                               const nlohmann::json& phoneArguments,
                               const std::function<nlohmann::json(std::uint16_t)>& peerArguments) {
    auto parameters = parametersWith({{kIdentity, fromHex(kKeyHex)}});
    parameters.maximumPendingHandshakes = 64;
    EchoListener listener(transport, parameters);
    ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);
    const auto [base, highest] = openDescriptors();

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // A limit the stranger's own process (which inherits it) can flood within, then every
    // descriptor of this process taken but a handful: room for the peer's pipe and a few
    // connections, far fewer than the pool would take. The fillers close on exec, so the peers
    // keep their whole allowance.
    const rlim_t limit = std::min<rlim_t>(2048, saved.rlim_max);
    constexpr int room = 8;
    ASSERT_GT(limit, static_cast<rlim_t>(highest + 64));
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    for (int fd = -1; fd < static_cast<int>(limit) - 1 - room;) {
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        fillers.push_back(fd);
    }
    auto arguments = floodArguments(listener.port(), phoneArguments, 100, 500);
    arguments["localAddress"] = "127.0.0.2";
    const auto run = testsupport::runNodePeer("idle-flood.mjs", arguments);
    for (const int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    const auto flood = run.first("flood");
    ASSERT_TRUE(flood) << nlohmann::json(run.events).dump();
    // Far more strangers were given way to than the descriptors left room for.
    EXPECT_GE(flood->at("closedByServer").get<int>(), 500) << flood->dump();
    ASSERT_TRUE(run.first("open")) << nlohmann::json(run.events).dump();
    EXPECT_EQ(run.all("message").size(), 1u) << nlohmann::json(run.events).dump();

    EXPECT_TRUE(
        testsupport::pollUntil([&] { return openDescriptors().first <= base; }, std::chrono::seconds(30)))
        << openDescriptors().first << " open, " << base << " before the flood";
    const auto after = testsupport::runNodePeer("secure-control-peer.mjs", peerArguments(listener.port()));
    EXPECT_TRUE(after.first("open")) << nlohmann::json(after.events).dump();
}

// A suite of its own: the flood needs a clean process (see tests/CMakeLists.txt).
class LinuxSecureTransportDescriptorLimitTests : public LinuxSecureTransportTests {};

TEST_F(LinuxSecureTransportDescriptorLimitTests, AcceptKeepsWorkingForAPhoneAtTheDescriptorLimit) {
    // At the limit the undefined-behaviour sanitizer's type check cannot open the pipe it probes
    // memory with, and reports every virtual call it has not seen before as one on a bad object.
    // The flood runs in a child of this test program with that one check left out; the other
    // checks stay on.
    const testsupport::ChildTypeCheckSuppression typeCheckLeftOut;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto phone = peerArguments(0);
    phone.erase("port");
    EXPECT_EXIT(
        {
            testsupport::FailuresToStandardError failures;
            floodAtTheDescriptorLimit(transport, phone,
                                      [this](std::uint16_t port) { return peerArguments(port); });
            ::_exit(failures.failed() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Quitting while a stranger floods the listener: ending the transport closes every socket it
// accepted, whether its handshake had begun or not, and nothing runs after it is gone.
TEST(LinuxSecureTransportShutdownTests, EndingTheTransportDuringAFloodClosesEverySocket) {
    if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    const std::size_t base = openDescriptors().first;
    auto transport =
        std::make_unique<platform::LinuxSecureTransport>(boost::asio::ip::make_address("127.0.0.1"));
    // The stranger's address may fill the whole pool here: every socket must close all the same.
    auto parameters = parametersWith({{kIdentity, fromHex(kKeyHex)}});
    parameters.maximumPendingHandshakesPerSource = parameters.maximumPendingHandshakes;
    auto listener = std::make_unique<EchoListener>(*transport, parameters);
    ASSERT_EQ(listener->awaitSettled()->kind, ListenerState::Kind::ready);

    testsupport::NodePeerRun run;
    std::thread flood([&, port = listener->port()] {
        run = testsupport::runNodePeer("idle-flood.mjs", {{"port", port},
                                                          {"ratePerSecond", 1000},
                                                          {"durationMs", 3000},
                                                          {"maximumConnections", 1000000},
                                                          {"timeoutMs", 20000}});
    });
    const bool pooled =
        testsupport::pollUntil([&] { return openDescriptors().first > base + 40; }, std::chrono::seconds(30));
    listener.reset();
    transport.reset();
    // Only the flood peer's pipe is left.
    const std::size_t afterShutdown = openDescriptors().first;
    flood.join();

    EXPECT_TRUE(pooled);
    EXPECT_LE(afterShutdown, base + 1);
    EXPECT_TRUE(run.first("flood")) << nlohmann::json(run.events).dump();
}

// Given a home loop, the transport moves each proven connection there: every message is read and
// answered on that loop's thread, none is lost at the move, and the goodbye still goes out.
TEST(LinuxSecureTransportHomeTests, ProvenConnectionsLiveOnTheirHomeLoop) {
    if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    boost::asio::io_context home;
    auto work = boost::asio::make_work_guard(home);
    std::thread homeThread([&] { home.run(); });
    {
        platform::LinuxSecureTransport transport(boost::asio::ip::make_address("127.0.0.1"), &home);
        EchoListener listener(transport, parametersWith({{kIdentity, fromHex(kKeyHex)}}));
        ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);
        const nlohmann::json messages = nlohmann::json::array({{{"binary", true}, {"size", 32}},
                                                               {{"binary", true}, {"size", 70000}},
                                                               {{"binary", true}, {"size", 5}}});

        const auto run = testsupport::runNodePeer("secure-control-peer.mjs", {{"port", listener.port()},
                                                                              {"identity", kIdentity},
                                                                              {"keyHex", kKeyHex},
                                                                              {"protocols", {kProtocol}},
                                                                              {"messages", messages}});

        ASSERT_EQ(run.all("message").size(), 3u) << nlohmann::json(run.events).dump();
        EXPECT_EQ(run.all("message")[1].at("size"), 70000);
        EXPECT_EQ(run.first("close")->at("code"), 1000);
        auto side = listener.side();
        std::lock_guard lock(side->mutex);
        ASSERT_EQ(side->receivingThreads.size(), 3u);
        for (const auto& thread : side->receivingThreads) EXPECT_EQ(thread, homeThread.get_id());
    }
    work.reset();
    homeThread.join();
}

// On its home loop a proven connection costs that loop no more than the read's and the write's
// completions per message: a receive or send asked for there starts at once instead of after
// another turn of the loop, each of which is a wake-up (or at least a poll) when the loop is quiet.
TEST(LinuxSecureTransportHomeTests, AnEchoedMessageCostsTheHomeLoopTwoTurns) {
    if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    boost::asio::io_context home;
    auto work = boost::asio::make_work_guard(home);
    std::atomic<long> turns = 0;
    std::thread homeThread([&] {
        while (home.run_one() > 0) ++turns;
    });
    {
        platform::LinuxSecureTransport transport(boost::asio::ip::make_address("127.0.0.1"), &home);
        EchoListener listener(transport, parametersWith({{kIdentity, fromHex(kKeyHex)}}));
        ASSERT_EQ(listener.awaitSettled()->kind, ListenerState::Kind::ready);
        // A connection's setup and goodbye with few and with many messages: the difference is what
        // the extra messages cost.
        const auto turnsFor = [&](int count) {
            const long before = turns;
            nlohmann::json messages = nlohmann::json::array();
            for (int index = 0; index < count; ++index) messages.push_back({{"binary", true}, {"size", 64}});
            const auto measured =
                testsupport::runNodePeer("secure-control-peer.mjs", {{"port", listener.port()},
                                                                     {"identity", kIdentity},
                                                                     {"keyHex", kKeyHex},
                                                                     {"protocols", {kProtocol}},
                                                                     {"messages", messages}});
            EXPECT_EQ(measured.all("message").size(), std::size_t(count))
                << nlohmann::json(measured.events).dump();
            return turns - before;
        };
        const long few = turnsFor(4);
        const long many = turnsFor(44);
        EXPECT_LE(double(many - few) / 40.0, 2.5) << few << " turns with 4 messages, " << many << " with 44";
    }
    work.reset();
    homeThread.join();
}

// Each listener carries the identity table it was built with; a later build sees new entries.
TEST_F(LinuxSecureTransportTests, AnIdentityAddedLaterIsAcceptedOnlyByTheRebuiltListener) {
    const std::string later = "device:aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    std::vector<TlsPskIdentity> table = {
        {kIdentity, fromHex(kKeyHex)}, {"", fromHex(kKeyHex)}, {"device:x", {}}};
    EchoListener before(transport, parametersWith(table));
    ASSERT_EQ(before.awaitSettled()->kind, ListenerState::Kind::ready);
    table.push_back({later, fromHex(kKeyHex)});
    EchoListener after(transport, parametersWith(table));
    ASSERT_EQ(after.awaitSettled()->kind, ListenerState::Kind::ready);

    const auto refused = testsupport::runNodePeer("secure-control-peer.mjs",
                                                  peerArguments(before.port(), {{"identity", later}}));
    const auto accepted = testsupport::runNodePeer("secure-control-peer.mjs",
                                                   peerArguments(after.port(), {{"identity", later}}));

    EXPECT_FALSE(refused.first("tls")) << nlohmann::json(refused.events).dump();
    EXPECT_TRUE(accepted.first("open")) << nlohmann::json(accepted.events).dump();
}

TEST(LinuxSecureTransportListenerTests, APortInUseFailsWithEaddrinuse) {
    platform::LinuxSecureTransport transport{boost::asio::ip::make_address("127.0.0.1")};
    EchoListener first(transport, parametersWith({}));
    ASSERT_EQ(first.awaitSettled()->kind, ListenerState::Kind::ready);

    EchoListener second(transport, parametersWith({}, first.port()));
    const auto state = second.awaitSettled();

    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, ListenerState::Kind::failed);
    ASSERT_TRUE(state->error);
    EXPECT_EQ(state->error->domain, platform::TransportError::Domain::posix);
    EXPECT_EQ(state->error->code, EADDRINUSE);
}

}  // namespace
