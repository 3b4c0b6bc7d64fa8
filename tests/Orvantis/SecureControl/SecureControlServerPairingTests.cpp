// Pairing end to end: the real listener on loopback, the real trust store and session coordinator,
// and the independent Node phone that scans the QR payload, bootstraps, reconnects with its new
// credential, commits it and is then served as a paired phone.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "Base/Bytes.hpp"
#include "Orvantis/Commands/InboundCommandPipeline.hpp"
#include "Orvantis/Fakes/RecordingCommandController.hpp"
#include "Orvantis/Fakes/RecordingNowPlayingCache.hpp"
#include "Orvantis/Fakes/RecordingPointerController.hpp"
#include "Orvantis/Fakes/RecordingQRCodeRenderer.hpp"
#include "Orvantis/Fakes/RecordingVoiceInput.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/SecureControl/CommandChannel.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/NodePeer.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "tests/Orvantis/SecureControl/LoopbackPairingService.hpp"
#include "tests/Orvantis/SecureControl/ServerCommandChannel.hpp"

namespace orvanta {
namespace {

// The phone identity runPhone uses unless a test overrides it, and the one the trust store is
// checked for afterwards. The second identity is for tests that need a different phone on the same
// session or credential.
const std::string pairingPhoneID = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";
const std::string otherPhoneID = "cccccccc-2222-4333-8444-dddddddddddd";

using testsupport::LoopbackPairingService;
using testsupport::TrustStoreLookup;

using Steps = nlohmann::json;

// Runs the whole Mac side in the test process on one main loop and the phone as a separate Node
// script. SetUp builds the parts in dependency order and waits for a port and a QR payload. A test
// then describes the phone as a JSON list of steps, runPhone keeps the loop turning while the
// script works through them, and the test checks both the events the script reported and the trust
// store in pairing. Nothing on the server advances unless the loop is polled.
class SecureControlServerPairingTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp before anything is built, so server and the other pointers
        // are still null when TearDown runs. That is why TearDown tests server before using it.
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        // Both trust schema values have to be in the defaults before the manager is constructed on
        // them two lines further down.
        defaults->set("Orvanta.PairingData.TrustSchemaVersion", 2);
        defaults->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
        pairing = std::make_unique<PairingManager>(
            defaults, store, LegacyTransportIdentity(keychain, folder.path()), clock, environment);
        // The server works on the same manager, defaults and clock as the rest of the fixture, so
        // a credential issued through the coordinator is the one the listener sees. The manager is
        // bound by dereferencing pairing and must therefore exist already.
        server = std::make_unique<SecureControlServer>(SecureControlServer::Collaborators{
            .credentials = *pairing,
            .transport = transport,
            .bonjour = bonjour,
            .defaults = defaults,
            .environment = environment,
            .timeSource = clock,
        });
        // Links the trust store to the listener: a change in the set of control credentials is
        // passed to the server, whose pending rebuild awaitListeningAgain and the abort test wait
        // for.
        pairing->onControlCredentialSetChanged = [this] { server->noteCredentialSetChanged(); };
        service = std::make_unique<LoopbackPairingService>(*server);
        // The service's handler is looked up at each call, not captured now. The coordinator does
        // not exist yet, so a handler set on the service later is still reached, and an empty one
        // is skipped.
        server->onServiceStatusChange = [this](const SecureControlServiceStatus& status) {
            if (service->onPairingServiceStatusChange) service->onPairingServiceStatusChange(status);
        };
        // The device ID is recorded before it is forwarded, so provisioned counts every report
        // even when nobody is listening on the service.
        server->onPairingProvisioned = [this](const std::string& deviceID) {
            provisioned.push_back(deviceID);
            if (service->onPairingProvisioned) service->onPairingProvisioned(deviceID);
        };
        auto renderer = std::make_unique<::fakes::RecordingQRCodeRenderer>();
        // With this flag set before the renderer is handed over, no test has to complete a
        // rendering by hand.
        renderer->finishesAtOnce = true;
        // The raw pointer is taken before ownership moves into the coordinator. It is used to read
        // the QR payloads and must not be followed once TearDown has reset the coordinator.
        qrCodes = renderer.get();
        coordinator = std::make_unique<PairingBootstrapSessionCoordinator>(*pairing, *service, clock,
                                                                           std::move(renderer));

