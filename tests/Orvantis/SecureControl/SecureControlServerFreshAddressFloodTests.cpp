// A paired phone against a stranger who takes a new source address for every connection, as one
// host may with the whole of 127.0.0.0/8, or with every address of its IPv6 /64 on a LAN: the real
// listener, the real trust store and the independent Node phone and flood. Real time bound: rigs.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "Base/Bytes.hpp"
#include "Orvantis/Commands/InboundCommandPipeline.hpp"
#include "Orvantis/Fakes/FakePairedDevices.hpp"
#include "Orvantis/Fakes/RecordingCommandController.hpp"
#include "Orvantis/Fakes/RecordingNowPlayingCache.hpp"
#include "Orvantis/Fakes/RecordingPointerController.hpp"
#include "Orvantis/Fakes/RecordingVoiceInput.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/NodePeer.hpp"
#include "Support/PrivateAddressPrefix.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "tests/Orvantis/SecureControl/OnePairedPhone.hpp"
#include "tests/Orvantis/SecureControl/ServerCommandChannel.hpp"

namespace orvanta {
namespace {

const std::string floodMacID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
const std::string floodPhoneID = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";
const std::string floodCredentialID = "99999999-8888-4777-8666-555555555555";
constexpr int floodReconnects = 30;

// The server with one phone paired, listening on `address`; everything is made on the calling
// thread, so inside a private network namespace the listener is made there too.
class FloodedPhoneServer {
public:
    explicit FloodedPhoneServer(const std::string& address)
        : transport_(boost::asio::ip::make_address(address), &loop_.context()) {
        testsupport::storeOnePairedPhone(*defaults_, *keychain_, *store_, floodMacID, floodPhoneID,
                                         floodCredentialID, controlKey_);
        pairing_ = std::make_unique<PairingManager>(
            defaults_, store_, LegacyTransportIdentity(keychain_, folder_.path()), clock_, environment_);
        pairedDevices_.paired.insert(floodPhoneID);
        server_ = std::make_unique<SecureControlServer>(SecureControlServer::Collaborators{
            .credentials = *pairing_,
            .transport = transport_,
            .bonjour = bonjour_,
            .defaults = defaults_,
            .environment = environment_,
            .timeSource = clock_,
            .configuration = {.advertisesBonjour = false},
        });
        channel_ = std::make_unique<testsupport::ServerCommandChannel>(*server_);
        pipeline_ = InboundCommandPipeline::create(
            *pairing_,
            {pairedDevices_, *channel_, voice_, pointer_, commands_, commands_.mediaSessions(),
             permissionHelper_, nowPlaying_, [] { return true; }},
            clock_);
        server_->commandReceiver = pipeline_.get();
        server_->onListenerReady = [this](std::uint16_t ready) { port_ = ready; };
        server_->start();
        testsupport::turnLoopUntil(
            loop_, [&] { return port_ != 0; }, std::chrono::seconds(5), std::chrono::milliseconds(2));
    }

    ~FloodedPhoneServer() {
        server_->stop();
        loop_.poll();
    }

    std::uint16_t port() const { return port_; }

    // The paired phone's arguments for pairing-phone.mjs: `connects` times a connection with its
    // key, a hello and a signed ping.
    nlohmann::json phone(const std::string& host, const std::string& localAddress, int connects,
                         const std::string& nonces) const {
        auto steps = nlohmann::json::array();
        for (int i = 0; i < connects; ++i) {
            steps.push_back({{"connect", "credential"}});
            steps.push_back({{"hello", {{"nonce", nonces + std::to_string(i)}}}});
            steps.push_back({{"command", {{"action", "ping"}}}});
        }
        const nlohmann::json code = {{"macID", floodMacID}, {"sessionID", ""}, {"bootstrapKey", ""}};
        return {{"qrPayload", code.dump()},
                {"deviceID", floodPhoneID},
                {"deviceName", "Phone"},
                {"credentialID", floodCredentialID},
                {"credentialKeyHex", base::hexEncode(controlKey_)},
                {"host", host},
                {"localAddress", localAddress},
                {"timeoutMs", 90000},
                {"steps", std::move(steps)}};
    }

