/*
 * Checks how a request for a pointer motion channel is answered: with a UDP port once a listener
 * reports one, with the WebSocket when UDP is off, cannot be keyed, fails or is torn down early,
 * and with an error when the request itself came over UDP. A fixture test starts a negotiation,
 * drives the recorded receiver by hand, and inspects the list of answers and the manager's map of
 * receivers. Further tests cover the switch for UDP and the receiver that cannot open a channel.
 */
#include <gtest/gtest.h>

#include "Orvantis/Pointer/PointerServerCapabilities.hpp"
#include "Orvantis/Pointer/PointerUDPRealtimeSwitch.hpp"
#include "Orvantis/Pointer/UnavailablePointerUDPRealtimeReceiver.hpp"
#include "Orvantis/SecureControl/CommunicationManager.hpp"
#include "tests/Orvantis/SecureControl/CommunicationManagerFixture.hpp"

namespace orvanta {
namespace {

using namespace testsupport;
using Result = CommunicationManager::PointerTransportResult;

// A WebSocket answer lists exactly these; a UDP answer appends two more.
const std::vector<std::string> baseCapabilities{pointerServerCapabilities.begin(),
                                                pointerServerCapabilities.end()};

class PointerRealtimeNegotiationTests : public CommunicationManagerFixture {
protected:
    // The server has to be up before the phone connects, and the context is taken from that live
    // connection, so that closing the connection later can be matched to its negotiations.
    PointerRealtimeNegotiationTests() {
        startServer();
        phone = connectPhone();
        context = contextOf(phone);
    }

    // Starts a negotiation whose answers land in the returned list.
    std::shared_ptr<std::vector<Result>> negotiate(std::uint64_t sessionID,
                                                   const InboundCommandContext& from) {
        // The callback shares ownership of the list, so an answer that arrives late, even while
        // the manager is being destroyed, still has a place to land. An empty list means no answer
        // yet, and a size above one would reveal a repeated answer.
        auto answers = std::make_shared<std::vector<Result>>();
        manager->startPointerRealtimeTransport(
            sessionID, from, [answers](Result result) { answers->push_back(std::move(result)); });
        return answers;
    }
    std::shared_ptr<std::vector<Result>> negotiate(std::uint64_t sessionID = 7) {
        return negotiate(sessionID, context);
    }

    // Expects exactly one answer, and one that offers no datagram channel: port 0 and no nonce
    // prefix. A failed ASSERT leaves only this helper, so the calling test carries on after it.
    static void expectWebSocketAnswer(const std::vector<Result>& answers, double wallTime) {
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_TRUE(answers[0].has_value());
        const auto& parameters = *answers[0];
        EXPECT_EQ(parameters.protocolVersion, 3);
        EXPECT_EQ(parameters.motionSpace, MotionSpace::appAcceleratedV1);
        EXPECT_EQ(parameters.realtimeTransport, PointerRealtimeTransport::webSocket);
        EXPECT_EQ(parameters.realtimePort, 0);
        EXPECT_EQ(parameters.noncePrefix, std::nullopt);
        EXPECT_EQ(parameters.maximumDatagramSize, 262144);
        EXPECT_EQ(parameters.capabilities, baseCapabilities);
        EXPECT_EQ(parameters.realtimeToken.size(), 72u);
        // The clock counts seconds and the answer whole milliseconds, so a wall time of 2.5 is
        // expected as 2500.
        EXPECT_EQ(parameters.serverTimeMilliseconds, static_cast<std::int64_t>(wallTime * 1000));
    }