        lookup = std::make_unique<TrustStoreLookup>(*pairing);
        channel = std::make_unique<testsupport::ServerCommandChannel>(*server);
        // The pipeline is created last because it is handed the lookup and the channel by
        // dereferencing them. Voice, pointer and command controllers are recorders, so a command
        // from the phone has no effect on the machine running the test.
        pipeline = InboundCommandPipeline::create(
            *pairing,
            {*lookup, *channel, voice, pointer, commands, commands.mediaSessions(), permissionHelper,
             nowPlaying, [] { return true; }},
            clock);
        // The server gets a plain pointer, so the fixture's own shared pointer has to keep the
        // pipeline alive while the server runs. The receiver and the ready callback are both set
        // before start so that nothing arriving early is missed.
        server->commandReceiver = pipeline.get();
        server->onListenerReady = [this](std::uint16_t ready) { port = ready; };
        server->start();
        coordinator->startSession();
        // Two independent things must have happened: the listener reported its port, and the
        // session rendered a code. The wait gives up quietly when time runs out, so the assertions
        // below tell which of the two is missing.
        turnUntil([this] { return port != 0 && !qrCodes->requests.empty(); });
        ASSERT_NE(port, 0) << "the listener never became ready";
        ASSERT_FALSE(qrCodes->requests.empty()) << "no QR payload was rendered";
    }

    // The server's event log is printed only for a failed test, and before stop, so it shows the
    // state the test ended in.
    void TearDown() override {
        if (HasFailure() && server) {
            for (const auto& event : server->eventRecorder().events())
                std::cerr << event.toJson().dump() << "\n";
        }
        // The coordinator works through the service, which refers to the server, so it goes first.
        // The last poll lets handlers queued by stop run while the fixture's members still exist.
        coordinator.reset();
        if (server) server->stop();
        loop.poll();
    }

    // A committed key rebuilds the listener.
    void awaitListeningAgain() {
        // Both conditions are needed. The socket can still report ready for the listener that is
        // about to be replaced, so ready alone could let a phone connect to the old one. A timeout
        // is not reported here; it shows up as a failure in the phone run that follows.
        turnUntil([this] {
            return !server->isRebuildPending() &&
                   server->serviceStatus().socket.kind == SecureControlSocketState::Kind::ready;
        });
    }

    // Checks the condition first, so a state already reached costs no loop turn. After three
    // seconds it returns without failing the test, which means callers must assert whatever they
    // depend on.
    template <typename Condition>
    void turnUntil(Condition condition) {
        if (!condition())
            testsupport::turnLoopUntil(loop, condition, std::chrono::seconds(3),
                                       std::chrono::milliseconds(2));
    }

    // Runs one phone process to its end and returns the events it reported. Every call starts a
    // fresh process, so a credential from an earlier run is known to the next one only if it is
    // passed in overrides.
    testsupport::NodePeerRun runPhone(Steps steps, nlohmann::json overrides = nlohmann::json::object()) {
        nlohmann::json arguments = {{"port", port},
                                    {"qrPayload", qrCodes->requests.back().payload},
                                    {"deviceID", pairingPhoneID},
                                    {"deviceName", "Phone"},
                                    {"steps", std::move(steps)}};
        // Overrides replace whole top-level keys. With an override of deviceID set to
        // otherPhoneID, for example, the same QR payload and steps are played by another phone.
        arguments.update(overrides);
        // The server lives in this process, so the loop has to be polled while the script runs;
        // otherwise the phone would wait for answers that are never produced.
        auto run = testsupport::runNodePeer("pairing-phone.mjs", arguments, [this] { loop.poll(); });
        // The server may notice a closed connection later than the phone does. Waiting for the
        // client list to empty keeps one run's connections out of the next run and out of the
        // checks on the trust store.
        turnUntil([this] { return server->clients().empty(); });
        return run;
    }

    // Picks the events of one connection out of a run. Connections are numbered from 1 in the
    // order the phone opens them, so after the usual bootstrap the credential connection is number
    // 2.
    static std::vector<nlohmann::json> ofConnection(const testsupport::NodePeerRun& run,
                                                    std::string_view name, int connection) {
        std::vector<nlohmann::json> events;
        for (const auto& event : run.all(name)) {
            if (event.at("connection") == connection) events.push_back(event);
        }
        return events;
    }

    // Lists the outcome of each transaction in the order the answers came. An empty optional means
    // the answer carried no error code, so a whole exchange can be compared with one expected
    // list.
    static std::vector<std::optional<std::string>> transactionCodes(const testsupport::NodePeerRun& run) {
        std::vector<std::optional<std::string>> codes;
        for (const auto& event : run.all("transactionResult")) {
            codes.push_back(event.at("errorCode").is_null()
                                ? std::nullopt
                                : std::optional(event.at("errorCode").get<std::string>()));
        }
        return codes;
    }