    testsupport::NodePeerRun run(const std::string& script, const nlohmann::json& arguments) {
        auto run = testsupport::runNodePeer(script, arguments, [this] { loop_.poll(); });
        testsupport::turnLoopUntil(
            loop_, [&] { return server_->clients().empty(); }, std::chrono::seconds(5),
            std::chrono::milliseconds(2));
        return run;
    }

private:
    base::MainLoop loop_;
    base::SystemControlTimeSource clock_{loop_};
    platform::LinuxSecureTransport transport_;
    platform::InMemoryBonjourPublisher bonjour_;
    std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::memory();
    platform::FixedEnvironment environment_;
    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::MemoryKeychain> keychain_ = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<DeviceControlCredentialStore> store_ =
        std::make_shared<DeviceControlCredentialStore>(keychain_, environment_);
    base::Bytes controlKey_ = base::Bytes(32, 0xC0);
    std::unique_ptr<PairingManager> pairing_;
    orvanta::fakes::FakePairedDevices pairedDevices_;
    fakes::RecordingVoiceInput voice_;
    orvanta::fakes::RecordingPointerController pointer_;
    orvanta::fakes::RecordingCommandController commands_;
    orvanta::fakes::RecordingNowPlayingCache nowPlaying_;
    platform::SimulatedPermissions permissions_;
    PermissionHelper permissionHelper_{permissions_};
    std::unique_ptr<SecureControlServer> server_;
    std::unique_ptr<testsupport::ServerCommandChannel> channel_;
    std::shared_ptr<InboundCommandPipeline> pipeline_;
    std::uint16_t port_ = 0;
};

int answeredPings(const testsupport::NodePeerRun& run) {
    int answered = 0;
    for (const auto& result : run.all("result")) {
        if (result.at("result").value("ok", false)) ++answered;
    }
    return answered;
}

// The phone runs once the pool is full and turning over (the server has dropped a poolful of the
// stranger's connections), and the flood lasts until the phone is done.
nlohmann::json floodArguments(std::uint16_t port, const std::string& host, const std::string& addresses,
                              nlohmann::json phone) {
    return {{"port", port},
            {"host", host},
            {"freshAddresses", addresses},
            {"readReplies", true},
            {"maximumConnections", 1000000},
            {"phoneAfterClosedByServer", SecureControlServerConfiguration{}.maximumPendingHandshakes},
            {"timeoutMs", 120000},
            {"phone", {{"script", "pairing-phone.mjs"}, {"arguments", std::move(phone)}}}};
}

class SecureControlFreshAddressFloodRig : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    }
};

// Whole ClientHellos that stall in the middle of TLS, or ClientHellos short of their last byte,
// each connection from an address of 127.0.0.0/8 that no other connection used: every address holds
// one place of the pool, as the phone's does. The phone, served once before the flood began,
// connects, says hello and pings thirty times meanwhile.
TEST_F(SecureControlFreshAddressFloodRig, APhoneGetsThroughHandshakesFromEveryAddressOfLoopback) {
    struct Case {
        const char* name;
        const char* hello;
        int ratePerSecond;
    };
    for (const Case& c :
         {Case{"whole ClientHellos", "wholeHello", 1000}, Case{"partial ClientHellos", "halfHello", 3000}}) {
        FloodedPhoneServer server("127.0.0.1");
        ASSERT_NE(server.port(), 0) << "the listener never became ready";
        auto before = server.phone("127.0.0.1", "127.0.0.1", 1, "before");
        before["port"] = server.port();
        ASSERT_EQ(answeredPings(server.run("pairing-phone.mjs", before)), 1) << c.name;
        auto arguments = floodArguments(server.port(), "127.0.0.1", "127.",
                                        server.phone("127.0.0.1", "127.0.0.1", floodReconnects, c.name));
        arguments[c.hello] = true;
        arguments["ratePerSecond"] = c.ratePerSecond;
        const auto run = server.run("idle-flood.mjs", arguments);
        const auto flood = run.first("flood");
        ASSERT_TRUE(flood) << c.name << nlohmann::json(run.events).dump();
        std::cout << c.name << ": " << answeredPings(run) << " of " << floodReconnects
                  << " pings answered; flood " << flood->dump() << "\n";
        EXPECT_GE(answeredPings(run), floodReconnects - 1) << c.name << nlohmann::json(run.events).dump();
        EXPECT_GT(flood->at("closedByServer").get<int>(),
                  SecureControlServerConfiguration{}.maximumPendingHandshakes)
            << c.name;
    }
}

// The same flood over every address of one IPv6 /64, which the phone's address lies in too (a LAN
// hands out one /64). The phone was served once before the flood began.
TEST_F(SecureControlFreshAddressFloodRig, APhoneGetsThroughHandshakesFromEveryAddressOfItsOwnSlash64) {
    std::string whyNot;
    const bool ran = testsupport::inPrivateAddressPrefix(
        [](const testsupport::PrivateAddressPrefix& range) {
            FloodedPhoneServer server(range.serverAddress);
            ASSERT_NE(server.port(), 0) << "the listener never became ready";
            const auto phoneAddress = range.hostPrefix + "ab";
            auto before = server.phone(range.serverAddress, phoneAddress, 1, "before");
            before["port"] = server.port();
            ASSERT_EQ(answeredPings(server.run("pairing-phone.mjs", before)), 1);

            auto arguments =
                floodArguments(server.port(), range.serverAddress, range.hostPrefix,
                               server.phone(range.serverAddress, phoneAddress, floodReconnects, "under"));
            arguments["wholeHello"] = true;
            arguments["ratePerSecond"] = 1000;
            const auto run = server.run("idle-flood.mjs", arguments);
            const auto flood = run.first("flood");
            ASSERT_TRUE(flood) << nlohmann::json(run.events).dump();
            std::cout << answeredPings(run) << " of " << floodReconnects << " pings answered; flood "
                      << flood->dump() << "\n";
            EXPECT_GE(answeredPings(run), floodReconnects - 1) << nlohmann::json(run.events).dump();
        },
        &whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
}

}  // namespace
}  // namespace orvanta