    std::shared_ptr<platform::SimulatedTransportConnection> phone;
    InboundCommandContext context;
};

TEST_F(PointerRealtimeNegotiationTests, UDPChannelOpensWithItsPortNonceAndToken) {
    std::vector<std::pair<std::size_t, InboundCommandContext>> delivered;
    manager->secureControlServer().motionReceiver = &inbound;
    inbound.onMotionPacket = [&](std::span<const std::uint8_t> packet, const InboundCommandContext& from) {
        delivered.emplace_back(packet.size(), from);
    };
    auto answers = negotiate(7);
    ASSERT_EQ(receivers.size(), 1u);
    auto& receiver = *receivers[0];
    EXPECT_TRUE(answers->empty());  // waits for the listener
    EXPECT_EQ(receiver.inputs.sessionID, 7u);
    // The receiver is keyed with the phone's own control key, not with one made for the channel.
    EXPECT_EQ(receiver.inputs.keyMaterial, phoneKey);
    EXPECT_EQ(receiver.inputs.context, context);
    EXPECT_EQ(receiver.controlConnectionID(), context.connectionID);

    // Moves the clock between request and report, so that a time taken at the start would be 250
    // milliseconds short of the one expected below.
    v.time->advanceAwake(0.25);
    receiver.reportPort(40001);
    ASSERT_EQ(answers->size(), 1u);
    ASSERT_TRUE((*answers)[0].has_value());
    const auto& parameters = *(*answers)[0];
    auto expectedCapabilities = baseCapabilities;
    // Vectors compare in order, so the two UDP entries must follow the base ones in just this
    // sequence.
    expectedCapabilities.insert(expectedCapabilities.end(), {"udpMotion92", "udpCadenceProbe56"});
    EXPECT_EQ(parameters.capabilities, expectedCapabilities);
    EXPECT_EQ(parameters.realtimeTransport, PointerRealtimeTransport::udp);
    EXPECT_EQ(parameters.realtimePort, 40001);
    EXPECT_EQ(parameters.noncePrefix, receiver.inputs.noncePrefix);
    EXPECT_EQ(parameters.maximumDatagramSize, 92);
    EXPECT_EQ(parameters.realtimeToken.size(), 72u);
    EXPECT_EQ(parameters.protocolVersion, 3);
    // The time is taken when the listener reported, not when the negotiation began.
    EXPECT_EQ(parameters.serverTimeMilliseconds, static_cast<std::int64_t>(v.time->wall() * 1000));
    // An open channel stays registered under its session, which is how a later removal finds it.
    EXPECT_EQ(manager->pointerUDPReceivers().at(7).get(), &receiver);

    // Its packets take the WebSocket's road, with the receiver's context.
    const base::Bytes packet(52, 1);
    // Calls the delivery function directly, as a receiver would on a datagram; no socket takes
    // part.
    receiver.inputs.delivery(packet, receiver.inputs.context);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, 52u);
    EXPECT_EQ(delivered[0].second, context);