    // Bootstrap, then the new credential's own connection with its hello and both transactions.
    static Steps stepsThroughCommit() {
        Steps steps = bootstrapSteps();
        // Each step is an object with a single key. The inner pair starting with a string is what
        // makes the JSON library build an object here instead of an array.
        for (Steps step : {Steps{{"connect", "credential"}}, Steps{{"hello", {{"nonce", "pairing-hello"}}}},
                           Steps{{"transaction", {{"action", "prepare"}}}},
                           Steps{{"transaction", {{"action", "finalize"}}}}})
            steps.push_back(step);
        return steps;
    }

    // Closing is part of the bootstrap: the issued credential is used on a connection of its own,
    // which the caller adds as a further connect step.
    static Steps bootstrapSteps() {
        return Steps::array({{{"connect", "bootstrap"}},
                             {{"challenge", Steps::object()}},
                             {{"bootstrap", Steps::object()}},
                             {{"close", true}}});
    }

    // Members are destroyed in reverse order of declaration. The loop comes first because the
    // clock is built on it, and it outlives everything that may still hold a reference to either.
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    platform::LinuxSecureTransport transport{boost::asio::ip::make_address("127.0.0.1")};
    platform::InMemoryBonjourPublisher bonjour;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    testsupport::TemporaryDirectory folder;
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<DeviceControlCredentialStore> store =
        std::make_shared<DeviceControlCredentialStore>(keychain, environment);
    // These are pointers because they are built in SetUp, after the check for Node and after the
    // defaults are seeded. Their order follows their dependencies, so the server is destroyed
    // before the manager it refers to.
    std::unique_ptr<PairingManager> pairing;
    std::unique_ptr<SecureControlServer> server;
    std::unique_ptr<LoopbackPairingService> service;
    std::unique_ptr<PairingBootstrapSessionCoordinator> coordinator;
    std::unique_ptr<TrustStoreLookup> lookup;
    std::unique_ptr<testsupport::ServerCommandChannel> channel;
    fakes::RecordingVoiceInput voice;
    orvanta::fakes::RecordingPointerController pointer;
    orvanta::fakes::RecordingCommandController commands;
    orvanta::fakes::RecordingNowPlayingCache nowPlaying;
    platform::SimulatedPermissions permissions;
    PermissionHelper permissionHelper{permissions};
    std::shared_ptr<InboundCommandPipeline> pipeline;
    ::fakes::RecordingQRCodeRenderer* qrCodes = nullptr;
    // One entry for each provisioning report, duplicates included, so a test can check that a
    // pairing was announced exactly once.
    std::vector<std::string> provisioned;
    // Zero means that no listener has become ready yet. The ready callback overwrites it each time
    // it fires, so later phone runs use the latest port.
    std::uint16_t port = 0;
};

