/*
 * Takes simulated phone connections through their whole life on the server: handshake, hello,
 * commands and motion, waiting, draining and close. The server is never started here; tests hand
 * it connections directly and then report states or deliver messages by hand. Each step is
 * followed by a poll of the virtual loop, because the server does its work there, and deadlines
 * pass only when a test advances the clock. Results are read from the connection itself, from the
 * server's client table and event recorder, or from callbacks that the fixture stores.
 */
#include <gtest/gtest.h>

#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionRequest.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/SimulatedSecureTransport.hpp"
#include "Platform/Simulated/SimulatedTransportConnection.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/VirtualLoop.hpp"
#include "tests/Orvantis/SecureControl/FakeControlCredentials.hpp"
#include "tests/Orvantis/SecureControl/HelloFixture.hpp"
#include "tests/Orvantis/SecureControl/InboundCallbacks.hpp"

namespace orvanta {
namespace {

using namespace testsupport;
using Connection = platform::SimulatedTransportConnection;
using RouteKind = ConnectionRouteState::Kind;

// The server runs with its default limits, and the capacity tests rely on these allowing eight
// clients. A connection usually goes through accept(), ready() and sayHello(), in that order;
// readyPhone() does all three. Tests that need tighter limits build a second server.
class SecureControlServerConnectionTests : public ::testing::Test {
protected:
    SecureControlServerConnectionTests() {
        credentials.committed[phoneID] = committedKey;
        server.onDisconnected = [this](const std::optional<std::string>& device, const base::Uuid& id) {
            disconnected.emplace_back(device, id);
        };
        server.commandReceiver = &inbound;
        server.motionReceiver = &inbound;
        inbound.onCommand = [this](const CommandMessage& command, const InboundCommandContext& context) {
            commands.emplace_back(command, context);
        };
    }

    // A second server with small limits, so a test can fill them.
    std::unique_ptr<SecureControlServer> serverWithLimits(int clients, int handshakes) {
        // Shares the credentials, transport and clock of the fixture's server but has no receivers
        // or callbacks set. It refers to fixture members, so it must be destroyed before the
        // fixture.
        return std::make_unique<SecureControlServer>(SecureControlServer::Collaborators{
            .credentials = credentials,
            .transport = transport,
            .bonjour = bonjour,
            .defaults = platform::UserDefaults::memory(),
            .environment = environment,
            .timeSource = v.clock,
            .configuration = {.maximumConcurrentClients = clients, .maximumPendingHandshakes = handshakes}});
    }
    // The connection stays in the handshake stage until ready() is called on it, and until then
    // takes no client slot.
    std::shared_ptr<Connection> accept() {
        auto connection = std::make_shared<Connection>();
        server.acceptConnection(connection);
        return connection;
    }
    // The table is keyed by record identifier, so the search goes by connection. Once the server
    // has dropped the connection the result is null; a test that needs the record after a close
    // must fetch it before.
    std::shared_ptr<SecureControlClientRecord> recordOf(const std::shared_ptr<Connection>& connection) const {
        for (const auto& [id, client] : server.clients()) {
            if (client->connection == connection) return client;
        }
        return nullptr;
    }
    std::vector<ConnectionReliabilityEvent> events(ConnectionReliabilityEventKind kind) const {
        std::vector<ConnectionReliabilityEvent> found;
        for (const auto& event : server.eventRecorder().events()) {
            if (event.kind == kind) found.push_back(event);
        }
        return found;
    }
    void ready(const std::shared_ptr<Connection>& connection) {
        connection->reportReady();
        v.poll();
    }
    // Signs with the committed key unless another is given; the pending-credential tests pass
    // theirs. A hello with a command proof makes the server mark later commands as needing bound
    // signatures.
    void sayHello(const std::shared_ptr<Connection>& connection, const std::string& nonce,
                  bool withCommandProof = false, const base::Bytes* key = nullptr) {
        auto payload = helloPayload(
            signedHello(key ? *key : committedKey, credentials.macDeviceID, nonce, withCommandProof));
        deliverEnvelope(connection, SecureControlEnvelope::Kind::hello, payload);
    }
    void deliverEnvelope(const std::shared_ptr<Connection>& connection, SecureControlEnvelope::Kind kind,
                         const base::Bytes& payload) {
        connection->deliverBinary(*SecureControlEnvelope::encode(kind, payload));
        v.poll();
        v.poll();
    }
    // A command of `phoneID` stamped `timestamp` in the phone's clock.
    void sendCommand(const std::shared_ptr<Connection>& connection, const std::string& action,
                     double timestamp, std::optional<std::string> messageId = "m-1",
                     std::optional<std::string> deviceId = phoneID) {
        // Passing nullopt for the message or device identifier leaves that field out, which the
        // tests of malformed commands make use of.
        CommandMessage command{action,       std::nullopt, timestamp, "sig",
                               std::nullopt, deviceId,     "2.0",     messageId};
        deliverEnvelope(connection, SecureControlEnvelope::Kind::command,
                        base::toBytes(command.toJson().dump()));
    }
    // A connection whose hello was accepted; the hello fixture stamps it at `helloSeconds`.
    std::shared_ptr<Connection> readyPhone(const std::string& nonce, bool withCommandProof = false) {
        // The result may already be cancelled if the table was full, since nothing here checks
        // that the hello was accepted.
        auto connection = accept();
        ready(connection);
        sayHello(connection, nonce, withCommandProof);
        return connection;
    }
    // The server judges a phone's commands by this stamp plus the time that has passed since the
    // hello, so tests state their timestamps relative to it.
    static constexpr double helloSeconds = 1'700'000'000;

