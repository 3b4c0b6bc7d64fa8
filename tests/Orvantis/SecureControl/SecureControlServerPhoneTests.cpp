// The server on the real TLS-PSK WebSocket listener, on loopback, driven by the independent Node
// phone; commands go through the real trust store and the inbound command pipeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Base/Bytes.hpp"
#include "Orvantis/Commands/InboundCommandPipeline.hpp"
#include "Orvantis/Fakes/FakePairedDevices.hpp"
#include "Orvantis/Fakes/RecordingCommandController.hpp"
#include "Orvantis/Fakes/RecordingNowPlayingCache.hpp"
#include "Orvantis/Fakes/RecordingPointerController.hpp"
#include "Orvantis/Fakes/RecordingVoiceInput.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"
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
#include "tests/Orvantis/SecureControl/OnePairedPhone.hpp"
#include "tests/Orvantis/SecureControl/ServerCommandChannel.hpp"

namespace orvanta {
namespace {

// Kept in lower case on purpose: the upper-case target case below spells this same identifier in
// capitals and expects it to be accepted, so a change here needs the same change there.
const std::string serverMacID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
const std::string pairedPhoneID = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";
const std::string strangerID = "22222222-3333-4444-8555-666666666666";
const std::string serverCredentialID = "99999999-8888-4777-8666-555555555555";
// One key serves twice in these tests: runPhone passes it both as the connection's key and as the
// key the phone signs with.
const base::Bytes controlKey(32, 0xC0);

// Real time, except that system uptime and the monotonic clock can be moved forward, so nonce
// retention is tested without waiting two minutes.
class ShiftableClock final : public base::ControlTimeSource {
public:
    explicit ShiftableClock(base::MainLoop& loop) : system_(loop) {}
    // The shift is added on every read, so a test moves both of these clocks at once by assigning
    // one number.
    double monotonicTime() const override { return system_.monotonicTime() + shift; }
    double uptime() const override { return system_.uptime() + shift; }
    // Wall time stays real because the phone is a separate process that reads its own clock;
    // shifting it here would make the two sides disagree about timestamps.
    double wallTime() const override { return system_.wallTime(); }
    // Sleeping is not shifted either, so moving the clock does not cut short a sleep that is
    // already running.
    base::Awaitable<bool> sleep(double seconds) override { return system_.sleep(seconds); }
    base::MainLoop& loop() const override { return system_.loop(); }
    // Seconds added to the real reading. It is an offset from real time, not a step: setting 60
    // and later 121 leaves the clock 121 seconds ahead, not 181.
    double shift = 0;

private:
    base::SystemControlTimeSource system_;
};

std::string serverHex(const base::Bytes& bytes) {
    return base::hexEncode(bytes);
}

class SecureControlServerPhoneTests : public ::testing::Test {
protected:
    // Wires up the whole path a command takes and returns only once the listener has a port. A
    // skip leaves this method early, so server, channel and pipeline are then still null.
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        testsupport::storeOnePairedPhone(*defaults, *keychain, *store, serverMacID, pairedPhoneID,
                                         serverCredentialID, controlKey);
        pairing = std::make_unique<PairingManager>(
            defaults, store, LegacyTransportIdentity(keychain, folder.path()), clock, environment);
        // The pipeline is given this fake list as well as the real pairing manager, so the phone
        // is entered here in addition to the credential stored above.
        pairedDevices.paired.insert(pairedPhoneID);

        server = std::make_unique<SecureControlServer>(SecureControlServer::Collaborators{
            .credentials = *pairing,
            .transport = transport,
            .bonjour = bonjour,
            .defaults = defaults,
            .environment = environment,
            .timeSource = clock,
            .configuration = {.advertisesBonjour = false},
        });
        // This closes the circle: the server hands commands to the pipeline, and the pipeline is
        // given this channel, built on the same server, to answer through.
        channel = std::make_unique<testsupport::ServerCommandChannel>(*server);
        pipeline = InboundCommandPipeline::create(
            *pairing,
            {pairedDevices, *channel, voice, pointer, commands, commands.mediaSessions(), permissionHelper,
             nowPlaying, [] { return true; }},
            clock);
        // The server gets a plain pointer while the fixture owns the pipeline. Members are
        // destroyed in reverse order, so the pipeline goes before the server; TearDown stops the
        // server ahead of that.
        server->commandReceiver = pipeline.get();
        // Set before start so that the report cannot be missed. The phone learns the port from
        // here, as nothing is advertised over Bonjour.
        server->onListenerReady = [this](std::uint16_t ready) { port = ready; };
        server->start();
        // The listener's report arrives through the loop, so the loop has to be turned while
        // waiting. Port 0 stands for "not ready yet", and five seconds is the limit.
        testsupport::turnLoopUntil(
            loop, [&] { return port != 0; }, std::chrono::seconds(5), std::chrono::milliseconds(2));
        ASSERT_NE(port, 0) << "the listener never became ready";
    }