// The full path without interruption. The closing ping goes out on the connection that has just
// finalized, so it also shows that a phone is served as paired without having to reconnect.
TEST_F(SecureControlServerPairingTests, APhoneScansTheCodePairsAndHasItsSignedPingAnswered) {
    Steps steps = bootstrapSteps();
    for (Steps step :
         {Steps{{"connect", "credential"}}, Steps{{"hello", {{"nonce", "pairing-hello"}}}},
          Steps{{"transaction", {{"action", "prepare"}}}}, Steps{{"transaction", {{"action", "finalize"}}}},
          Steps{{"command", {{"action", "ping"}}}}})
        steps.push_back(step);
    const auto run = runPhone(steps);
    // The complete event list is attached to the assertions, because a failed expectation alone
    // does not show at which step the phone stopped.
    const auto dump = nlohmann::json(run.events).dump();

    const auto challenge = run.first("challengeResponse");
    ASSERT_TRUE(challenge) << dump;
    EXPECT_EQ(challenge->at("kind"), "bootstrapChallengeResponse");
    EXPECT_EQ(challenge->at("signatureValid"), true);
    EXPECT_EQ(challenge->at("clientNonceEchoed"), true);
    EXPECT_EQ(challenge->at("macDeviceID"), pairing->deviceUUID());

    const auto bootstrap = run.first("bootstrapResponse");
    ASSERT_TRUE(bootstrap) << dump;
    EXPECT_EQ(bootstrap->at("ok"), true) << dump;
    EXPECT_EQ(bootstrap->at("signatureValid"), true);
    EXPECT_EQ(bootstrap->at("controlPSK").get<std::string>().size(), 44u);
    EXPECT_EQ(bootstrap->at("pointerProtocolVersion"), 3);
    // The hello deadline of the bootstrap connection is not lifted by the exchange itself.
    EXPECT_LT(bootstrap->at("millisecondsSinceOpen").get<double>(), 5000);

    // Connection 1 was the bootstrap, so a hello found on connection 2 proves that the phone came
    // in with its new credential.
    const auto hello = ofConnection(run, "helloResponse", 2);
    ASSERT_EQ(hello.size(), 1u) << dump;
    EXPECT_EQ(hello[0].at("ok"), true);
    EXPECT_EQ(hello[0].at("signatureValid"), true);
    const auto transactions = run.all("transactionResult");
    ASSERT_EQ(transactions.size(), 2u) << dump;
    for (const auto& transaction : transactions) {
        EXPECT_EQ(transaction.at("kind"), "pairingTransactionResult");
        EXPECT_EQ(transaction.at("ok"), true) << dump;
        EXPECT_EQ(transaction.at("signatureValid"), true);
    }
    const auto result = run.first("result");
    ASSERT_TRUE(result) << dump;
    EXPECT_EQ(result->at("result").at("action"), "ping");
    EXPECT_EQ(result->at("result").at("ok"), true) << dump;

    // Comparing the whole vector checks the number of reports as well as the ID: prepare and
    // finalize together announce the phone once.
    EXPECT_EQ(provisioned, std::vector<std::string>{pairingPhoneID});
    ASSERT_TRUE(pairing->pairedDeviceForID(pairingPhoneID));
    EXPECT_EQ(pairing->pairedDeviceForID(pairingPhoneID)->deviceName, "Phone");
    // The credential stored for the phone must be the very one handed out in the bootstrap answer,
    // and the pending list must be empty, since finalizing turns the candidate into the phone's
    // credential.
    EXPECT_EQ(pairing->deviceControlCredentialIDs().at(pairingPhoneID), bootstrap->at("credentialID"));
    EXPECT_TRUE(pairing->pendingDeviceControlCredentials().empty());
    EXPECT_EQ(coordinator->state->kind, PairingBootstrapSessionState::Kind::completed);
}

// Four phones play the same bootstrap one after another. The first claims the session, the second
// repeats its transaction and gets the same answer, and a different transaction or a different
// phone is refused.
TEST_F(SecureControlServerPairingTests, OneTransactionOfOnePhoneClaimsTheSession) {
    const std::string transactionID = "12345678-1234-4234-8234-123456789abc";
    const auto first = runPhone(bootstrapSteps(), {{"transactionID", transactionID}});
    const auto again = runPhone(bootstrapSteps(), {{"transactionID", transactionID}});
    const auto otherTransaction =
        runPhone(bootstrapSteps(), {{"transactionID", "87654321-1234-4234-8234-123456789abc"}});
    const auto otherPhone = runPhone(bootstrapSteps(), {{"deviceID", otherPhoneID}});

    const auto issued = first.first("bootstrapResponse");
    ASSERT_TRUE(issued && issued->at("ok") == true) << nlohmann::json(first.events).dump();
    const auto repeated = again.first("bootstrapResponse");
    ASSERT_TRUE(repeated) << nlohmann::json(again.events).dump();
    EXPECT_EQ(repeated->at("ok"), true);
    // Both the ID and the key must match. A phone that lost the first answer can then ask again
    // without the two sides ending up with different keys.
    EXPECT_EQ(repeated->at("credentialID"), issued->at("credentialID"));
    EXPECT_EQ(repeated->at("controlPSK"), issued->at("controlPSK"));
    // A refused phone still gets a signed answer, so it can tell a used-up session from a broken
    // connection, and the answer carries no credential.
    for (const auto* refused : {&otherTransaction, &otherPhone}) {
        const auto response = refused->first("bootstrapResponse");
        ASSERT_TRUE(response) << nlohmann::json(refused->events).dump();
        EXPECT_EQ(response->at("ok"), false);
        EXPECT_EQ(response->at("errorCode"), "SESSION_CONSUMED");
        EXPECT_EQ(response->at("signatureValid"), true);
        EXPECT_TRUE(response->at("credentialID").is_null());
    }
    // Neither the repeated request nor the two refusals may leave a second candidate behind.
    EXPECT_EQ(pairing->pendingDeviceControlCredentials().size(), 1u);
}