    // Declared before the server so that the clock and loop outlive it.
    VirtualLoop v;
    FakeControlCredentials credentials;
    base::Bytes committedKey = keyOf(0x11);
    platform::SimulatedSecureTransport transport;
    platform::InMemoryBonjourPublisher bonjour;
    platform::FixedEnvironment environment;
    InboundCallbacks inbound;
    SecureControlServer server{{.credentials = credentials,
                                .transport = transport,
                                .bonjour = bonjour,
                                .defaults = platform::UserDefaults::memory(),
                                .environment = environment,
                                .timeSource = v.clock}};
    std::vector<std::pair<std::optional<std::string>, base::Uuid>> disconnected;
    std::vector<std::pair<CommandMessage, InboundCommandContext>> commands;
};

TEST_F(SecureControlServerConnectionTests, FullTableOfReadyClientsRefusesTheNewcomerOnceItsHandshakeEnds) {
    std::vector<std::shared_ptr<Connection>> connections;
    for (int i = 0; i < 8; ++i) connections.push_back(readyPhone("n" + std::to_string(i)));
    ASSERT_EQ(server.clients().size(), 8u);
    auto late = accept();
    EXPECT_EQ(late->startCount(), 1);  // a handshake in progress takes no client slot
    EXPECT_FALSE(late->cancelled());
    ready(late);
    EXPECT_TRUE(late->cancelled());
    // A refused connection is not read from, so a hello it might send is never looked at.
    EXPECT_FALSE(late->hasPendingReceive());
    auto rejected = events(ConnectionReliabilityEventKind::connectionRejectedCapacity);
    ASSERT_EQ(rejected.size(), 1u);
    // Both counts are eight: no client was idle, so there was nobody to evict and the newcomer had
    // to go.
    EXPECT_EQ(rejected[0].detail, "rejected active=8 ready=8");
    for (const auto& connection : connections) EXPECT_FALSE(connection->cancelled());
    EXPECT_EQ(server.clients().size(), 8u);
}

TEST_F(SecureControlServerConnectionTests, FullTableEvictsTheOldestIdleConnection) {
    std::vector<std::shared_ptr<Connection>> connections;
    // The pauses give each connection its own age. They are made ready only after the loop,
    // because the first would otherwise sit silent for eight seconds and run into the five-second
    // hello deadline.
    for (int i = 0; i < 8; ++i) {
        connections.push_back(accept());
        v.advance(1);
    }
    for (const auto& connection : connections) ready(connection);
    sayHello(connections[1], "ready one");
    recordOf(connections[0])->acceptedHelloInFlight = true;  // pairing in progress: protected
    // Taken now because the record can no longer be found through the table once its connection
    // has been evicted.
    auto victim = recordOf(connections[2]);

    auto late = accept();
    EXPECT_FALSE(connections[2]->cancelled());  // nobody gives way to a mere TCP connection
    ready(late);
    // Connection 0 is the oldest but is protected by its flag, and connection 1 by its hello, so
    // connection 2 is the oldest one left.
    EXPECT_TRUE(connections[2]->cancelled());
    EXPECT_FALSE(connections[0]->cancelled());
    EXPECT_FALSE(late->cancelled());
    auto evicted = events(ConnectionReliabilityEventKind::connectionRejectedCapacity);
    ASSERT_EQ(evicted.size(), 1u);
    // The counts describe the table before the eviction. The protected connection 0 is among the
    // seven that are not ready: being protected does not make it ready.
    EXPECT_EQ(evicted[0].detail, "evicted-nonready active=8 ready=1 nonready=7");
    EXPECT_EQ(evicted[0].connectionID, victim->id.upperText());
    EXPECT_EQ(server.clients().size(), 8u);
}

TEST_F(SecureControlServerConnectionTests, AFloodOfHandshakesOnlyPushesOutOlderHandshakes) {
    // Two client slots and three handshake places. The two pools are counted apart, which is what
    // keeps the phone below out of reach of the flood.
    auto smallServer = serverWithLimits(2, 3);
    auto& small = *smallServer;
    auto open = [&] {
        auto connection = std::make_shared<Connection>();
        small.acceptConnection(connection);
        // One millisecond between arrivals gives every connection a distinct age, so the choice of
        // the oldest is never a tie.
        v.advance(0.001);
        return connection;
    };
    // One phone is through its handshake but has not said hello yet: exactly what the flood hit.
    auto phone = open();
    phone->reportReady();
    v.poll();
    std::vector<std::shared_ptr<Connection>> flood;
    for (int i = 0; i < 50; ++i) flood.push_back(open());

    EXPECT_FALSE(phone->cancelled());
    // Of 50 handshakes three fit, so those with index 0 to 46 are pushed out and 47, 48 and 49
    // stay.
    for (std::size_t i = 0; i < flood.size(); ++i)
        EXPECT_EQ(flood[i]->cancelled(), i < flood.size() - 3) << i;
    // The phone and the three surviving handshakes: the table lists handshakes too, although they
    // use no client slot.
    EXPECT_EQ(small.clients().size(), 4u);
    std::size_t evictedHandshakes = 0;
    for (const auto& event : small.eventRecorder().events()) {
        if (event.kind == ConnectionReliabilityEventKind::connectionRejectedCapacity) {
            EXPECT_EQ(event.detail, "evicted-handshake pending=3");
            ++evictedHandshakes;
        }
    }
    // The first three handshakes found a free place; each of the 47 after them cost one older
    // handshake its own.
    EXPECT_EQ(evictedHandshakes, 47u);

    // A handshake that completes still competes for the client slots by the usual rule: the idle
    // phone is older, so the newcomer takes the second slot and a third proven one evicts the phone.
    flood[47]->reportReady();
    v.poll();
    EXPECT_FALSE(phone->cancelled());
    // The two slots are now held by the phone and connection 47, neither of which has said hello.
    // The phone arrived first, so it is the one to go.
    flood[48]->reportReady();
    v.poll();
    EXPECT_TRUE(phone->cancelled());
    EXPECT_FALSE(flood[47]->cancelled());
    EXPECT_FALSE(flood[48]->cancelled());
}

// A phone mid-handshake has always spoken; a flood of silent connections pushes out its own kind
// first, and only when every handshake in the pool is under way does the oldest give way.
TEST_F(SecureControlServerConnectionTests, SilentHandshakesGiveWayBeforeOnesUnderWay) {
    auto smallServer = serverWithLimits(2, 3);
    auto& small = *smallServer;
    auto open = [&](bool speaks) {
        auto connection = std::make_shared<Connection>();
        small.acceptConnection(connection);
        // Any reported state short of ready will do here: it tells the server that the other side
        // has answered, while a connection without one counts as silent.
        if (speaks) connection->reportState({platform::ConnectionState::Kind::preparing, std::nullopt});
        v.advance(0.001);
        return connection;
    };
    auto phone = open(true);
    std::vector<std::shared_ptr<Connection>> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(open(false));
    EXPECT_FALSE(phone->cancelled());
    // The phone holds one of the three places and is not touched, which leaves two for silent
    // connections: 18 and 19 survive out of 20.
    for (std::size_t i = 0; i < silent.size(); ++i)
        EXPECT_EQ(silent[i]->cancelled(), i < silent.size() - 2) << i;

    // Two more that speak leave only handshakes under way; the next newcomer pushes out the oldest.
    auto second = open(true);
    auto third = open(true);
    EXPECT_TRUE(silent[18]->cancelled());
    EXPECT_TRUE(silent[19]->cancelled());
    EXPECT_FALSE(phone->cancelled());
    // This newcomer is silent itself, yet it is not weighed against the pool it enters. Everyone
    // in the pool has spoken, so age decides and the phone is the oldest.
    auto fourth = open(false);
    EXPECT_TRUE(phone->cancelled());
    EXPECT_FALSE(second->cancelled());
    EXPECT_FALSE(third->cancelled());
    EXPECT_FALSE(fourth->cancelled());
}

TEST_F(SecureControlServerConnectionTests, HelloDeadlineClosesSilentConnectionsOnly) {
    auto silent = accept();
    auto talker = accept();
    ready(silent);
    ready(talker);
    sayHello(talker, "in time");
    // 4.9 and then 5.1 seconds after the connection became ready, on either side of the
    // five-second deadline.
    v.advance(4.9);
    EXPECT_FALSE(silent->cancelled());
    v.advance(0.2);
    EXPECT_TRUE(silent->cancelled());
    EXPECT_FALSE(talker->cancelled());
    auto closed = events(ConnectionReliabilityEventKind::connectionClosed);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].detail, "secure-control");
}

