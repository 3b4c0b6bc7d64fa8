/*
 * Tests how the facade turns server events into a table of active connections and derives the
 * published state and peer name from it, plus sleep teardown, pairing endpoints and the
 * accessibility prompt. Some tests raise server callbacks directly with made-up connection ids to
 * check the table's rules; others start the server and bring phones in through a signed hello, so
 * that client records, closes and result messages take part. prepareForSystemSleep() only queues
 * its work, so the place of poll() and advance() in a test decides what has already happened when
 * the next call is made.
 */
#include "Orvantis/SecureControl/CommunicationManager.hpp"

#include <gtest/gtest.h>

#include "Base/Log.hpp"
#include "Orvantis/Pairing/PairingQRCodePayloadV2.hpp"
#include "tests/Orvantis/SecureControl/CommunicationManagerFixture.hpp"

namespace orvanta {
namespace {

using namespace testsupport;
using RouteKind = ConnectionRouteState::Kind;

const std::string managerOtherPhoneID = "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";

// The optional stays empty while the wait is pending, so has_value() tells whether it has ended.
// It is held by reference and must outlive the task that runs this.
base::Awaitable<void> collect(base::Awaitable<SecureControlServer::Readiness> wait,
                              std::optional<SecureControlServer::Readiness>& into) {
    into = co_await std::move(wait);
}

class CommunicationManagerTests : public CommunicationManagerFixture {
protected:
    // Belongs to the manager the fixture built; a test that replaces the manager loses this
    // handler, and endedConnections stays empty.
    CommunicationManagerTests() {
        manager->connectionEndedHandler = [this](const InboundCommandContext& context) {
            endedConnections.push_back(context);
        };
    }

    // Server events as the server raises them, for the table's own rules.
    void authenticated(const base::Uuid& connection, const std::string& deviceID,
                       const std::string& peerName) {
        // No client record stands behind such a connection, so recordOf() and closeClient() are of
        // no use for it; the table alone knows it.
        manager->secureControlServer().onAuthenticated(
            {.connectionID = connection, .deviceID = deviceID, .peerDisplayName = peerName}, peerName);
    }
    void route(const base::Uuid& connection, const std::string& deviceID, RouteKind kind,
               std::optional<std::string> name = std::nullopt) {
        // A failed state carries a reason, hence the separate factory; the text is arbitrary here.
        manager->secureControlServer().onRouteStateChange(
            deviceID, name, connection,
            kind == RouteKind::failed ? ConnectionRouteState::failed("tls") : ConnectionRouteState::of(kind));
    }
    // An empty deviceID stands for a server that no longer knows whose connection it was.
    void disconnected(const base::Uuid& connection, std::optional<std::string> deviceID) {
        manager->secureControlServer().onDisconnected(deviceID, connection);
    }

    ConnectionState state() const { return manager->connectionState.get(); }
    const std::optional<std::string>& peerName() const { return manager->connectedPeerName.get(); }

    // The "result" envelopes a phone connection received, decoded.
    static std::vector<CommandResult> results(const platform::SimulatedTransportConnection& connection) {
        std::vector<CommandResult> found;
        for (const auto& message : connection.sent()) {
            auto envelope = SecureControlEnvelope::decode(message);
            // Messages of other kinds and ones that do not decode are skipped silently, so an
            // empty list means no readable result, not that nothing was sent.
            if (!envelope || envelope->kind != SecureControlEnvelope::Kind::result) continue;
            auto json = base::parseJson(base::toString(envelope->payload));
            if (!json) continue;
            if (auto result = CommandResult::fromJson(*json)) found.push_back(*result);
        }
        return found;
    }