// Separates two kinds of refusal. Before a challenge has been answered the server just closes the
// connection; once one has been answered, a bad bootstrap gets a signed error code first and is
// closed afterwards.
TEST_F(SecureControlServerPairingTests, RefusedChallengesCloseAndRefusedBootstrapsAnswerWithACode) {
    const auto badNonce =
        runPhone({{{"connect", "bootstrap"}}, {{"challenge", {{"clientNonce", "not-a-uuid"}}}}});
    const auto otherSession =
        runPhone({{{"connect", "bootstrap"}},
                  {{"challenge", {{"sessionID", "11111111-1111-4111-8111-111111111111"}}}}});
    // The bootstrap is sent without asking for a challenge first, so even a well-formed request
    // gets no answer.
    const auto noChallenge = runPhone({{{"connect", "bootstrap"}}, {{"bootstrap", Steps::object()}}});
    for (const auto* closed : {&badNonce, &otherSession, &noChallenge}) {
        EXPECT_FALSE(closed->first("challengeResponse")) << nlohmann::json(closed->events).dump();
        EXPECT_FALSE(closed->first("bootstrapResponse"));
        EXPECT_TRUE(closed->first("close"));
    }

    // A name of nothing but spaces, a name one character over the limit, and a nonce that is not
    // the one from the challenge. All three are answered with the same code, so the answer does
    // not say which field was wrong.
    const std::vector<Steps> refused = {
        {{"deviceName", "   "}},
        {{"deviceName", std::string(256, 'n')}},
        {{"nonce", "UPPER-CASE-IS-ANOTHER-NONCE"}},
    };
    for (const auto& bootstrap : refused) {
        const auto run = runPhone({{{"connect", "bootstrap"}},
                                   {{"challenge", Steps::object()}},
                                   {{"bootstrap", bootstrap}},
                                   {{"awaitClose", true}}});
        const auto response = run.first("bootstrapResponse");
        ASSERT_TRUE(response) << nlohmann::json(run.events).dump();
        EXPECT_EQ(response->at("errorCode"), "BOOTSTRAP_AUTH_FAILED") << bootstrap.dump();
        EXPECT_EQ(response->at("signatureValid"), true);
        // After the answer the connection only drains; the server ends it.
        EXPECT_TRUE(run.first("close"));
    }
    // A refused bootstrap reserves nothing, which also leaves the way open for the bootstrap below
    // to be granted.
    EXPECT_TRUE(pairing->pendingDeviceControlCredentials().empty());

    // The other side of the length limit: 255 characters are accepted where 256 were refused
    // above.
    const auto longest = runPhone({{{"connect", "bootstrap"}},
                                   {{"challenge", Steps::object()}},
                                   {{"bootstrap", {{"deviceName", std::string(255, 'n')}}}}});
    ASSERT_TRUE(longest.first("bootstrapResponse")) << nlohmann::json(longest.events).dump();
    EXPECT_EQ(longest.first("bootstrapResponse")->at("ok"), true);
}