// A phone sends its next message the moment it reads our answer, which can be before our send of
// that answer has reported back. Delivers `message` then if a read is pending, else once the
// pending sends completed, as a socket keeps the phone's bytes until a read asks for them.
bool deliverAroundSendCompletion(platform::SimulatedTransportConnection& connection, VirtualLoop& v,
                                 const std::vector<std::uint8_t>& message) {
    // False means that no read was pending and the message was not taken. It is then offered once
    // more after the sends have completed, and a second refusal becomes the result, which the
    // callers treat as a failure.
    bool read = connection.deliverBinary(message);
    v.poll();
    v.poll();
    connection.completeSends();
    v.poll();
    v.poll();
    if (!read) read = connection.deliverBinary(message);
    v.poll();
    v.poll();
    return read;
}

std::vector<std::uint8_t> eagerPing() {
    // Stamped with the hello's own time. No virtual time passes before it is sent, so its age is
    // zero and the command window plays no part.
    const CommandMessage ping{"ping",       std::nullopt, 1'700'000'000, "sig",
                              std::nullopt, phoneID,      "2.0",         "m-eager"};
    return *SecureControlEnvelope::encode(SecureControlEnvelope::Kind::command,
                                          base::toBytes(ping.toJson().dump()));
}

// The command the phone sends on seeing the hello's answer meets the route that answer set up.
TEST_F(SecureControlServerConnectionTests, ACommandSentOnSeeingTheHelloAnswerMeetsTheReadyRoute) {
    auto connection = accept();
    ready(connection);
    // From here on a send stays open until the test completes it, so the answer to the hello is
    // out but not yet confirmed.
    connection->completesSendsAtOnce = false;
    sayHello(connection, "eager phone");
    EXPECT_TRUE(deliverAroundSendCompletion(*connection, v, eagerPing()));
    EXPECT_FALSE(connection->cancelled());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first.messageId, "m-eager");
    // The server has gone back to reading after the command, so the connection is still usable.
    EXPECT_TRUE(connection->hasPendingReceive());
}