    std::vector<InboundCommandContext> endedConnections;
    // Random ids the server has never seen, used for events raised by hand.
    const base::Uuid first = base::Uuid::random();
    const base::Uuid second = base::Uuid::random();
};

TEST_F(CommunicationManagerTests, ConnectionStateFollowsTheTable) {
    // Two phones ready; the one authenticated last leaves: the other names the state.
    authenticated(first, phoneID, "Alice");
    // The later authentication takes the name, so Bob is shown although Alice is ready too.
    authenticated(second, managerOtherPhoneID, "Bob");
    EXPECT_EQ(state(), ConnectionState::connected);
    EXPECT_EQ(peerName(), "Bob");
    disconnected(second, managerOtherPhoneID);
    EXPECT_EQ(state(), ConnectionState::connected);
    EXPECT_EQ(peerName(), "Alice");

    // Ready wins over a connection that is finding its way back.
    route(second, managerOtherPhoneID, RouteKind::waiting);
    EXPECT_EQ(state(), ConnectionState::connected);
    EXPECT_EQ(peerName(), "Alice");

    // Only a connection in progress: connecting, and the last name stays.
    route(first, phoneID, RouteKind::authenticating);
    EXPECT_EQ(state(), ConnectionState::connecting);
    EXPECT_EQ(peerName(), "Alice");

    // A ready report without a display name is named by its device.
    route(second, managerOtherPhoneID, RouteKind::ready);
    EXPECT_EQ(state(), ConnectionState::connected);
    EXPECT_EQ(peerName(), managerOtherPhoneID);

    // Failed entries count for nothing but stay until the connection is closed.
    route(first, phoneID, RouteKind::idle);
    route(second, managerOtherPhoneID, RouteKind::failed);
    EXPECT_EQ(state(), ConnectionState::disconnected);
    EXPECT_EQ(peerName(), std::nullopt);
    // The idle report removed the first entry, so of the two just the failed one is left, and a
    // failed entry gives neither a state nor a name.
    ASSERT_EQ(manager->activeConnections().size(), 1u);
    EXPECT_EQ(manager->activeConnections().at(second).state.kind, RouteKind::failed);
}

// Every assignment redraws the tray, so only changes are assigned (state before name), and a
// connection that never proved a key is no reason for one.
TEST_F(CommunicationManagerTests, StateIsAssignedOnlyWhenItChangesAndNeverForStrangers) {
    startServer();
    std::vector<std::string> assignments;
    auto stateSubscription = manager->connectionState.subscribe(
        v.loop.executor(),
        [&](ConnectionState value) { assignments.push_back(std::string(rawValue(value))); });
    // Both subscriptions write into one list, which is how the order of state and name can be
    // checked.
    auto nameSubscription = manager->connectedPeerName.subscribe(
        v.loop.executor(),
        [&](const std::optional<std::string>& value) { assignments.push_back(value.value_or("-")); });
    v.poll();
    // Whatever subscribing delivered is thrown away, so the list holds just what the phone causes.
    assignments.clear();

    auto phone = connectPhone(phoneID, "Alice");
    const std::string connected(rawValue(ConnectionState::connected));
    EXPECT_EQ(assignments, (std::vector<std::string>{connected, "Alice"}));
    assignments.clear();
    // The same ready state and name once more: nothing differs, so nothing may be assigned.
    route(recordOf(phone)->id, phoneID, RouteKind::ready, "Alice");
    v.poll();
    EXPECT_TRUE(assignments.empty());

    // Strangers: silent connections pushed out or failing, and ones that got through the
    // transport but never said hello, each closed.
    for (int i = 0; i < 20; ++i) {
        auto silent = std::make_shared<platform::SimulatedTransportConnection>();
        manager->secureControlServer().acceptConnection(silent);
        v.poll();
        // Ten connections fail before they are ready; the other ten become ready and are then
        // cancelled without a hello.
        if (i % 2 == 0) {
            silent->reportState(
                {platform::ConnectionState::Kind::failed,
                 platform::TransportError{platform::TransportError::Domain::posix, ECONNRESET, "reset"}});
        } else {
            silent->reportReady();
            v.poll();
            silent->reportState({platform::ConnectionState::Kind::cancelled, std::nullopt});
        }
        v.poll();
    }
    EXPECT_TRUE(assignments.empty());
    EXPECT_EQ(state(), ConnectionState::connected);

    // This time the closed connection is an authenticated one, so the state and then the name
    // change; a missing name is listed as "-".
    manager->secureControlServer().closeClient(recordOf(phone));
    v.poll();
    EXPECT_EQ(assignments,
              (std::vector<std::string>{std::string(rawValue(ConnectionState::disconnected)), "-"}));
}

TEST_F(CommunicationManagerTests, ReadyConnectionMustMatchTheCommandExactly) {
    authenticated(first, phoneID, "Alice");
    authenticated(second, managerOtherPhoneID, "Bob");
    // routeKind is left at its default, which the match accepts; the UDP case below is refused for
    // that field alone.
    const InboundCommandContext good{.connectionID = first, .deviceID = phoneID};
    EXPECT_TRUE(manager->hasReadyConnection(good));

    struct Case {
        const char* name;
        InboundCommandContext context;
    };
    std::string upperCase = phoneID;
    // The unsigned char parameter keeps negative char values out of toupper, for which they are
    // undefined.
    std::ranges::transform(upperCase, upperCase.begin(), [](unsigned char c) { return std::toupper(c); });
    // Each case differs from good in one field, so a wrong answer points at that field.
    const std::vector<Case> refused{
        {"other phone's device", {.connectionID = first, .deviceID = managerOtherPhoneID}},
        {"letter case differs", {.connectionID = first, .deviceID = upperCase}},
        {"unknown connection", {.connectionID = base::Uuid::random(), .deviceID = phoneID}},
        {"UDP route",
         {.routeKind = ConnectionRouteKind::udpRealtime, .connectionID = first, .deviceID = phoneID}},
    };
    for (const auto& each : refused) EXPECT_FALSE(manager->hasReadyConnection(each.context)) << each.name;

    // The ids still match; the connection is refused because its route is no longer ready.
    route(first, phoneID, RouteKind::waiting);
    EXPECT_FALSE(manager->hasReadyConnection(good));
}

TEST_F(CommunicationManagerTests, ClosedPhoneConnectionIsReportedOnce) {
    startServer();
    auto connection = connectPhone(phoneID, "Alice's phone");
    ASSERT_EQ(state(), ConnectionState::connected);
    ASSERT_EQ(peerName(), "Alice's phone");
    // Read now, because after the close recordOf() finds no record to ask.
    const auto id = recordOf(connection)->id;

    manager->secureControlServer().closeClient(recordOf(connection));
    // No poll in between: the report is made within closeClient().
    ASSERT_EQ(endedConnections.size(), 1u);
    EXPECT_EQ(endedConnections[0], (InboundCommandContext{.routeKind = ConnectionRouteKind::secureWebSocket,
                                                          .connectionID = id,
                                                          .deviceID = phoneID,
                                                          // the idle report has already removed the
                                                          // entry that held the name
                                                          .peerDisplayName = phoneID,
                                                          .socketReceivedAtMicros = std::nullopt,
                                                          .requiresBoundCommandSignature = false,
                                                          .isWithinCommandWindow = true}));
    EXPECT_TRUE(manager->activeConnections().empty());
    EXPECT_EQ(state(), ConnectionState::disconnected);
    EXPECT_EQ(peerName(), std::nullopt);
}

TEST_F(CommunicationManagerTests, DisconnectFindsThePhoneInTheTableOrTellsNobody) {
    // The server no longer knows the phone (a waiting connection restarted): the table does.
    route(first, phoneID, RouteKind::waiting);
    // No device is passed, so the report takes it from the waiting entry, and since that entry was
    // given no name the device id serves as one.
    disconnected(first, std::nullopt);
    ASSERT_EQ(endedConnections.size(), 1u);
    EXPECT_EQ(endedConnections[0].deviceID, phoneID);
    EXPECT_EQ(endedConnections[0].peerDisplayName, phoneID);

    // Neither knows it: nobody is told, the state is only refreshed.
    authenticated(second, managerOtherPhoneID, "Bob");
    // Bob's entry is not touched by an unknown connection, so the state stays connected and the
    // count stays at the 1 from above.
    disconnected(base::Uuid::random(), std::nullopt);
    EXPECT_EQ(endedConnections.size(), 1u);
    EXPECT_EQ(state(), ConnectionState::connected);
}

TEST_F(CommunicationManagerTests, SleepTellsEachPhoneOnceThenDropsEveryoneAndStops) {
    startServer();
    auto alice1 = connectPhone(phoneID);
    // The same phone twice: 3 connections but 2 devices, so 2 notices are expected in total.
    auto alice2 = connectPhone(phoneID);
    auto bob = connectPhone(managerOtherPhoneID);
    ASSERT_EQ(manager->activeConnections().size(), 3u);

    bool done = false;
    manager->prepareForSystemSleep([&] {
        done = true;
        // Only once every phone is gone may the computer sleep.
        EXPECT_TRUE(manager->secureControlServer().clients().empty());
    });
    // Nothing has been torn down at this point; the call queued the work, and the poll below runs
    // it, yield included.
    EXPECT_TRUE(manager->hasPendingSleepTeardown());
    v.poll();
    EXPECT_TRUE(done);

    // Either of the two connections may carry the notice, so the sum is checked and not which one
    // got it.
    const auto aliceNotices = results(*alice1).size() + results(*alice2).size();
    EXPECT_EQ(aliceNotices, 1u);
    const auto bobNotices = results(*bob);
    ASSERT_EQ(bobNotices.size(), 1u);
    EXPECT_EQ(bobNotices[0].action, "system_sleep");
    EXPECT_TRUE(bobNotices[0].ok);
    EXPECT_EQ(bobNotices[0].messageId, std::nullopt);
    EXPECT_EQ(bobNotices[0].error, std::nullopt);
    EXPECT_DOUBLE_EQ(bobNotices[0].timestamp, v.time->wall());

    for (const auto& connection : {alice1, alice2, bob}) EXPECT_TRUE(connection->cancelled());
    // Unlike the notices, ended connections are reported one by one: 3 for 2 phones.
    EXPECT_EQ(endedConnections.size(), 3u);
    EXPECT_FALSE(manager->secureControlServer().hasListener());
    EXPECT_EQ(manager->serviceStatus().socket, SecureControlSocketState::stopped());
    EXPECT_FALSE(manager->hasPendingSleepTeardown());
    EXPECT_EQ(state(), ConnectionState::disconnected);
}

TEST_F(CommunicationManagerTests, StartDuringTheSleepYieldCallsTheTeardownOff) {
    startServer();
    auto phone = connectPhone();
    std::optional<SecureControlServer::Readiness> readiness;
    base::Task waiter;
    bool done = false;

    manager->prepareForSystemSleep([&] { done = true; });
    // Queued behind the teardown's first step: runs while the teardown waits at its yield.
    v.loop.post([&] {
        // The notice has already gone out by now; calling the teardown off cannot take it back.
        EXPECT_EQ(results(*phone).size(), 1u);
        waiter = base::spawn(v.loop, collect(manager->start(), readiness));
    });
    v.poll();
    v.poll();

    // The completion is not called when the teardown is called off, so a caller that waits for it
    // before sleeping has to allow for that.
    EXPECT_FALSE(phone->cancelled());
    EXPECT_FALSE(done);
    EXPECT_TRUE(manager->secureControlServer().hasListener());
    EXPECT_FALSE(manager->hasPendingSleepTeardown());
    EXPECT_EQ(state(), ConnectionState::connected);
    // The listener never went down, so the wait ends in success without another reportReady().
    ASSERT_TRUE(readiness.has_value());
    EXPECT_TRUE(readiness->has_value());
}

TEST_F(CommunicationManagerTests, StartBeforeTheTeardownRunsCallsItOffWithoutANotice) {
    startServer();
    auto phone = connectPhone();
    std::optional<SecureControlServer::Readiness> readiness;
    manager->prepareForSystemSleep();
    // No poll lies between the sleep request and this start, so the teardown has not yet taken its
    // first step, the one that sends the notice.
    auto waiter = base::spawn(v.loop, collect(manager->start(), readiness));
    // Runs time on, so a teardown that had survived would show itself as a notice or a closed
    // phone.
    v.advance(1);
    EXPECT_TRUE(results(*phone).empty());
    EXPECT_FALSE(phone->cancelled());
    EXPECT_TRUE(readiness.has_value());
}

TEST_F(CommunicationManagerTests, OnlyAStopThatCancelsDropsThePendingTeardown) {
    manager->prepareForSystemSleep();
    manager->stop(false);
    EXPECT_TRUE(manager->hasPendingSleepTeardown());
    // startServer() goes straight to the server and not through manager->start(), so it does not
    // call the teardown off; the polls then let the teardown run.
    startServer();
    v.poll();
    EXPECT_FALSE(manager->secureControlServer().hasListener());  // the teardown stopped it again

    manager->prepareForSystemSleep();
    // With true the pending teardown is dropped as well, so the same start and polls now leave the
    // listener up.
    manager->stop(true);
    EXPECT_FALSE(manager->hasPendingSleepTeardown());
    startServer();
    v.poll();
    EXPECT_TRUE(manager->secureControlServer().hasListener());
}

TEST_F(CommunicationManagerTests, DisconnectAllKeepsTheListenerAndStopDoesNot) {
    startServer();
    auto alice = connectPhone(phoneID);
    auto bob = connectPhone(managerOtherPhoneID);
    int pending = 0;
    // No port is reported for the fake receiver, so its start is still pending when everyone is
    // dropped; the completion then has to be called exactly once.
    manager->startPointerRealtimeTransport(7, contextOf(alice), [&](auto) { ++pending; });
    ASSERT_EQ(manager->pointerUDPReceivers().size(), 1u);

    manager->disconnectAll();
    EXPECT_TRUE(alice->cancelled());
    EXPECT_TRUE(bob->cancelled());
    EXPECT_EQ(endedConnections.size(), 2u);
    EXPECT_TRUE(manager->pointerUDPReceivers().empty());
    EXPECT_EQ(pending, 1);
    EXPECT_TRUE(manager->activeConnections().empty());
    EXPECT_EQ(state(), ConnectionState::disconnected);
    EXPECT_TRUE(manager->secureControlServer().hasListener());

    // A phone can come back without a new start, because disconnectAll() left the server running.
    auto again = connectPhone(phoneID);
    EXPECT_EQ(state(), ConnectionState::connected);
    manager->stop(true);
    EXPECT_TRUE(again->cancelled());
    EXPECT_FALSE(manager->secureControlServer().hasListener());
    EXPECT_EQ(state(), ConnectionState::disconnected);
    EXPECT_EQ(peerName(), std::nullopt);
}

TEST_F(CommunicationManagerTests, PairingEndpointsOnlyFromAReadySocketAndLoggedOnChange) {
    auto sink = std::make_shared<base::MemoryLogSink>();
    const auto previous = base::logSink();
    // The log sink is global, so the earlier one is put back before the first ASSERT, which could
    // leave the test early.
    base::setLogSink(sink);
    interfaces.entries = {platform::FakeNetworkInterfaces::usable("en0", "192.168.1.20"),
                          platform::FakeNetworkInterfaces::usable("en1", "10.0.0.5")};
    interfaces.types = {{"en0", platform::InterfaceFunctionalType::wifi},
                        {"en1", platform::InterfaceFunctionalType::wired}};
    pathMonitor->deliver({{{"en1", platform::NetworkInterfaceType::wiredEthernet},
                           {"en0", platform::NetworkInterfaceType::wifi}}});

    manager->secureControlServer().start();
    EXPECT_TRUE(manager->currentPairingEndpoints().empty());  // starting
    transport.latest()->reportWaiting({platform::TransportError::Domain::posix, 50, "down"});
    v.poll();
    EXPECT_TRUE(manager->currentPairingEndpoints().empty());  // waiting
    // Asking while there is nothing to offer writes no diagnostics either.
    EXPECT_TRUE(sink->records().empty());

    transport.latest()->reportReady(50505);
    v.poll();
    const std::vector<PairingEndpoint> expected{{"10.0.0.5", 50505}, {"192.168.1.20", 50505}};
    EXPECT_EQ(manager->currentPairingEndpoints(), expected);
    EXPECT_EQ(manager->currentPairingEndpoints(), expected);
    // The text kept to detect a change: the interface order, then the candidates in order. The
    // second ask yields the same text, so it is not logged again.
    EXPECT_EQ(manager->lastPairingEndpointDiagnostics(), "en1,en0|10.0.0.5:50505,192.168.1.20:50505");
    base::setLogSink(previous);

    // The listener's own line comes first; the endpoint diagnostics only once for both asks.
    std::vector<base::LogRecord> records;
    for (const auto& record : sink->records()) {
        if (!record.message.starts_with("listening for phones")) records.push_back(record);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "PairingNetwork");
    EXPECT_EQ(records[0].level, base::LogLevel::info);
    // Only secrets are kept out of the log: the addresses the phone is offered are not.
    EXPECT_EQ(
        records[0].message,
        "preferredInterfaces=en1,en0 candidateCount=2 orderedCandidates=10.0.0.5:50505,192.168.1.20:50505");
}

TEST_F(CommunicationManagerTests, ALoopbackListenerOffersItsOwnAddressNotTheNetworks) {
    interfaces.entries = {platform::FakeNetworkInterfaces::usable("en0", "192.168.1.20")};
    interfaces.types = {{"en0", platform::InterfaceFunctionalType::wifi}};
    auto sink = std::make_shared<base::MemoryLogSink>();
    const auto previous = base::logSink();
    base::setLogSink(sink);
    // The replacement listens on loopback alone. Assigning it destroys the fixture's first
    // manager, and pathMonitor already points at the new one's monitor.
    manager = makeManager({"127.0.0.1"});
    manager->secureControlServer().start();
    EXPECT_TRUE(manager->currentPairingEndpoints().empty()) << "nothing listens yet";
    transport.latest()->reportReady(50505);
    v.poll();
    base::setLogSink(previous);
    ASSERT_FALSE(sink->records().empty());
    EXPECT_EQ(sink->records()[0].message,
              "listening for phones on port 50505 at 127.0.0.1; loopback only: yes");

    const auto endpoints = manager->currentPairingEndpoints();
    EXPECT_EQ(endpoints, (std::vector<PairingEndpoint>{{"127.0.0.1", 50505}}));
    // The code's own rules take the loopback address, so a phone on this computer can scan it.
    for (const auto& endpoint : endpoints) EXPECT_TRUE(isAcceptablePairingEndpoint(endpoint));
}

TEST_F(CommunicationManagerTests, AccessibilityIsAskedForOnceAfterTheFirstAuthentication) {
    permissions.setAccessibilityTrusted(false);
    authenticated(first, phoneID, "Alice");
    // Remembered at authentication, before the prompt has been shown.
    EXPECT_TRUE(defaults->boolean(CommunicationManager::accessibilityCheckedDefaultsKey));
    v.advance(0.4);
    EXPECT_EQ(trustPrompts, 0);
    // 0.4 + 0.1 = 0.5 seconds: the prompt comes after that delay, not with the authentication.
    v.advance(0.1);
    EXPECT_EQ(trustPrompts, 1);

    authenticated(second, managerOtherPhoneID, "Bob");
    // Trust is still missing, so it is the remembered check that keeps a second prompt away.
    v.advance(1);
    EXPECT_EQ(trustPrompts, 1);
}

TEST_F(CommunicationManagerTests, TrustedProcessIsNeverPromptedButTheCheckIsRemembered) {
    authenticated(first, phoneID, "Alice");
    // Twice the 0.5 second delay, so a prompt that had been scheduled would have appeared.
    v.advance(1);
    EXPECT_EQ(trustPrompts, 0);
    EXPECT_TRUE(defaults->boolean(CommunicationManager::accessibilityCheckedDefaultsKey));
}

TEST_F(CommunicationManagerTests, PairingServiceHooksAndReadinessPassThrough) {
    std::vector<SecureControlServiceStatus> statuses;
    std::vector<std::string> provisioned;
    // Used through the interface, to show that hooks set there are the ones the facade calls.
    PairingServiceControlling& service = *manager;
    service.onPairingServiceStatusChange = [&](const SecureControlServiceStatus& status) {
        statuses.push_back(status);
    };
    service.onPairingProvisioned = [&](const std::string& deviceID) { provisioned.push_back(deviceID); };

    // Two levels: the optional tells whether the wait ended, the expected inside it how it ended.
    std::optional<std::expected<void, PairingServiceReadinessError>> stopped;
    auto waiter =
        base::spawn(v.loop, [&]() -> base::Awaitable<void> { stopped = co_await service.waitUntilReady(); });
    v.poll();
    ASSERT_TRUE(stopped.has_value());
    // A wait on a server that was never started ends with an error instead of hanging until
    // someone starts it.
    EXPECT_EQ(*stopped, std::unexpected(PairingServiceReadinessError::serviceStopped));

    startServer(40404);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().socket, SecureControlSocketState::ready(40404));
    EXPECT_EQ(service.serviceStatus(), manager->secureControlServer().serviceStatus());