    void TearDown() override {
        // The server is null when SetUp skipped, and TearDown runs even then.
        if (server) server->stop();
        // Gives work that stopping left on the loop a chance to run while the fixture's members
        // still exist.
        loop.poll();
    }

    // Runs one phone process from start to finish and returns the events it reported. The steps
    // are carried out over a single connection, so a test that needs several connections calls
    // this several times; the server and what it remembers stay the same between calls.
    testsupport::NodePeerRun runPhone(nlohmann::json steps,
                                      nlohmann::json overrides = nlohmann::json::object()) {
        // These defaults describe a phone that should be accepted: the stored credential, the
        // paired device and the right Mac. A test overrides only the part it wants to be wrong.
        nlohmann::json arguments = {{"port", port},
                                    {"identity", "device:" + serverCredentialID},
                                    {"keyHex", serverHex(controlKey)},
                                    {"deviceID", pairedPhoneID},
                                    {"deviceName", "Phone"},
                                    {"macDeviceID", serverMacID},
                                    {"controlKeyHex", serverHex(controlKey)},
                                    {"steps", std::move(steps)}};
        // Replaces whole top-level entries. A case that writes {} for its overrides passes a null
        // value rather than an empty object, and update throws on that, hence the check.
        if (overrides.is_object()) arguments.update(overrides);
        // The server runs on this thread's loop, so it has to be polled while the phone process is
        // alive; otherwise the phone would wait for answers that nobody produces.
        auto run = testsupport::runNodePeer("secure-control-phone.mjs", arguments, [this] { loop.poll(); });
        // Let the server see the close before the test looks at its events.
        const auto closed = [&] { return server->clients().empty(); };
        // The wait is bounded: if a client is still listed after a second the run is returned
        // anyway, and the test's own expectations have to show it.
        if (!closed())
            testsupport::turnLoopUntil(loop, closed, std::chrono::seconds(1), std::chrono::milliseconds(2));
        return run;
    }

    // Returns the details of one kind of event in recorded order, with an empty entry where an
    // event had no detail. Events pile up over all the runs of a test, so callers compare counts
    // or look at the last entry.
    std::vector<std::optional<std::string>> eventDetails(ConnectionReliabilityEventKind kind) const {
        std::vector<std::optional<std::string>> details;
        for (const auto& event : server->eventRecorder().events()) {
            if (event.kind == kind) details.push_back(event.detail);
        }
        return details;
    }