// A finalized credential promotes the route; the phone is announced once that answer is out, and
// the command it sends on seeing the answer comes after the announcement.
TEST_F(SecureControlServerConnectionTests, ACommandSentOnSeeingAFinalizedCredentialFollowsTheAnnouncement) {
    const auto pendingKey = keyOf(0x33);
    const std::string credentialID = "99999999-8888-4777-8666-555555555555";
    credentials.pending[phoneID] = {credentialID, pendingKey};
    // The fake credentials will report this outcome for the transaction below; finalized is what
    // makes the server promote the route.
    credentials.transactionOutcome = {.ok = true, .errorCode = std::nullopt, .finalized = true};
    std::vector<std::string> seen;
    // Both callbacks write to the same list, since separate lists could not show which of the two
    // came first.
    server.onAuthenticated = [&](const InboundCommandContext&, const std::string&) {
        seen.push_back("announced");
    };
    inbound.onCommand = [&](const CommandMessage& command, const InboundCommandContext&) {
        seen.push_back(command.messageId.value_or("?"));
    };
    auto connection = accept();
    ready(connection);
    sayHello(connection, "pending eager", false, &pendingKey);
    // A hello verified by the pending key does not announce the phone; that has to wait until the
    // credential is finalized.
    ASSERT_TRUE(seen.empty());
    // Switched only after the hello, so that its answer completes normally and the transaction's
    // answer is the only send held open.
    connection->completesSendsAtOnce = false;
    PairingCredentialTransactionRequest request;
    request.action = PairingCredentialTransactionAction::finalize;
    request.transactionID = "11111111-2222-4333-8444-555555555555";
    request.deviceID = phoneID;
    request.credentialID = credentialID;
    request.nonce = "finalize eager";
    request.timestampMilliseconds = 1'700'000'000'000;
    // The signature is made with the pending key, not the committed one, and after the fields it
    // covers have been set.
    request.signature = base::hmacSHA256Base64(request.canonicalSigningString(), pendingKey);
    deliverEnvelope(connection, SecureControlEnvelope::Kind::pairingTransaction,
                    base::toBytes(request.toJson().dump()));
    EXPECT_TRUE(deliverAroundSendCompletion(*connection, v, eagerPing()));
    EXPECT_FALSE(connection->cancelled());
    EXPECT_EQ(seen, (std::vector<std::string>{"announced", "m-eager"}));
}