    // The receiver is looked up for each packet: once it is disconnected the open channel's
    // packets are dropped, and once the facade is gone too nothing is reached.
    manager->secureControlServer().motionReceiver = nullptr;
    receiver.inputs.delivery(packet, receiver.inputs.context);
    manager->secureControlServer().motionReceiver = &inbound;
    // A copy, so that the last call does not depend on the receiver outliving the manager. The
    // motion receiver is connected again beforehand, which leaves the missing manager as the sole
    // reason for the drop. Of the three deliveries in this test only the first arrives, hence the
    // final count of 1.
    const auto delivery = receiver.inputs.delivery;
    manager.reset();
    delivery(packet, context);
    EXPECT_EQ(delivered.size(), 1u);
}

// Only the route differs from the usual context, so the route alone causes the refusal. The answer
// is an error rather than the WebSocket fallback, and it comes before a receiver is even
// attempted.
TEST_F(PointerRealtimeNegotiationTests, RequestOverTheUDPRouteIsRefused) {
    auto udpContext = context;
    udpContext.routeKind = ConnectionRouteKind::udpRealtime;
    auto answers = negotiate(7, udpContext);
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ((*answers)[0], std::unexpected(SecureControlError::pointerTransportUnavailable()));
    EXPECT_EQ(receiverCreations, 0);
}

TEST_F(PointerRealtimeNegotiationTests, SwitchedOffUDPAnswersWithTheWebSocketAtOnce) {
    // Set after the fixture has started its server, so the switch has to be read for each
    // negotiation and not once at start.
    environment.set("POINTER_UDP_REALTIME", "off");
    auto answers = negotiate();
    expectWebSocketAnswer(*answers, v.time->wall());
    EXPECT_EQ(receiverCreations, 0);

    // Every negotiation has a token of its own.
    auto again = negotiate();
    EXPECT_NE((*again)[0]->realtimeToken, (*answers)[0]->realtimeToken);
}

TEST_F(PointerRealtimeNegotiationTests, OnlyAnExactly32ByteKeyGetsAReceiver) {
    struct Case {
        std::size_t keySize;
        bool opensReceiver;
    };
    // The sizes fail at different places: the trust store already withholds 31 bytes, so the
    // manager sees no key, while 33 bytes passes the store and has to be turned down for its
    // length. Only 32 goes on to a receiver.
    for (const auto& each : {Case{31, false}, Case{33, false}, Case{32, true}}) {
        SCOPED_TRACE(each.keySize);
        // Receivers and the creation count build up across negotiations, so each round starts them
        // afresh.
        receivers.clear();
        receiverCreations = 0;
        credentials.committed[phoneID] = keyOf(0x22, each.keySize);
        auto answers = negotiate(9);
        EXPECT_EQ(receiverCreations, each.opensReceiver ? 1 : 0);
        EXPECT_EQ(manager->pointerUDPReceivers().contains(9), each.opensReceiver);
        if (!each.opensReceiver) expectWebSocketAnswer(*answers, v.time->wall());
        // Clears session 9 for the next round; after the two refused sizes there is nothing to
        // remove.
        manager->removePointerUDPReceiver(9);
    }

    credentials.committed.erase(phoneID);  // no key at all
    expectWebSocketAnswer(*negotiate(9), v.time->wall());
}

TEST_F(PointerRealtimeNegotiationTests, SessionZeroCannotBeKeyedAndFallsBack) {
    auto answers = negotiate(0);
    // Creation is tried once and fails, unlike the cases above where it is never tried. The key is
    // the one that works for session 7, so the session number is what stands in the way.
    EXPECT_EQ(receiverCreations, 1);
    EXPECT_TRUE(receivers.empty());
    EXPECT_TRUE(manager->pointerUDPReceivers().empty());
    expectWebSocketAnswer(*answers, v.time->wall());
}

// The map holds one receiver for each session, so a second request for session 7 has to cancel the
// first receiver and still answer its waiting caller.
TEST_F(PointerRealtimeNegotiationTests, NewerNegotiationReplacesAPendingOne) {
    auto firstAnswers = negotiate(7);
    ASSERT_EQ(receivers.size(), 1u);
    auto secondAnswers = negotiate(7);
    ASSERT_EQ(receivers.size(), 2u);

    // The first ends at once on the WebSocket, with its own token.
    EXPECT_TRUE(receivers[0]->cancelled);
    expectWebSocketAnswer(*firstAnswers, v.time->wall());
    EXPECT_TRUE(secondAnswers->empty());
    // The end of the first negotiation must not take the entry that now belongs to the second.
    EXPECT_EQ(manager->pointerUDPReceivers().at(7), receivers[1]);

    receivers[1]->reportPort(40002);
    ASSERT_EQ(secondAnswers->size(), 1u);
    EXPECT_EQ((*secondAnswers)[0]->realtimePort, 40002);
    EXPECT_NE((*secondAnswers)[0]->realtimeToken, (*firstAnswers)[0]->realtimeToken);
    // Both receivers are keyed with the same control key, so a repeated prefix could lead to the
    // same nonce being used twice under one key.
    EXPECT_NE(receivers[1]->inputs.noncePrefix, receivers[0]->inputs.noncePrefix);
}

TEST_F(PointerRealtimeNegotiationTests, ClosingTheControlConnectionWhileStartingFallsBack) {
    auto answers = negotiate(7);
    auto other = connectPhone();
    auto otherAnswers = negotiate(8, contextOf(other));

    // Sessions 7 and 8 hang on different connections, and the close must reach only those started
    // from the closed one.
    manager->secureControlServer().closeClient(recordOf(phone));
    expectWebSocketAnswer(*answers, v.time->wall());
    EXPECT_FALSE(manager->pointerUDPReceivers().contains(7));
    // Another connection's channel is not touched.
    EXPECT_TRUE(otherAnswers->empty());
    EXPECT_TRUE(manager->pointerUDPReceivers().contains(8));
    EXPECT_FALSE(receivers[1]->cancelled);
}

TEST_F(PointerRealtimeNegotiationTests, ListenerFailureForgetsTheReceiver) {
    auto answers = negotiate(7);
    // The failure comes before a port was reported, so the caller is still waiting and has to be
    // answered as well as the map cleared.
    receivers[0]->reportFailure();
    expectWebSocketAnswer(*answers, v.time->wall());
    EXPECT_TRUE(manager->pointerUDPReceivers().empty());
}

TEST_F(PointerRealtimeNegotiationTests, StoppingWhileStartingAnswersEveryNegotiation) {
    auto first = negotiate(7);
    auto second = negotiate(8);
    // Neither listener has reported by now, so without an answer from the stop both callers would
    // wait for good.
    manager->stop(true);
    expectWebSocketAnswer(*first, v.time->wall());
    expectWebSocketAnswer(*second, v.time->wall());
    EXPECT_TRUE(manager->pointerUDPReceivers().empty());
}

TEST_F(PointerRealtimeNegotiationTests, SessionEndRemovesOnlyItsOwnReceiver) {
    auto answers = negotiate(7);
    // Reporting the port opens the channel and uses up its one answer, so the removal below acts
    // on an open channel and not on a pending one.
    receivers[0]->reportPort(40003);
    manager->removePointerUDPReceiver(8);  // no such session: nothing changes
    EXPECT_TRUE(manager->pointerUDPReceivers().contains(7));
    EXPECT_FALSE(receivers[0]->cancelled);

    // Removal both drops the map entry and cancels the receiver; dropping it alone would not show
    // that the listener was told to end.
    manager->removePointerUDPReceiver(7);
    EXPECT_TRUE(manager->pointerUDPReceivers().empty());
    EXPECT_TRUE(receivers[0]->cancelled);
    EXPECT_EQ(answers->size(), 1u);  // an open channel's answer is not repeated
}

TEST_F(PointerRealtimeNegotiationTests, ReleasedFacadeStillAnswersAPendingNegotiation) {
    auto answers = negotiate(7);
    // Destroying the manager is the only event here, so the answer must come from its teardown;
    // the list survives because the test holds it too.
    manager.reset();
    expectWebSocketAnswer(*answers, v.time->wall());
}

// A variable that is set decides alone, whatever the stored setting says. The words for yes are
// matched without regard to case, as TRUE and Yes show, and an unrecognised word such as enabled
// turns UDP off even with the setting at true. Without the variable the setting decides, and with
// neither UDP is on.
TEST(PointerUDPRealtimeSwitchTests, EnvironmentWinsThenTheSettingThenOn) {
    struct Case {
        std::optional<std::string> variable;
        std::optional<bool> setting;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"1", false, true},           {"TRUE", false, true},      {"Yes", false, true},
        {"0", true, false},           {"", true, false},          {"enabled", true, false},
        {std::nullopt, false, false}, {std::nullopt, true, true}, {std::nullopt, std::nullopt, true},
    };
    for (const auto& each : cases) {
        // Fresh environment and defaults for each case, so that a value left out is really unset
        // and not carried over from the row before.
        platform::FixedEnvironment environment;
        if (each.variable) environment.set("POINTER_UDP_REALTIME", *each.variable);
        auto defaults = platform::UserDefaults::memory();
        if (each.setting) defaults->set("pointer.udpRealtime.enabled", *each.setting);
        EXPECT_EQ(isPointerUDPRealtimeEnabled(environment, *defaults), each.enabled)
            << each.variable.value_or("(unset)") << " / "
            << (each.setting ? (*each.setting ? "true" : "false") : "(unset)");
    }
}

