#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Bytes.hpp"
#include "Orvantis/Pointer/AsioPointerUDPRealtimeReceiver.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/NodePeer.hpp"
#include "Support/PollUntil.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

constexpr std::uint64_t receiverSession = 0x00a1b2c3d4e5f607ULL;
constexpr std::uint32_t receiverPrefix = 0x5eed1234;
const char* const keyHex = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

base::Bytes receiverKeyMaterial() {
    base::Bytes bytes(32);
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<std::uint8_t>(0x20 + index);
    return bytes;
}

// The phone writes each motion packet's datagram number into the packet's last 8 bytes.
std::uint64_t numberOf(std::span<const std::uint8_t> packet) {
    std::uint64_t value = 0;
    for (std::size_t index = 44; index < 52; ++index) value = (value << 8) | packet[index];
    return value;
}

class PointerUDPRealtimeReceiverTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        context.connectionID = base::Uuid::random();
        context.deviceID = "phone-1";
        context.peerDisplayName = "Test Phone";
        context.isWithinCommandWindow = false;
        context.requiresBoundCommandSignature = true;
    }

    void TearDown() override { receiver.reset(); }

    void startReceiver() {
        auto made = AsioPointerUDPRealtimeReceiver::make(
            {.sessionID = receiverSession,
             .noncePrefix = receiverPrefix,
             .keyMaterial = receiverKeyMaterial(),
             .context = context,
             .delivery =
                 [this](std::span<const std::uint8_t> packet, const InboundCommandContext& from) {
                     delivered.push_back(numberOf(packet));
                     contexts.push_back(from);
                 }},
            virtualLoop.loop, {.interactiveTrafficClass = true, .uptime = [this] {
                                   ++clockReads;
                                   return now.load();
                               }});
        ASSERT_TRUE(made.has_value());
        receiver = *made;
        receiver->start([this](PointerUDPRealtimeReceiver::StartResult result) {
            ASSERT_TRUE(result.has_value());
            port = *result;
        });
        virtualLoop.poll();
        ASSERT_TRUE(port.has_value());
    }

    testsupport::NodePeerRun phone(nlohmann::json steps, int sockets = 1, int localPort = 0,
                                   bool polling = true) {
        nlohmann::json arguments{{"keyHex", keyHex},
                                 {"sessionID", std::to_string(receiverSession)},
                                 {"noncePrefix", receiverPrefix},
                                 {"port", *port},
                                 {"sockets", sockets},
                                 {"localPort", localPort},
                                 {"steps", std::move(steps)}};
        if (!polling) return testsupport::runNodePeer("realtime-phone.mjs", arguments);
        return testsupport::runNodePeer("realtime-phone.mjs", arguments, [this] { virtualLoop.poll(); });
    }

    // Datagrams cross a real socket and thread: keep the loop turning until the expected packet
    // has arrived (or a generous real-time limit passes, which fails the test).
    void pollUntilDelivered(std::uint64_t number) {
        testsupport::turnLoopUntil(
            virtualLoop.loop,
            [&] { return std::find(delivered.begin(), delivered.end(), number) != delivered.end(); },
            std::chrono::seconds(5), std::chrono::milliseconds(2));
        virtualLoop.poll();
    }

    // Waits, with the main loop held still, until the socket thread has taken in `datagrams`
    // datagrams: it reads the clock twice for each, the second time when it looks at the sender,
    // and handles them one after another.
    void waitUntilSocketThreadReached(int datagrams) {
        ASSERT_TRUE(testsupport::pollUntil([&] { return clockReads.load() >= 2 * datagrams; }))
            << clockReads.load() << " clock reads";
    }

    testsupport::VirtualLoop virtualLoop;
    // The socket thread's uptime: it stands still unless a test moves it.
    std::atomic<double> now{500.0};
    std::atomic<int> clockReads{0};
    InboundCommandContext context;
    std::shared_ptr<PointerUDPRealtimeReceiver> receiver;
    std::optional<std::uint16_t> port;
    std::vector<std::uint64_t> delivered;
    std::vector<InboundCommandContext> contexts;
};