TEST_F(SecureControlServerConnectionTests, WaitingGetsOneRestartThenCloses) {
    auto connection = accept();
    ready(connection);
    sayHello(connection, "before waiting");
    const auto client = recordOf(connection);
    ASSERT_EQ(client->state.kind, RouteKind::ready);

    connection->reportWaiting();
    v.poll();
    v.advance(1.0);
    // Two seconds after the first report but one second after this one, there is still no restart.
    // A further 0.6 seconds makes 1.6 since the repeated report, which is past the grace.
    connection->reportWaiting();  // a repeated report starts the grace anew
    v.poll();
    v.advance(1.0);
    EXPECT_EQ(connection->restartCount(), 0);
    v.advance(0.6);
    EXPECT_EQ(connection->restartCount(), 1);
    // The restart drops the phone's identity and tells the facade.
    EXPECT_EQ(client->deviceID, std::nullopt);
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0].first, phoneID);

    // No ready came after the restart, so the single restart is used up and this grace ends in a
    // close.
    connection->reportWaiting();
    v.poll();
    v.advance(1.4);
    EXPECT_FALSE(connection->cancelled());
    v.advance(0.2);
    EXPECT_TRUE(connection->cancelled());
    EXPECT_EQ(disconnected.size(), 2u);
    // The close is reported as a second disconnect, but without a device, because the restart had
    // already cleared it.
    EXPECT_EQ(disconnected[1].first, std::nullopt);
}

TEST_F(SecureControlServerConnectionTests, ReadyBetweenWaitsStartsOver) {
    auto connection = accept();
    connection->reportWaiting();
    v.poll();
    v.advance(1.6);
    ASSERT_EQ(connection->restartCount(), 1);
    // Becoming ready gives the connection its restart back, so the next wait leads to restart
    // number two and not to a close.
    ready(connection);
    connection->reportWaiting();
    v.poll();
    v.advance(1.6);
    EXPECT_EQ(connection->restartCount(), 2);
    EXPECT_FALSE(connection->cancelled());
}

TEST_F(SecureControlServerConnectionTests, DrainingConnectionIgnoresMessagesAndCannotBeEvicted) {
    auto connection = accept();
    ready(connection);
    auto client = recordOf(connection);
    bool timedOut = false;
    // Starts the drain directly on the record, without going through pairing. The drain only keeps
    // the time; closing the connection is left to the callback given here.
    ASSERT_TRUE(client->bootstrapTerminalDrain->begin([&] {
        timedOut = true;
        server.closeClient(client);
    }));
    // These bytes would close an ordinary connection. A drain drops them and goes on reading, so
    // the read must still be pending.
    connection->deliverBinary(base::toBytes("not even an envelope"));
    v.poll();
    EXPECT_FALSE(connection->cancelled());
    EXPECT_TRUE(connection->hasPendingReceive());
    connection->reportWaiting();  // no grace while draining
    v.poll();
    // With every other slot held by a ready phone, only the drain could give way, and it may not.
    for (int i = 0; i < 7; ++i) readyPhone("drain neighbour " + std::to_string(i));
    auto late = accept();
    ready(late);
    EXPECT_TRUE(late->cancelled());
    EXPECT_FALSE(connection->cancelled());
    // Past the three-second drain but short of the five-second hello deadline, so the drain's own
    // timer must have closed it. The missing restart shows that the wait reported earlier never
    // started a grace.
    v.advance(3.1);
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(connection->cancelled());
    EXPECT_EQ(connection->restartCount(), 0);
}