TEST(UnavailablePointerUDPRealtimeReceiverTests, RefusesUnusableInputsAndNeverOpensAChannel) {
    const InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = phoneID};
    // Varies only the session and the key length, so that each refusal below has a single cause:
    // session 0 with a good key, then a good session with a key one byte short.
    auto inputs = [&](std::uint64_t session, std::size_t keySize) {
        return PointerUDPRealtimeReceiver::Inputs{.sessionID = session,
                                                  .noncePrefix = 1,
                                                  .keyMaterial = keyOf(1, keySize),
                                                  .context = context,
                                                  .delivery = nullptr};
    };
    EXPECT_EQ(UnavailablePointerUDPRealtimeReceiver::make(inputs(0, 32)).error(),
              PointerUDPRealtimeReceiver::CreationError::invalidSessionID);
    EXPECT_EQ(UnavailablePointerUDPRealtimeReceiver::make(inputs(5, 31)).error(),
              PointerUDPRealtimeReceiver::CreationError::invalidKeyMaterial);

    // Usable inputs do produce a receiver, which knows its control connection. Its failure shows
    // only on start, which reports once, before it returns, that the transport is unavailable.
    auto receiver = UnavailablePointerUDPRealtimeReceiver::make(inputs(5, 32));
    ASSERT_TRUE(receiver.has_value());
    EXPECT_EQ((*receiver)->controlConnectionID(), context.connectionID);
    std::vector<PointerUDPRealtimeReceiver::StartResult> reports;
    (*receiver)->start([&](PointerUDPRealtimeReceiver::StartResult result) { reports.push_back(result); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::unexpected(PointerUDPRealtimeReceiver::StartError(
                              SecureControlError::pointerTransportUnavailable())));
}