TEST_F(PointerUDPRealtimeReceiverTests, ProbeThenMotionArriveInOrderWithoutReplaysOrForgeries) {
    startReceiver();
    auto run = phone({{{"probe", 1}},
                      {{"motion", 1}},
                      {{"motion", 2}},
                      {{"motion", 5}},
                      {{"motion", 5}},                              // replayed
                      {{"motion", 3}},                              // arrives after a later one
                      {{"tamper", {{"motion", 6}, {"byte", 30}}}},  // altered body
                      {{"tamper", {{"motion", 6}, {"byte", 20}}}},  // altered header
                      {{"raw", "52505531010100"}},                  // too short to be anything
                      {{"motion", 6}},                              // its number was not spent
                      {{"probe", 7}},                               // probe numbers run on their own
                      {{"motion", 7}}});
    EXPECT_EQ(run.exitCode, 0);
    pollUntilDelivered(7);
    EXPECT_EQ(delivered, (std::vector<std::uint64_t>{1, 2, 5, 6, 7}));
    for (const auto& from : contexts) {
        EXPECT_EQ(from.routeKind, ConnectionRouteKind::udpRealtime);
        EXPECT_EQ(from.connectionID, context.connectionID);
        EXPECT_EQ(from.deviceID, "phone-1");
        EXPECT_EQ(from.peerDisplayName, "Test Phone");
        EXPECT_TRUE(from.socketReceivedAtMicros.has_value());
        EXPECT_FALSE(from.requiresBoundCommandSignature);
        EXPECT_TRUE(from.isWithinCommandWindow);
    }
}

TEST_F(PointerUDPRealtimeReceiverTests, NinePeersFindRoomAndGarbageSendersGiveWay) {
    startReceiver();
    // Eight endpoints that send only garbage hold every place; a ninth with real datagrams
    // replaces the oldest of them.
    nlohmann::json steps = nlohmann::json::array();
    for (int socket = 0; socket < 8; ++socket) steps.push_back({{"raw", "00"}, {"socket", socket}});
    steps.push_back({{"motion", 1}, {"socket", 8}});
    // Then every endpoint proves itself; the eighth proof makes room, so all nine are served.
    for (int socket = 0; socket < 9; ++socket) steps.push_back({{"motion", 2 + socket}, {"socket", socket}});
    phone(steps, 9);
    pollUntilDelivered(10);
    EXPECT_EQ(delivered, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Anyone may send a datagram that names the phone's address and port before the phone itself
// speaks. However long before, the phone's own sealed datagrams from that endpoint are served.
TEST_F(PointerUDPRealtimeReceiverTests, AForgeryLongBeforeThePhonesFirstDatagramCostsItNothing) {
    startReceiver();
    auto forged = phone({{{"tamper", {{"motion", 1}, {"byte", 30}}}}, {{"raw", "00"}}});
    const int phonePort = forged.first("socket")->at("port").get<int>();
    waitUntilSocketThreadReached(2);
    now = now + 10.0;
    nlohmann::json gestures = nlohmann::json::array();
    for (int number = 1; number <= 8; ++number) gestures.push_back({{"motion", number}});
    phone(gestures, 1, phonePort);
    pollUntilDelivered(8);
    EXPECT_EQ(delivered, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PointerUDPRealtimeReceiverTests, FloodAboveTheRateIsDroppedUntilTheNextWindow) {
    startReceiver();
    // 1500 sealed datagrams fill the first window: the one after them is dropped, while another
    // peer is unaffected. Garbage costs the window nothing.
    auto first = phone({{{"garbage", 1600}},
                        {{"probe", 1}},
                        {{"burst", {{"from", 1}, {"count", 1499}, {"paced", true}}}},
                        {{"motion", 1500}},
                        {{"motion", 1600}, {"socket", 1}}},
                       2);
    const int peerPort = first.first("socket")->at("port").get<int>();
    pollUntilDelivered(1600);
    EXPECT_EQ(std::ranges::count(delivered, 1499), 1);
    EXPECT_EQ(std::ranges::count(delivered, 1500), 0) << "the datagram over the rate went through";
    now = now + 1.0;
    phone({{{"motion", 1601}}}, 1, peerPort);
    pollUntilDelivered(1601);
}

// Anyone on the network can send datagrams that name the phone's own address and port. Those
// whose seal fails must not spend the phone's budget: its real motion keeps arriving through a
// flood of forgeries larger than a whole window's budget, sent from the very same address and
// port (a second socket bound to the phone's port).
TEST_F(PointerUDPRealtimeReceiverTests, ForgeriesFromThePhonesOwnAddressCostItNothing) {
    startReceiver();
    constexpr int motions = 20;
    constexpr int forgeriesPerMotion = 100;
    nlohmann::json numbers = nlohmann::json::array();
    for (int number = 1; number <= motions; ++number) numbers.push_back(number);
    auto vectors =
        testsupport::runNodePeer("realtime-phone.mjs", {{"keyHex", keyHex},
                                                        {"sessionID", std::to_string(receiverSession)},
                                                        {"noncePrefix", receiverPrefix},
                                                        {"vector", true},
                                                        {"motions", numbers}});
    ASSERT_EQ(vectors.exitCode, 0);
    const auto vector = vectors.first("vector");
    ASSERT_TRUE(vector);
    std::vector<base::Bytes> sealed;
    for (const auto& hex : vector->at("motions")) sealed.push_back(*base::hexDecode(hex.get<std::string>()));
    ASSERT_EQ(sealed.size(), static_cast<std::size_t>(motions));

    auto bound = [](std::uint16_t port) {
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return socket;
    };
    const int phoneSocket = bound(0);
    sockaddr_in phoneAddress{};
    socklen_t length = sizeof phoneAddress;
    ::getsockname(phoneSocket, reinterpret_cast<sockaddr*>(&phoneAddress), &length);
    const int forger = bound(ntohs(phoneAddress.sin_port));
    sockaddr_in receiverAddress{};
    receiverAddress.sin_family = AF_INET;
    receiverAddress.sin_port = htons(*port);
    receiverAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](int socket, const base::Bytes& datagram) {
        ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&receiverAddress),
                 sizeof receiverAddress);
    };

    // A forgery is a real datagram with a later packet number written into its header, which the
    // seal covers: it passes every check up to the seal.
    base::Bytes forgery = sealed.front();
    std::uint64_t forgedNumber = 1'000'000;
    for (int motion = 1; motion <= motions; ++motion) {
        for (int index = 0; index < forgeriesPerMotion; ++index, ++forgedNumber) {
            for (int byte = 0; byte < 8; ++byte)
                forgery[16 + byte] = static_cast<std::uint8_t>(forgedNumber >> (56 - 8 * byte));
            send(forger, forgery);
        }
        send(phoneSocket, sealed[static_cast<std::size_t>(motion - 1)]);
        pollUntilDelivered(static_cast<std::uint64_t>(motion));
    }
    ::close(forger);
    ::close(phoneSocket);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t number = 1; number <= motions; ++number) expected.push_back(number);
    EXPECT_EQ(delivered, expected);
}