TEST_F(SecureControlServerConnectionTests,
       ClosingTwiceReportsOnceAndHandsBackAnUndeliveredBootstrapResponse) {
    auto connection = accept();
    ready(connection);
    auto client = recordOf(connection);
    // Puts the record in the state it has while a bootstrap answer is being prepared: an attempt
    // that is not finished and a task to go with it. The task itself does nothing.
    client->bootstrapResponseAttempt =
        PairingBootstrapResponseAttempt{base::Uuid::random(), "s", "t", phoneID, "c"};
    client->bootstrapResponseTask = base::spawn(v.loop, []() -> base::Awaitable<void> { co_return; });
    server.closeClient(client);
    // The second call finds the connection already closed, so the event, the callback and the
    // returned attempt each occur once. The attempt is handed back as failed because its answer
    // was never sent.
    server.closeClient(client);
    EXPECT_EQ(events(ConnectionReliabilityEventKind::connectionClosed).size(), 1u);
    EXPECT_EQ(disconnected.size(), 1u);
    ASSERT_EQ(credentials.finishedAttempts.size(), 1u);
    EXPECT_FALSE(credentials.finishedAttempts[0].second);
}

TEST_F(SecureControlServerConnectionTests, CloseFlushesAQueuedResultBeforeCancelling) {
    auto connection = accept();
    ready(connection);
    sayHello(connection, "flush");
    connection->completesSendsAtOnce = false;
    auto client = recordOf(connection);
    // The loop is not polled after this call, so the result is still queued when the connection is
    // closed. The count taken next shows that closing writes it out, one message more, before it
    // cancels.
    server.sendEnvelope(SecureControlEnvelope::Kind::result, base::toBytes("{}"), client);
    const auto before = connection->sent().size();
    server.closeClient(client);
    EXPECT_EQ(connection->sent().size(), before + 1);
    EXPECT_TRUE(connection->cancelled());
}

TEST_F(SecureControlServerConnectionTests, CommandWindowUsesThePhoneClockAndLetsQuietPointerActionsUseOurs) {
    // The timestamp is what the phone puts on the command, elapsed is how long after the hello it
    // is sent, and inside is the verdict expected in the command's context.
    struct Case {
        const char* name;
        std::string action;
        double timestamp;
        bool boundSignatures;
        double elapsed;
        bool inside;
    };
    // Read once, before any case runs. The first case moves the clock on by ten seconds, so the
    // later stamps of wallNow - 1 are about eleven seconds old by our clock, still well inside its
    // window.
    const double wallNow = v.clock.wallTime();
    // The phone's present time is taken as the hello stamp plus the time elapsed: sent after 10
    // seconds and stamped 10 later, a command has age 0. Up to 120 seconds old and 60 seconds
    // ahead are inside, both limits included. Our own clock counts only for pointer moves on
    // connections without bound signatures.
    const std::vector<Case> cases = {
        {"age 0 after 10 s", "ping", helloSeconds + 10, false, 10, true},
        {"120 s old", "ping", helloSeconds - 120, false, 0, true},
        {"121 s old", "ping", helloSeconds - 121, false, 0, false},
        {"60 s ahead", "ping", helloSeconds + 60, false, 0, true},
        {"61 s ahead", "ping", helloSeconds + 61, false, 0, false},
        {"move late by the phone, fresh by us", "pointer_move", wallNow - 1, false, 0, true},
        {"same move with bound signatures", "pointer_move", wallNow - 1, true, 0, false},
        {"a ping fresh by us only", "ping", wallNow - 1, false, 0, false},
    };
    for (const auto& c : cases) {
        commands.clear();
        auto connection = readyPhone(std::string("window ") + c.name, c.boundSignatures);
        v.advance(c.elapsed);
        sendCommand(connection, c.action, c.timestamp);
        // A command outside the window still reaches the receiver; the server marks it and leaves
        // the decision to the receiver.
        ASSERT_EQ(commands.size(), 1u) << c.name;
        const auto& context = commands[0].second;
        EXPECT_EQ(context.isWithinCommandWindow, c.inside) << c.name;
        EXPECT_EQ(context.requiresBoundCommandSignature, c.boundSignatures) << c.name;
        EXPECT_EQ(context.deviceID, phoneID) << c.name;
        // The time of arrival at the socket is not passed on for commands; motion packets do carry
        // it.
        EXPECT_FALSE(context.socketReceivedAtMicros) << c.name;
        EXPECT_FALSE(connection->cancelled()) << c.name;
        server.closeClient(recordOf(connection));
    }
}