// Builds the manager by hand and passes no way to create receivers, so the default one is used.
// With a 32-byte key, a nonzero session and neither variable nor setting given, UDP is on and
// nothing earlier forces the fallback; the WebSocket answer comes from the receiver failing to
// start.
TEST(ProductionPointerNegotiationTests, DefaultReceiversLeaveMotionOnTheWebSocket) {
    VirtualLoop v;
    FakeControlCredentials credentials;
    credentials.committed[phoneID] = keyOf(0x11);
    platform::SimulatedSecureTransport transport;
    platform::InMemoryBonjourPublisher bonjour;
    platform::FixedEnvironment environment;
    platform::FakeNetworkInterfaces interfaces;
    platform::SimulatedPermissions permissions;
    // Declared after everything it is built from, so it is destroyed before those objects.
    CommunicationManager manager({.server = {.credentials = credentials,
                                             .transport = transport,
                                             .bonjour = bonjour,
                                             .defaults = platform::UserDefaults::memory(),
                                             .environment = environment,
                                             .timeSource = v.clock},
                                  .pathMonitor = std::make_unique<platform::SimulatedNetworkPathMonitor>(),
                                  .networkInterfaces = interfaces,
                                  .permissions = permissions});
    std::vector<CommunicationManager::PointerTransportResult> answers;
    manager.startPointerRealtimeTransport(
        7, {.connectionID = base::Uuid::random(), .deviceID = phoneID},
        [&](CommunicationManager::PointerTransportResult result) { answers.push_back(std::move(result)); });
    // The answer is already there when the call returns, so the loop need not run.
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->realtimeTransport, PointerRealtimeTransport::webSocket);
    // A receiver that failed to start must not stay registered for its session.
    EXPECT_TRUE(manager.pointerUDPReceivers().empty());
}

}  // namespace
}  // namespace orvanta
