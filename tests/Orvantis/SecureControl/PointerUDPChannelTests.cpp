/*
 * Runs the pointer transport negotiation against a real UDP socket, while the manager itself runs
 * on a virtual loop. A test asks the manager for a realtime transport, polls the loop until the
 * answer arrives, and reads the port and nonce prefix from it. A Node script then plays the phone
 * and sends datagrams to that port, and the motion handler collects what gets through. Removing
 * the receiver ends the session, either after traffic has flowed or before the listener has
 * reported at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Orvantis/Pointer/AsioPointerUDPRealtimeReceiver.hpp"
#include "Orvantis/SecureControl/CommunicationManager.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/NodePeer.hpp"
#include "tests/Orvantis/SecureControl/CommunicationManagerFixture.hpp"

namespace orvanta {
namespace {

using namespace testsupport;
using Result = CommunicationManager::PointerTransportResult;

// Writes two lower-case digits per byte, high half first, so 0x4F becomes "4f" and an empty span
// gives an empty string.
std::string channelHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

// The negotiation on the façade with the real UDP receiver behind it and a Node phone in front.
class PointerUDPChannelTests : public CommunicationManagerFixture {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so without a usable Node neither the rest of the
        // setup nor the test body runs.
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        realPointerUDPReceivers = AsioPointerUDPRealtimeReceiver::factory(
            v.loop, [] { return AsioPointerUDPRealtimeReceiver::Settings{}; });
        startServer();
        phone = connectPhone();
        context = contextOf(phone);
        manager->secureControlServer().motionReceiver = &inbound;
        // The packet is only a view that belongs to the caller, so its bytes are copied for the
        // checks that run after the callback has returned.
        inbound.onMotionPacket = [this](std::span<const std::uint8_t> packet,
                                        const InboundCommandContext& from) {
            delivered.emplace_back(base::Bytes(packet.begin(), packet.end()), from);
        };
    }

    std::vector<Result> negotiate(std::uint64_t sessionID) {
        std::vector<Result> answers;
        // The callback writes to a local vector by reference, so it must not run after this
        // function returns. Collecting into a vector lets the tests tell no answer from one answer
        // or several.
        manager->startPointerRealtimeTransport(
            sessionID, context, [&answers](Result result) { answers.push_back(std::move(result)); });
        v.poll();
        return answers;
    }

    std::shared_ptr<platform::SimulatedTransportConnection> phone;
    InboundCommandContext context;
    std::vector<std::pair<base::Bytes, InboundCommandContext>> delivered;
};

TEST_F(PointerUDPChannelTests, PhoneMotionReachesTheMotionHandlerOverUDP) {
    auto answers = negotiate(7);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    const auto& parameters = *answers[0];
    ASSERT_EQ(parameters.realtimeTransport, PointerRealtimeTransport::udp);
    ASSERT_NE(parameters.realtimePort, 0);

    auto run = testsupport::runNodePeer("realtime-phone.mjs",
                                        {{"keyHex", channelHex(phoneKey)},
                                         {"sessionID", "7"},
                                         {"noncePrefix", *parameters.noncePrefix},
                                         {"port", parameters.realtimePort},
                                         {"steps", {{{"probe", 1}}, {{"motion", 1}}, {{"motion", 2}}}}},
                                        [this] { v.poll(); });
    EXPECT_EQ(run.exitCode, 0);
    // The script may exit before the loop has read the last datagram, so the test goes on turning
    // the loop for up to five seconds.
    const auto both = [&] { return delivered.size() >= 2; };
    if (!both())
        testsupport::turnLoopUntil(v.loop, both, std::chrono::seconds(5), std::chrono::milliseconds(2));
    // Three steps were sent but two packets arrive: the probe does not reach the motion handler.
    ASSERT_EQ(delivered.size(), 2u);
    for (const auto& [packet, from] : delivered) {
        EXPECT_EQ(packet.size(), 52u);
        EXPECT_EQ(from.routeKind, ConnectionRouteKind::udpRealtime);
        // The packets keep the identity of the connection that negotiated the channel; the route
        // kind differs.
        EXPECT_EQ(from.connectionID, context.connectionID);
        EXPECT_EQ(from.deviceID, context.deviceID);
    }

    // The session's end closes the channel: later datagrams go nowhere.
    manager->removePointerUDPReceiver(7);
    testsupport::runNodePeer("realtime-phone.mjs", {{"keyHex", channelHex(phoneKey)},
                                                    {"sessionID", "7"},
                                                    {"noncePrefix", *parameters.noncePrefix},
                                                    {"port", parameters.realtimePort},
                                                    {"steps", {{{"motion", 3}}}}});
    v.poll();
    EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(PointerUDPChannelTests, SessionEndingBeforeTheListenerReportsFallsBackToTheWebSocket) {
    std::vector<Result> answers;
    manager->startPointerRealtimeTransport(
        9, context, [&answers](Result result) { answers.push_back(std::move(result)); });
    // No poll has run since the request, so the session ends before its answer can be delivered.
    // The caller still gets one successful answer, naming the WebSocket, and no receiver stays
    // registered.
    manager->removePointerUDPReceiver(9);
    v.poll();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->realtimeTransport, PointerRealtimeTransport::webSocket);
    EXPECT_TRUE(manager->pointerUDPReceivers().empty());
}

}  // namespace
}  // namespace orvanta