TEST_F(SecureControlServerConnectionTests, MalformedCommandsCloseTheConnection) {
    const std::string otherPhone = "22222222-3333-4444-8555-666666666666";
    const std::string upperPhone = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    // taken covers both outcomes: either the command is delivered and the connection stays, or
    // nothing is delivered and the connection is closed.
    struct Case {
        const char* name;
        std::optional<std::string> messageId;
        std::optional<std::string> deviceId;
        bool taken;
    };
    // The identifier may have 1 to 128 bytes. The device must be the phone that said hello,
    // whatever the letter case, so a different valid UUID is refused just like a missing one.
    const std::vector<Case> cases = {
        {"128-byte identifier", std::string(128, 'm'), phoneID, true},
        {"our identifier in upper case", "m", upperPhone, true},
        {"129-byte identifier", std::string(129, 'm'), phoneID, false},
        {"empty identifier", "", phoneID, false},
        {"no identifier", std::nullopt, phoneID, false},
        {"another phone", "m", otherPhone, false},
        {"no device", "m", std::nullopt, false},
        {"device not a UUID", "m", "phone", false},
    };
    for (const auto& c : cases) {
        commands.clear();
        auto connection = readyPhone(std::string("malformed ") + c.name);
        sendCommand(connection, "ping", helloSeconds, c.messageId, c.deviceId);
        EXPECT_EQ(commands.size(), c.taken ? 1u : 0u) << c.name;
        EXPECT_EQ(connection->cancelled(), !c.taken) << c.name;
        if (c.taken) server.closeClient(recordOf(connection));
    }
    auto connection = readyPhone("not a command at all");
    // Well-formed JSON in a valid envelope, but without the fields a command needs, so it fails to
    // decode and ends the connection in the same way.
    deliverEnvelope(connection, SecureControlEnvelope::Kind::command, base::toBytes(R"({"action":"ping"})"));
    EXPECT_TRUE(connection->cancelled());
}

TEST_F(SecureControlServerConnectionTests, APendingCredentialRouteMayNotSendCommands) {
    const auto pendingKey = keyOf(0x33);
    credentials.pending[phoneID] = {"cred-pending", pendingKey};
    auto connection = accept();
    ready(connection);
    sayHello(connection, "pending", false, &pendingKey);
    auto client = recordOf(connection);
    ASSERT_TRUE(client);
    // The hello was accepted and answered, yet the route stays in this state until the credential
    // is finalized, and commands are not allowed in it.
    EXPECT_EQ(client->state.kind, RouteKind::authenticating);
    EXPECT_TRUE(client->isPendingCredentialRoute);
    EXPECT_EQ(client->pendingCredentialID, "cred-pending");
    EXPECT_EQ(connection->sent().size(), 1u);
    // The hello deadline gave way to the longer pending-credential one.
    v.advance(19.9);
    EXPECT_FALSE(connection->cancelled());
    // No time passes between the two checks, so the command is what closes the connection, not the
    // pending-credential deadline.
    sendCommand(connection, "ping", helloSeconds);
    EXPECT_TRUE(connection->cancelled());
    EXPECT_TRUE(commands.empty());
}