TEST_F(PointerUDPRealtimeReceiverTests, BurstWhileTheLoopIsBusyKeepsTheNewestSixteen) {
    startReceiver();
    // The garbage after the burst marks that the burst's last datagram has been handled.
    phone({{{"burst", {{"from", 1}, {"count", 40}}}}, {{"raw", "00"}}}, 1, 0, false);
    waitUntilSocketThreadReached(41);
    pollUntilDelivered(40);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t number = 25; number <= 40; ++number) expected.push_back(number);
    EXPECT_EQ(delivered, expected);
}

TEST_F(PointerUDPRealtimeReceiverTests, SessionEndingDuringABurstDeliversNothingMore) {
    startReceiver();
    phone({{{"burst", {{"from", 1}, {"count", 40}}}}, {{"raw", "00"}}}, 1, 0, false);
    waitUntilSocketThreadReached(41);
    receiver->cancel();
    virtualLoop.poll();
    EXPECT_TRUE(delivered.empty());
}

TEST_F(PointerUDPRealtimeReceiverTests, StartAnswersOnceWhateverComesFirst) {
    auto made = AsioPointerUDPRealtimeReceiver::make({.sessionID = receiverSession,
                                                      .noncePrefix = receiverPrefix,
                                                      .keyMaterial = receiverKeyMaterial(),
                                                      .context = context,
                                                      .delivery = nullptr},
                                                     virtualLoop.loop, {});
    ASSERT_TRUE(made.has_value());
    auto pending = *made;
    std::vector<PointerUDPRealtimeReceiver::StartResult> results;
    pending->start([&](auto result) { results.push_back(std::move(result)); });
    pending->start([&](auto result) { results.push_back(std::move(result)); });
    pending->cancel();
    virtualLoop.poll();  // the listener's ready report comes too late
    pending->start([&](auto result) { results.push_back(std::move(result)); });
    ASSERT_EQ(results.size(), 3u);
    const auto error = [](const auto& result) { return std::get<SecureControlError>(result.error()); };
    EXPECT_EQ(error(results[0]), SecureControlError::pointerTransportUnavailable());
    EXPECT_EQ(error(results[1]), SecureControlError::disconnected());
    EXPECT_EQ(error(results[2]), SecureControlError::pointerTransportUnavailable());

    EXPECT_EQ(AsioPointerUDPRealtimeReceiver::make({.sessionID = 0,
                                                    .noncePrefix = 0,
                                                    .keyMaterial = receiverKeyMaterial(),
                                                    .context = context,
                                                    .delivery = nullptr},
                                                   virtualLoop.loop, {})
                  .error(),
              PointerUDPRealtimeReceiver::CreationError::invalidSessionID);
}

}  // namespace
}  // namespace orvanta