// Sends eleven transactions over one credential connection and compares the codes in order. None
// of the refusals may end the connection or disturb the prepared state, or the later steps would
// fail.
TEST_F(SecureControlServerPairingTests, TransactionsAreJudgedByStateTransactionAndNonce) {
    const std::string prepared = "12345678-1234-4234-8234-123456789abc";
    const std::string other = "87654321-1234-4234-8234-123456789abc";
    Steps steps = bootstrapSteps();
    // The order matters. Finalize comes first, while nothing is prepared; then a valid prepare,
    // its exact replay, and a prepare and a finalize for another transaction. A nonce of 129
    // characters, a transaction ID in braces and a foreign device ID follow. Only then does the
    // real finalize come, sent once, repeated unchanged, and repeated without the fixed nonce.
    for (Steps step : {
             Steps{{"connect", "credential"}},
             Steps{{"hello", {{"nonce", "h1"}}}},
             Steps{{"transaction", {{"action", "finalize"}, {"transactionID", prepared}}}},
             Steps{{"transaction",
                    {{"action", "prepare"}, {"transactionID", prepared}, {"nonce", "n-prepare"}}}},
             Steps{{"transaction",
                    {{"action", "prepare"}, {"transactionID", prepared}, {"nonce", "n-prepare"}}}},
             Steps{{"transaction", {{"action", "prepare"}, {"transactionID", other}}}},
             Steps{{"transaction", {{"action", "finalize"}, {"transactionID", other}}}},
             Steps{{"transaction",
                    {{"action", "prepare"}, {"transactionID", prepared}, {"nonce", std::string(129, 'x')}}}},
             Steps{{"transaction", {{"action", "prepare"}, {"transactionID", "{" + prepared + "}"}}}},
             Steps{{"transaction",
                    {{"action", "prepare"}, {"transactionID", prepared}, {"deviceID", otherPhoneID}}}},
             Steps{{"transaction",
                    {{"action", "finalize"}, {"transactionID", prepared}, {"nonce", "n-final"}}}},
             Steps{{"transaction",
                    {{"action", "finalize"}, {"transactionID", prepared}, {"nonce", "n-final"}}}},
             Steps{{"transaction", {{"action", "finalize"}, {"transactionID", prepared}}}},
             Steps{{"command", {{"action", "ping"}}}},
         })
        steps.push_back(step);
    // The bootstrap has to run under the same transaction ID that the steps prepare and finalize,
    // so it is set for the whole run.
    const auto run = runPhone(steps, {{"transactionID", prepared}});
    const auto dump = nlohmann::json(run.events).dump();

    using Code = std::optional<std::string>;
    // One entry for each transaction step; the hello and the ping add none. A replayed prepare is
    // an error, while a repeated finalize succeeds, so a phone that missed the final answer can
    // safely ask again.
    const std::vector<Code> expected = {
        "PAIRING_TRANSACTION_NOT_PREPARED",
        std::nullopt,
        "PAIRING_TRANSACTION_REPLAYED",
        "PAIRING_TRANSACTION_CONFLICT",
        "PAIRING_TRANSACTION_CONFLICT",
        "PAIRING_TRANSACTION_INVALID",
        "PAIRING_TRANSACTION_INVALID",
        "PAIRING_TRANSACTION_WRONG_DEVICE",
        std::nullopt,
        std::nullopt,  // the very same finalize again is answered as done
        std::nullopt,  // and so is a fresh one
    };
    EXPECT_EQ(transactionCodes(run), expected) << dump;
    for (const auto& event : run.all("transactionResult"))
        EXPECT_EQ(event.at("signatureValid"), true) << dump;
    // The ping comes after all the refusals and repeats, so its success shows that the connection
    // survived them and now counts as paired.
    ASSERT_TRUE(run.first("result")) << dump;
    EXPECT_EQ(run.first("result")->at("result").at("ok"), true) << dump;
    EXPECT_TRUE(pairing->pairedDeviceForID(pairingPhoneID));
}

// Aborts after a successful prepare, the last point at which the candidate can still be dropped
// without a pairing existing, and then tries the dropped key again.
TEST_F(SecureControlServerPairingTests, AnAbortDiscardsTheCandidateAndEndsTheConnection) {
    Steps steps = bootstrapSteps();
    for (Steps step : {Steps{{"connect", "credential"}}, Steps{{"hello", {{"nonce", "h1"}}}},
                       Steps{{"transaction", {{"action", "prepare"}}}},
                       Steps{{"transaction", {{"action", "abort"}}}}, Steps{{"awaitClose", true}}})
        steps.push_back(step);
    const auto run = runPhone(steps);
    const auto dump = nlohmann::json(run.events).dump();

    // Two empty codes: the prepare and the abort were both accepted.
    EXPECT_EQ(transactionCodes(run), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}))
        << dump;
    EXPECT_EQ(ofConnection(run, "close", 2).size(), 1u) << dump;
    EXPECT_TRUE(pairing->pendingDeviceControlCredentials().empty());
    EXPECT_FALSE(pairing->pairedDeviceForID(pairingPhoneID));
    // The discarded key opens nothing any more.
    const auto credential = run.first("credential");
    ASSERT_TRUE(credential);
    // Until the pending rebuild is done, the listener could still be working with the discarded
    // key, and the retry would prove nothing.
    turnUntil([this] { return !server->isRebuildPending(); });
    // This run has no bootstrap step, so the credential ID and key from the first run are passed
    // in as overrides.
    const auto retry = runPhone(
        {{{"connect", "credential"}}, {{"hello", {{"nonce", "h2"}}}}},
        {{"credentialID", credential->at("credentialID")}, {"credentialKeyHex", credential->at("keyHex")}});
    // Either outcome is fine: no hello answer at all, or one that is not ok. What must not happen
    // is an accepted hello.
    EXPECT_FALSE(retry.first("helloResponse") && retry.first("helloResponse")->at("ok") == true)
        << nlohmann::json(retry.events).dump();
}