TEST_F(SecureControlServerConnectionTests, MessagesAreCheckedBeforeTheyAreDecoded) {
    std::vector<InboundCommandContext> motions;
    inbound.onMotionPacket = [&](std::span<const std::uint8_t>, const InboundCommandContext& context) {
        motions.push_back(context);
    };
    // Seven bytes are far fewer than a real motion packet has, yet they reach the handler below:
    // the server passes motion on without decoding it.
    const base::Bytes packet{'R', 'P', 'T', 'R', 1, 2, 3};
    auto connection = accept();
    ready(connection);
    connection->deliverBinary({});  // an empty message is skipped
    v.poll();
    connection->deliverBinary(packet);  // not yet authenticated: dropped, connection kept
    v.poll();
    EXPECT_TRUE(motions.empty());
    // A read is pending again after the dropped packet, so the phone can still say hello on this
    // connection.
    EXPECT_TRUE(connection->hasPendingReceive());
    sayHello(connection, "motion");
    connection->deliverBinary(packet);
    v.poll();
    ASSERT_EQ(motions.size(), 1u);
    EXPECT_TRUE(motions[0].socketReceivedAtMicros);
    EXPECT_TRUE(motions[0].isWithinCommandWindow);

    auto tooLarge = readyPhone("too large");
    // One byte over the limit is enough; the size is checked before the content matters.
    tooLarge->deliverBinary(base::Bytes(SecureControlServer::maximumMessageSize + 1, 'R'));
    v.poll();
    EXPECT_TRUE(tooLarge->cancelled());
    auto text = readyPhone("text");
    // Delivered as text and not as binary, which closes the connection although the payload is
    // valid JSON.
    text->deliver({base::toBytes("{}"), false, true, std::nullopt});
    v.poll();
    EXPECT_TRUE(text->cancelled());
    EXPECT_FALSE(connection->cancelled());
}

TEST_F(SecureControlServerConnectionTests, ResultsFollowThePhoneToAnotherReadyConnection) {
    auto first = readyPhone("first");
    auto second = readyPhone("second");
    // Copied before the close, because the test goes on naming this connection after it has gone.
    const auto firstID = recordOf(first)->id;
    CommandResult result{"ping", true, std::nullopt, helloSeconds, "m-1", std::nullopt};
    EXPECT_TRUE(server.sendResult(result, firstID, phoneID));
    // Two messages: the answer to the hello and the result.
    EXPECT_EQ(first->sent().size(), 2u);

    server.closeClient(recordOf(first));
    // The named connection no longer exists, so the server looks for another ready one of the same
    // device. The upper-case identifier has to match the phone that said hello in lower case.
    EXPECT_TRUE(server.sendResult(result, firstID, "3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    ASSERT_EQ(second->sent().size(), 2u);
    auto envelope = SecureControlEnvelope::decode(second->sent().back());
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->kind, SecureControlEnvelope::Kind::result);
    EXPECT_EQ(base::toString(envelope->payload), *base::encodeJson(result.toJson()));

    // The second connection is still ready, so this refusal comes from the identifier alone, which
    // cannot match any device.
    EXPECT_FALSE(server.sendResult(result, firstID, "not-a-uuid"));
    server.closeClient(recordOf(second));
    EXPECT_FALSE(server.sendResult(result, firstID, phoneID));
}

TEST_F(SecureControlServerConnectionTests, DisconnectClosesThePhonesConnectionsInAnyLetterCase) {
    auto first = readyPhone("first of the phone");
    auto second = readyPhone("second of the phone");
    auto silent = accept();  // no hello yet: belongs to no phone
    const auto secondID = recordOf(second)->id;

    // Neither text is a valid identifier, so both are ignored and all three connections stay.
    server.disconnect({"not-a-uuid", "3F2504E0-4F89-41D3-9A0C-0305E82C3301-too-long"});
    EXPECT_EQ(server.clients().size(), 3u);

    // Closes the phone's connections except the one named second. The silent connection belongs to
    // no phone and is left alone, so two remain.
    server.closeClients(phoneID, secondID);
    EXPECT_EQ(server.clients().size(), 2u);
    EXPECT_TRUE(server.clients().contains(secondID));

    std::string upper = phoneID;
    // The character is taken as unsigned because std::toupper has undefined behaviour for negative
    // values other than EOF.
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    server.disconnect({upper});
    // The upper-case form still finds the phone's last connection; only the silent one is left.
    EXPECT_EQ(server.clients().size(), 1u);
    EXPECT_FALSE(server.clients().contains(secondID));
}

}  // namespace
}  // namespace orvanta