    // Declared first, and so destroyed last, because the clock, the transport and what is built on
    // them refer to it.
    base::MainLoop loop;
    ShiftableClock clock{loop};
    // As in the application, a proven connection moves to the server's loop, where its messages
    // are handled as soon as they are read.
    platform::LinuxSecureTransport transport{boost::asio::ip::make_address("127.0.0.1"), &loop.context()};
    platform::InMemoryBonjourPublisher bonjour;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    testsupport::TemporaryDirectory folder;
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<DeviceControlCredentialStore> store =
        std::make_shared<DeviceControlCredentialStore>(keychain, environment);
    std::unique_ptr<PairingManager> pairing;
    orvanta::fakes::FakePairedDevices pairedDevices;
    fakes::RecordingVoiceInput voice;
    orvanta::fakes::RecordingPointerController pointer;
    orvanta::fakes::RecordingCommandController commands;
    orvanta::fakes::RecordingNowPlayingCache nowPlaying;
    platform::SimulatedPermissions permissions;
    PermissionHelper permissionHelper{permissions};
    std::unique_ptr<SecureControlServer> server;
    std::unique_ptr<testsupport::ServerCommandChannel> channel;
    std::shared_ptr<InboundCommandPipeline> pipeline;
    std::uint16_t port = 0;
};

// The plain good path: the hello is accepted, and a ping then travels through the pipeline and
// back as a result carrying the same message id. The single commandReceived event shows that the
// hello itself is not counted as a command.
TEST_F(SecureControlServerPhoneTests, AProvisionedPhoneSaysHelloAndHasASignedPingAnswered) {
    const auto run =
        runPhone({{{"hello", {{"nonce", "first"}}}},
                  {{"command", {{"action", "ping"}, {"messageId", "m-ping"}, {"awaitResult", true}}}}});

    const auto response = run.first("helloResponse");
    ASSERT_TRUE(response) << nlohmann::json(run.events).dump();
    EXPECT_EQ(response->at("kind"), "helloResponse");
    EXPECT_EQ(response->at("ok"), true);
    EXPECT_EQ(response->at("signatureValid"), true);
    EXPECT_EQ(response->at("nonceEchoed"), true);
    EXPECT_EQ(response->at("pointerProtocolVersion"), 3);
    const auto result = run.first("result");
    ASSERT_TRUE(result) << nlohmann::json(run.events).dump();
    EXPECT_EQ(result->at("kind"), "result");
    EXPECT_EQ(result->at("result").at("action"), "ping");
    EXPECT_EQ(result->at("result").at("ok"), true);
    EXPECT_EQ(result->at("result").at("messageId"), "m-ping");
    EXPECT_EQ(eventDetails(ConnectionReliabilityEventKind::commandReceived).size(), 1u);
}

// The cases run in order against one server that remembers nonces, so their order is part of the
// test. "replayed nonce" is refused only because "upper-case target" was accepted with the nonce
// "upper", and "rejected nonce again" shows that a hello refused for its proof does not use up its
// nonce.
TEST_F(SecureControlServerPhoneTests, HelloRefusalsCarryTheirCodesAndOnlyAVerifiedKeyGetsAnAnswer) {
    // 128 user-perceived characters of eight bytes each.
    std::string wideNonce;
    // The finished nonce is 1024 bytes long but counts as 128 characters, and it must be accepted
    // while 129 plain letters are refused. A limit counted in bytes would fail this case.
    for (int i = 0; i < 128; ++i) wideNonce += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    // Used only for signing. The connection's own key stays right, so the connection opens and it
    // is the hello that gets refused.
    const std::string otherKey = serverHex(base::Bytes(32, 0x5A));
    struct Case {
        const char* name;
        nlohmann::json hello;
        nlohmann::json overrides;
        std::optional<std::string> code;  // none: accepted
        // False for the two cases in which the hello is not proven to come from a paired device: a
        // device id that is not paired, and a signature made with another key. The phone then sees
        // a close without a response.
        bool answered;
    };
    const std::vector<Case> cases = {
        {"version 3", {{"nonce", "v3"}, {"protocolVersion", 3}}, {}, "CONTROL_VERSION_UNSUPPORTED", true},
        {"another Mac", {{"nonce", "t"}, {"target", strangerID}}, {}, "WRONG_TARGET", true},
        {"upper-case target",
         {{"nonce", "upper"}, {"target", "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D"}},
         {},
         std::nullopt,
         true},
        {"empty nonce", {{"nonce", ""}}, {}, "HELLO_REPLAYED", true},
        {"129 characters", {{"nonce", std::string(129, 'n')}}, {}, "HELLO_REPLAYED", true},
        {"128 wide characters", {{"nonce", wideNonce}}, {}, std::nullopt, true},
        {"replayed nonce", {{"nonce", "upper"}}, {}, "HELLO_REPLAYED", true},
        {"unpaired phone", {{"nonce", "stranger"}}, {{"deviceID", strangerID}}, "NOT_PAIRED", false},
        {"wrong key", {{"nonce", "forged"}, {"signKeyHex", otherKey}}, {}, "HELLO_SIGNATURE_INVALID", false},
        {"bad command proof",
         {{"nonce", "proof"}, {"commandProof", "bad"}},
         {},
         "HELLO_COMMAND_PROOF_INVALID",
         true},
        {"rejected nonce again", {{"nonce", "proof"}, {"commandProof", true}}, {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Closes from earlier cases are still in the recorder, so this case is measured as one
        // more than the count taken here.
        const auto before = eventDetails(ConnectionReliabilityEventKind::connectionClosed).size();
        // Only a refused phone waits for the server to close. An accepted one has no further steps
        // and ends the connection itself.
        const auto run =
            runPhone({{{"hello", c.hello}}, {{"awaitClose", !c.code ? false : true}}}, c.overrides);
        const auto response = run.first("helloResponse");
        EXPECT_EQ(response.has_value(), c.answered) << c.name << nlohmann::json(run.events).dump();
        if (response) {
            EXPECT_EQ(response->at("ok"), !c.code) << c.name;
            // Refusals that are answered must be signed as well, so that the phone can rely on the
            // error code.
            EXPECT_EQ(response->at("signatureValid"), true) << c.name;
            if (c.code) {
                EXPECT_EQ(response->at("errorCode"), *c.code) << c.name;
            }
        }
        EXPECT_TRUE(run.first("close")) << c.name;
        // The expected outcome picks which kind of event to read. A rejection carries its code as
        // detail and an acceptance carries none, so the one comparison with c.code below covers
        // both.
        const auto verdicts = eventDetails(c.code ? ConnectionReliabilityEventKind::helloRejected
                                                  : ConnectionReliabilityEventKind::helloAccepted);
        ASSERT_FALSE(verdicts.empty()) << c.name;
        EXPECT_EQ(verdicts.back(), c.code) << c.name;
        const auto closes = eventDetails(ConnectionReliabilityEventKind::connectionClosed);
        ASSERT_EQ(closes.size(), before + 1) << c.name;
        // A refusal closes from our side with the protocol's error; an accepted phone hangs up.
        EXPECT_EQ(closes.back(), c.code ? std::optional<std::string>("secure-control") : std::nullopt)
            << c.name;
    }
}

// Each run is a new process and a new connection, so the refusal can only come from what the
// server remembers between connections.
TEST_F(SecureControlServerPhoneTests, AnAcceptedNonceIsRefusedForTwoMinutesThenAcceptedAgain) {
    const auto hello = nlohmann::json{{{"hello", {{"nonce", "once"}}}}};
    ASSERT_EQ(runPhone(hello).first("helloResponse")->at("ok"), true);
    // Real seconds pass while each phone process starts, so the replay is checked well inside the
    // two minutes; the exact edges are covered on virtual time by the validator's own tests.
    clock.shift = 60;
    EXPECT_EQ(runPhone(hello).first("helloResponse")->at("errorCode"), "HELLO_REPLAYED");
    // Counted from the start, not from the replay. Had the refused replay at 60 renewed the nonce,
    // only about 61 seconds would have passed since then and this hello would still be refused.
    clock.shift = 121;
    EXPECT_EQ(runPhone(hello).first("helloResponse")->at("ok"), true);
}

// A positive age is a stamp in the past, a negative one a stamp in the future. The pairs 115 and
// 125, and -55 and -65, lie on either side of 120 seconds back and 60 seconds ahead, so the window
// is not symmetric.
TEST_F(SecureControlServerPhoneTests, CommandWindowIsJudgedInThePhoneClock) {
    struct Case {
        double ageSeconds;
        bool inside;
    };
    // Real time passes between the phone stamping a command and the server reading it (seconds on
    // a loaded machine), so the edges are approached from five seconds inside and outside; the
    // exact edges are checked on virtual time.
    const std::vector<Case> cases = {{0, true}, {115, true}, {125, false}, {-55, true}, {-65, false}};
    // One hello opens the connection, and every command below follows on it. A refused command
    // must therefore leave the connection open for the next one.
    nlohmann::json steps = nlohmann::json::array({{{"hello", {{"nonce", "window"}}}}});
    for (const auto& c : cases) {
        steps.push_back({{"command",
                          {{"action", "ping"},
                           {"messageId", "age " + std::to_string(c.ageSeconds)},
                           {"ageSeconds", c.ageSeconds},
                           {"awaitResult", true}}}});
    }
    // Frequent pointer actions are never answered: one outside the window is dropped, one inside
    // reaches the pointer controller; the ping behind them shows that neither was answered.
    steps.push_back({{"command", {{"action", "pointer_move"}, {"ageSeconds", 200}}}});
    // Neither move asks the phone to await a result, since none would come.
    steps.push_back({{"command", {{"action", "pointer_move"}, {"ageSeconds", 0}}}});
    steps.push_back(
        {{"command", {{"action", "ping"}, {"messageId", "after the moves"}, {"awaitResult", true}}}});

    const auto run = runPhone(steps);
    const auto results = run.all("result");
    // Five aged pings and the final one make six results; an answer to either move would make the
    // count too high.
    ASSERT_EQ(results.size(), cases.size() + 1) << nlohmann::json(run.events).dump();
    // The phone awaits each result before its next step, so the results stand in the same order as
    // the cases.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& result = results[i].at("result");
        EXPECT_EQ(result.at("ok"), cases[i].inside) << cases[i].ageSeconds;
        if (!cases[i].inside) {
            EXPECT_EQ(result.at("error"), "COMMAND_TIMESTAMP_OUT_OF_RANGE") << cases[i].ageSeconds;
        }
    }
    EXPECT_EQ(results.back().at("result").at("messageId"), "after the moves");
    // Every other command also passes the pointer controller on its way; only one move arrives.
    EXPECT_EQ(std::ranges::count_if(pointer.handled,
                                    [](const auto& handled) { return handled.action == "pointer_move"; }),
              1);
}

// Notes how many catalogue lookups this thread had made when each command reached it.
class CatalogueScanRecorder final : public InboundCommandReceiving {
public:
    void handleCommandMessage(const CommandMessage&, const InboundCommandContext&) override {
        // Stores the running total rather than a difference; the test subtracts neighbouring
        // entries.
        scansAtArrival.push_back(commandCatalogueScans);
    }
    std::vector<std::uint64_t> scansAtArrival;
};

// The pointer's frequent commands come by the hundred a second. On a connection without bound
// signatures the server also judges them by its own clock, and for that it needs to know that
// the action is a quiet one: it knows it from the decoding, which looked the text up once.
TEST_F(SecureControlServerPhoneTests, EachCommandsActionIsLookedUpOnce) {
    CatalogueScanRecorder recorder;
    // Takes the pipeline's place for this test, so the commands end here and nothing answers them.
    server->commandReceiver = &recorder;
    nlohmann::json steps = nlohmann::json::array({{{"hello", {{"nonce", "scans"}}}}});
    for (int index = 0; index < 4; ++index)
        steps.push_back(
            {{"command", {{"action", "pointer_move"}, {"messageId", "move " + std::to_string(index)}}}});
    runPhone(steps);
    // The recorder is local and the server outlives it until TearDown, so the pointer is cleared
    // first, ahead of the assertion below that may leave the test early.
    server->commandReceiver = nullptr;
    ASSERT_EQ(recorder.scansAtArrival.size(), 4u);
    // Starts at the second command because the first total also holds lookups made earlier on this
    // thread. Totals of 5, 6, 7 and 8, for example, give a difference of one each time.
    for (std::size_t index = 1; index < recorder.scansAtArrival.size(); ++index)
        EXPECT_EQ(recorder.scansAtArrival[index] - recorder.scansAtArrival[index - 1], 1u)
            << "command " << index;
}

// Each case sends something not allowed at that point and then a ping. The connection must close
// without a result, which shows that the server did not just ignore the message and carry on.
TEST_F(SecureControlServerPhoneTests, MessagesOutOfTurnCloseTheConnection) {
    const auto ping = nlohmann::json{{"command", {{"action", "ping"}, {"awaitResult", true}}}};
    const auto hello = nlohmann::json{{"hello", {{"nonce", "turn"}}}};
    struct Case {
        const char* name;
        nlohmann::json steps;
        // Only the second-hello case expects a response: its first hello is valid and answered,
        // the repeated one is not.
        std::size_t answeredHellos;
    };
    // The second hello brings a fresh nonce, so it is refused for coming twice on one connection
    // and not as a replay.
    std::vector<Case> cases = {
        {"command before any hello", {ping}, 0},
        {"the Mac's own kind", {{{"envelope", {{"kind", "result"}}}}, ping}, 0},
        {"hello response from the phone", {{{"envelope", {{"kind", "helloResponse"}}}}, ping}, 0},
        {"credential transaction before hello", {{{"envelope", {{"kind", "pairingTransaction"}}}}, ping}, 0},
        {"text frame", {{{"text", "{}"}}, ping}, 0},
        {"second hello", {hello, {{"hello", {{"nonce", "turn again"}}}}, ping}, 1},
    };
    for (auto& c : cases) {
        // Added to every case so that the phone stays until the server closes, instead of hanging
        // up by itself.
        c.steps.push_back({{"awaitClose", true}});
        const auto run = runPhone(c.steps);
        EXPECT_EQ(run.all("helloResponse").size(), c.answeredHellos)
            << c.name << nlohmann::json(run.events).dump();
        EXPECT_FALSE(run.first("result")) << c.name;
        EXPECT_TRUE(run.first("close")) << c.name;
        EXPECT_EQ(eventDetails(ConnectionReliabilityEventKind::connectionClosed).back(), "secure-control")
            << c.name;
    }
    // Checked once over all the cases: no ping was recorded as a received command, not even the
    // one sent as the very first message.
    EXPECT_TRUE(eventDetails(ConnectionReliabilityEventKind::commandReceived).empty());
}

}  // namespace
}  // namespace orvanta