// The hello succeeds on a pending credential, then a prepare names that same credential with its
// letters in upper case. The server closes without answering instead of treating the two spellings
// as equal.
TEST_F(SecureControlServerPairingTests, APendingRouteMustNameItsCredentialExactly) {
    Steps steps = bootstrapSteps();
    steps.push_back({{"connect", "credential"}});
    steps.push_back({{"hello", {{"nonce", "h1"}}}});
    // The same transaction again is handed the same credential.
    const nlohmann::json sameTransaction = {{"transactionID", "12345678-1234-4234-8234-123456789abc"}};
    // The steps must contain the credential ID before the phone starts. A first run obtains it,
    // and the second run, under the same transaction, is given the same credential, so the altered
    // ID really is that of its own connection.
    const auto bootstrap = runPhone(bootstrapSteps(), sameTransaction);
    ASSERT_TRUE(bootstrap.first("bootstrapResponse")) << nlohmann::json(bootstrap.events).dump();
    std::string upper = bootstrap.first("bootstrapResponse")->at("credentialID");
    // The parameter is unsigned because toupper is undefined for negative character values.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    steps.push_back({{"transaction", {{"action", "prepare"}, {"credentialID", upper}}}});
    steps.push_back({{"awaitClose", true}});

    const auto run = runPhone(steps, sameTransaction);
    EXPECT_TRUE(run.first("helloResponse")) << nlohmann::json(run.events).dump();
    EXPECT_FALSE(run.first("transactionResult")) << nlohmann::json(run.events).dump();
    EXPECT_EQ(ofConnection(run, "close", 2).size(), 1u);
    // The phase has not moved on, so the misnamed prepare changed nothing in the store.
    EXPECT_EQ(pairing->pendingDeviceControlCredentials().at(pairingPhoneID).phase,
              PendingControlCredentialPhase::provisioned);
}

// A stranger on this machine opens idle TCP connections as fast as this build accepts them;
// meanwhile the phone pairs, and then connects thirty times with its new key. Handshakes in
// progress have a pool of their own, so the stranger only ever pushes out his own connections.
// (The rate stays below what a sanitizer build accepts on a busy machine: beyond that the
// kernel's accept queue overflows and drops connections before the server ever sees them.)
TEST_F(SecureControlServerPairingTests, AFloodOfIdleConnectionsLocksNoPhoneOut) {
    constexpr int reconnects = 30;
    // Static, so that the lambda can use it without capturing it.
    static constexpr int floodPerSecond = 500;
    // Runs the phone inside the flood script, which gets the phone's script name and arguments and
    // reports both sets of events in one run. The phone's limit of 60 seconds lies within the
    // flood's 90, so a stuck phone gives up while the flood script can still report it.
    auto underFlood = [this](Steps steps, nlohmann::json credential) {
        nlohmann::json phone = {{"qrPayload", qrCodes->requests.back().payload},
                                {"deviceID", pairingPhoneID},
                                {"deviceName", "Phone"},
                                {"timeoutMs", 60000},
                                {"steps", std::move(steps)}};
        phone.update(credential);
        auto run =
            testsupport::runNodePeer("idle-flood.mjs",
                                     {{"port", port},
                                      {"ratePerSecond", floodPerSecond},
                                      {"maximumConnections", 200000},
                                      {"timeoutMs", 90000},
                                      {"phone", {{"script", "pairing-phone.mjs"}, {"arguments", phone}}}},
                                     [this] { loop.poll(); });
        turnUntil([this] { return server->clients().empty(); });
        if (auto flood = run.first("flood")) std::cout << "flood: " << flood->dump() << "\n";
        return run;
    };

    const Steps pairingSteps = stepsThroughCommit();
    const auto pairingRun = underFlood(pairingSteps, nlohmann::json::object());
    const auto dump = nlohmann::json(pairingRun.events).dump();
    const auto transactions = pairingRun.all("transactionResult");
    // Prepare and finalize both have to be answered under the flood; the entry at index 1 is the
    // finalize that commits the key.
    ASSERT_EQ(transactions.size(), 2u) << dump;
    EXPECT_EQ(transactions[1].at("ok"), true) << dump;
    ASSERT_TRUE(pairing->pairedDeviceForID(pairingPhoneID));
    const auto credential = pairingRun.first("credential");
    ASSERT_TRUE(credential) << dump;

    // The committed key rebuilds the listener; the phone comes back once it listens again.
    awaitListeningAgain();
    // Every round opens a new connection with a nonce of its own, from flood-0 to flood-29, so
    // each one needs a fresh handshake slot while the flood is running.
    Steps connectSteps = Steps::array();
    for (int i = 0; i < reconnects; ++i) {
        connectSteps.push_back({{"connect", "credential"}});
        connectSteps.push_back({{"hello", {{"nonce", "flood-" + std::to_string(i)}}}});
    }
    const auto connectRun = underFlood(connectSteps, {{"credentialID", credential->at("credentialID")},
                                                      {"credentialKeyHex", credential->at("keyHex")}});
    int accepted = 0;
    for (const auto& hello : connectRun.all("helloResponse")) {
        if (hello.at("ok") == true) ++accepted;
    }
    std::cout << "phone connects answered under the flood: " << accepted << " of " << reconnects << "\n";
    // One lost connect is tolerated: at least 29 of the 30 must be accepted.
    EXPECT_GE(accepted, reconnects - 1) << nlohmann::json(connectRun.events).dump();
    // The flood reached the server and was pushed out by it.
    ASSERT_TRUE(connectRun.first("flood"));
    // Without connections closed by the server there would have been no pressure on it, and the
    // result above would say nothing.
    EXPECT_GT(connectRun.first("flood")->at("closedByServer").get<int>(), 0);
}