    manager->secureControlServer().onPairingProvisioned(phoneID);
    EXPECT_EQ(provisioned, std::vector<std::string>{phoneID});
}

// Commands and motion go from the server straight to the consumers connected to it; the facade
// adds no road of its own, and drops nothing but what arrives while none is connected.
TEST_F(CommunicationManagerTests, APhonesCommandsAndMotionReachOnlyTheConnectedConsumers) {
    startServer();
    auto phone = connectPhone();
    const auto context = contextOf(phone);
    std::vector<std::string> seen;
    inbound.onCommand = [&](const CommandMessage& command, const InboundCommandContext& from) {
        EXPECT_EQ(from.connectionID, context.connectionID);
        seen.push_back(command.action);
    };
    inbound.onMotionPacket = [&](std::span<const std::uint8_t> packet, const InboundCommandContext& from) {
        EXPECT_EQ(from.connectionID, context.connectionID);
        seen.push_back("motion " + std::to_string(packet.size()));
    };
    const auto phoneSends = [&] {
        // Each round sends the same id, m-1. The ping that found no receiver in the first round
        // does not make the one in the second count as a repeat.
        const CommandMessage ping{"ping",       std::nullopt, v.time->wall(), "sig",
                                  std::nullopt, phoneID,      "2.0",          "m-1"};
        phone->deliverBinary(*SecureControlEnvelope::encode(SecureControlEnvelope::Kind::command,
                                                            base::toBytes(ping.toJson().dump())));
        v.poll();
        // Sent without an envelope: 4 letters and 3 numbers, so the receiver sees a packet of 7
        // bytes, letters included.
        phone->deliverBinary(base::Bytes{'R', 'P', 'T', 'R', 1, 2, 3});
        v.poll();
    };
    auto& server = manager->secureControlServer();

    phoneSends();  // nothing connected yet
    server.commandReceiver = &inbound;
    server.motionReceiver = &inbound;
    phoneSends();
    // The server holds plain pointers; null again means nobody is connected, and the third round
    // is dropped without closing the phone.
    server.commandReceiver = nullptr;
    server.motionReceiver = nullptr;
    phoneSends();

    EXPECT_EQ(seen, (std::vector<std::string>{"ping", "motion 7"}));
    EXPECT_FALSE(phone->cancelled());
}

TEST_F(CommunicationManagerTests, ReleasedFacadeCancelsItsPendingTeardown) {
    startServer();
    auto phone = connectPhone();
    manager->prepareForSystemSleep();
    // Destroyed before the loop ran the queued teardown. The advance then gives a leftover step
    // the chance to run; no notice may appear.
    manager.reset();
    v.advance(1);
    EXPECT_TRUE(results(*phone).empty());
}

}  // namespace
}  // namespace orvanta