// Thirty-two other addresses each hold their share of the handshake pool with connections that
// sent a whole ClientHello and then stall in the middle of TLS, reopening each one the moment the
// server drops it: together they would fill the pool twice over. The paired phone connects, says
// hello and pings thirty times meanwhile; the pool makes room for it at the cost of the addresses
// holding the most.
TEST_F(SecureControlServerPairingTests, HalfOpenHandshakesFromManyAddressesLockNoPhoneOut) {
    constexpr int reconnects = 30;
    constexpr int addresses = 32;
    // Taken from the listener's default parameters, so the size of the flood follows the
    // configured share instead of a copied number.
    const auto share = static_cast<int>(platform::ListenerParameters{}.maximumPendingHandshakesPerSource);
    const Steps pairingSteps = stepsThroughCommit();
    // Pairing is done before the flood starts. This test is about a phone that is already paired,
    // and it needs that phone's credential for the reconnects.
    const auto pairingRun = runPhone(pairingSteps);
    const auto credential = pairingRun.first("credential");
    ASSERT_TRUE(pairing->pairedDeviceForID(pairingPhoneID)) << nlohmann::json(pairingRun.events).dump();
    ASSERT_TRUE(credential);
    awaitListeningAgain();

    Steps connectSteps = Steps::array();
    for (int i = 0; i < reconnects; ++i) {
        connectSteps.push_back({{"connect", "credential"}});
        connectSteps.push_back({{"hello", {{"nonce", "half-open-" + std::to_string(i)}}}});
        connectSteps.push_back({{"command", {{"action", "ping"}}}});
    }
    nlohmann::json phone = {{"qrPayload", qrCodes->requests.back().payload},
                            {"deviceID", pairingPhoneID},
                            {"deviceName", "Phone"},
                            {"timeoutMs", 60000},
                            {"credentialID", credential->at("credentialID")},
                            {"credentialKeyHex", credential->at("keyHex")},
                            {"steps", connectSteps}};
    auto sources = nlohmann::json::array();
    for (int i = 0; i < addresses; ++i) sources.push_back("127.0.0." + std::to_string(2 + i));
    const int pool = SecureControlServerConfiguration{}.maximumPendingHandshakes;
    // The script keeps 32 times the share open in parallel, spread over the addresses. The phone
    // is held back until the server has closed as many connections as the pool holds, so it meets
    // a pool that is already full.
    const auto run =
        testsupport::runNodePeer("idle-flood.mjs",
                                 {{"port", port},
                                  {"parallel", addresses * share},
                                  {"localAddresses", sources},
                                  {"wholeHello", true},
                                  {"maximumConnections", 1000000},
                                  {"phoneAfterClosedByServer", pool},
                                  {"timeoutMs", 120000},
                                  {"phone", {{"script", "pairing-phone.mjs"}, {"arguments", phone}}}},
                                 [this] { loop.poll(); });
    turnUntil([this] { return server->clients().empty(); });
    int answered = 0;
    for (const auto& result : run.all("result")) {
        // A result without an ok field counts as not answered. The ping needs the connect and the
        // hello before it to have worked, so one count covers all three steps of a round.
        if (result.at("result").value("ok", false)) ++answered;
    }
    std::cout << "phone pings answered under the half-open flood: " << answered << " of " << reconnects
              << "\n";
    EXPECT_GE(answered, reconnects - 1) << nlohmann::json(run.events).dump();
    const auto flood = run.first("flood");
    ASSERT_TRUE(flood) << nlohmann::json(run.events).dump();
    // The flood filled the pool and kept coming back to it.
    EXPECT_GT(flood->at("closedByServer").get<int>(), pool) << flood->dump();
}

}  // namespace
}  // namespace orvanta
