// Whether a phone still gets in while a stranger on the same machine floods the listener with idle
// TCP connections: the real TLS-PSK WebSocket listener on loopback, the real trust store and
// pairing coordinator, the main loop running for real as in the application. The stranger and the
// phone are the independent Node peers (tests/peers/idle-flood.mjs and pairing-phone.mjs).
//
// Prints, for each flood: the rate the stranger reached, how many of his connections the server
// closed, and how many of the phone's thirty connects were answered with an accepted hello; and
// whether pairing completed under the heaviest flood. Build it in release (scripts/bench).

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "Base/ControlTimeSource.hpp"
#include "Base/Log.hpp"
#include "BenchMachine.hpp"
#include "Orvantis/Commands/InboundCommandPipeline.hpp"
#include "Orvantis/Fakes/RecordingCommandController.hpp"
#include "Orvantis/Fakes/RecordingNowPlayingCache.hpp"
#include "Orvantis/Fakes/RecordingPointerController.hpp"
#include "Orvantis/Fakes/RecordingQRCodeRenderer.hpp"
#include "Orvantis/Fakes/RecordingVoiceInput.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/NodePeer.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "tests/Orvantis/SecureControl/LoopbackPairingService.hpp"
#include "tests/Orvantis/SecureControl/ServerCommandChannel.hpp"

namespace {

using namespace orvanta;
using Steps = nlohmann::json;

constexpr int reconnects = 30;
constexpr int goalRate = 3000;
constexpr double phoneDelaySeconds = 3;
const std::string phoneID = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";

struct Flood {
    std::string label;
    nlohmann::json settings;
};

class QuietLog final : public base::LogSink {
public:
    void write(const base::LogRecord&) override {}
};

class Bench {
public:
    int run() {
        if (auto reason = testsupport::nodePeerUnavailableReason()) {
            std::cerr << "cannot run: " << *reason << "\n";
            return 2;
        }
        if (!setUp()) return 1;
        std::printf("machine: %s\n", bench::machineDescription().c_str());

        // Pairing first, under the goal's flood: bootstrap, the new key's connection, its commit.
        Steps pairingSteps = Steps::array({{{"connect", "bootstrap"}},
                                           {{"challenge", Steps::object()}},
                                           {{"bootstrap", Steps::object()}},
                                           {{"close", true}},
                                           {{"connect", "credential"}},
                                           {{"hello", {{"nonce", "pairing-hello"}}}},
                                           {{"transaction", {{"action", "prepare"}}}},
                                           {{"transaction", {{"action", "finalize"}}}}});
        const Flood goal{std::to_string(goalRate) + " connections/s", {{"ratePerSecond", goalRate}}};
        const auto pairingRun = underFlood(goal, pairingSteps, nlohmann::json::object());
        const auto transactions = pairingRun.all("transactionResult");
        const bool paired = transactions.size() == 2 && transactions[1].at("ok") == true &&
                            pairing_->pairedDeviceForID(phoneID).has_value();
        const auto credential = pairingRun.first("credential");
        std::printf("pairing under %s: %s\n", goal.label.c_str(), paired ? "paired" : "FAILED");
        if (!paired || !credential) {
            std::cerr << nlohmann::json(pairingRun.events).dump() << "\n";
            for (const auto& event : server_->eventRecorder().events()) {
                if (event.kind != ConnectionReliabilityEventKind::connectionAccepted &&
                    event.kind != ConnectionReliabilityEventKind::connectionClosed &&
                    event.kind != ConnectionReliabilityEventKind::connectionRejectedCapacity)
                    std::cerr << event.toJson().dump() << "\n";
            }
            return 1;
        }
        turnUntil([this] {
            return !server_->isRebuildPending() &&
                   server_->serviceStatus().socket.kind == SecureControlSocketState::Kind::ready;
        });

        const nlohmann::json key = {{"credentialID", credential->at("credentialID")},
                                    {"credentialKeyHex", credential->at("keyHex")}};
        for (const Flood& flood :
             {Flood{"no flood", {{"ratePerSecond", 0}}}, Flood{"500 connections/s", {{"ratePerSecond", 500}}},
              Flood{"1500 connections/s", {{"ratePerSecond", 1500}}}, goal,
              Flood{"20 parallel connectors", {{"parallel", 20}}}}) {
            // Every hello needs a nonce of its own.
            Steps connectSteps = Steps::array();
            for (int i = 0; i < reconnects; ++i) {
                connectSteps.push_back({{"connect", "credential"}});
                connectSteps.push_back({{"hello", {{"nonce", flood.label + " " + std::to_string(i)}}}});
            }
            const auto connectRun = underFlood(flood, connectSteps, key);
            int accepted = 0;
            for (const auto& hello : connectRun.all("helloResponse")) {
                if (hello.at("ok") == true) ++accepted;
            }
            const auto stats = connectRun.first("flood").value_or(nlohmann::json::object());
            // The flood runs alone for the phone's delay first.
            const double phoneSeconds = stats.value("seconds", 0.0) - phoneDelaySeconds;
            std::printf("%-24s reached %5d/s, %6d opened, %6d closed by the server: phone connects %d of %d "
                        "in %.2f s\n",
                        flood.label.c_str(), stats.value("ratePerSecond", 0), stats.value("opened", 0),
                        stats.value("closedByServer", 0), accepted, reconnects, phoneSeconds);
        }
        tearDown();
        return 0;
    }

private:
    bool setUp() {
        // One line per phone connect would drown the figures.
        base::setLogSink(std::make_shared<QuietLog>());
        defaults_->set("Orvanta.PairingData.TrustSchemaVersion", 2);
        defaults_->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
        pairing_ = std::make_unique<PairingManager>(
            defaults_, store_, LegacyTransportIdentity(keychain_, folder_.path()), clock_, environment_);
        server_ = std::make_unique<SecureControlServer>(SecureControlServer::Collaborators{
            .credentials = *pairing_,
            .transport = transport_,
            .bonjour = bonjour_,
            .defaults = defaults_,
            .environment = environment_,
            .timeSource = clock_,
        });
        pairing_->onControlCredentialSetChanged = [this] { server_->noteCredentialSetChanged(); };
        service_ = std::make_unique<testsupport::LoopbackPairingService>(*server_);
        server_->onServiceStatusChange = [this](const SecureControlServiceStatus& status) {
            if (service_->onPairingServiceStatusChange) service_->onPairingServiceStatusChange(status);
        };
        server_->onPairingProvisioned = [this](const std::string& deviceID) {
            if (service_->onPairingProvisioned) service_->onPairingProvisioned(deviceID);
        };
        auto renderer = std::make_unique<::fakes::RecordingQRCodeRenderer>();
        renderer->finishesAtOnce = true;
        qrCodes_ = renderer.get();
        coordinator_ = std::make_unique<PairingBootstrapSessionCoordinator>(*pairing_, *service_, clock_,
                                                                            std::move(renderer));
        lookup_ = std::make_unique<testsupport::TrustStoreLookup>(*pairing_);
        channel_ = std::make_unique<testsupport::ServerCommandChannel>(*server_);
        pipeline_ = InboundCommandPipeline::create(
            {*pairing_, *lookup_, *channel_, voice_, pointer_, commands_, nowPlaying_, [] { return true; }},
            clock_);
        server_->onCommand = [this](const CommandMessage& command, const InboundCommandContext& context) {
            pipeline_->handleCommandMessage(command, context);
        };
        server_->onListenerReady = [this](std::uint16_t ready) { port_ = ready; };
        server_->start();
        coordinator_->startSession();
        turnUntil([this] { return port_ != 0 && !qrCodes_->requests.empty(); });
        if (port_ == 0 || qrCodes_->requests.empty()) {
            std::cerr << "the listener never became ready\n";
            return false;
        }
        return true;
    }

    void tearDown() {
        coordinator_.reset();
        server_->stop();
        loop_.poll();
    }

    template <typename Condition>
    void turnUntil(Condition condition) {
        for (int turn = 0; turn < 5000 && !condition(); ++turn) {
            loop_.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The stranger floods and the phone takes its steps while the main loop runs for real.
    testsupport::NodePeerRun underFlood(const Flood& flood, Steps steps, const nlohmann::json& credential) {
        nlohmann::json phone = {{"qrPayload", qrCodes_->requests.back().payload},
                                {"deviceID", phoneID},
                                {"deviceName", "Phone"},
                                {"timeoutMs", 60000},
                                {"steps", std::move(steps)}};
        phone.update(credential);
        nlohmann::json arguments = {{"port", port_},
                                    {"maximumConnections", 1000000},
                                    // Long enough for a kernel accept queue that the server cannot
                                    // keep empty to overflow before the phone starts.
                                    {"phoneDelayMs", phoneDelaySeconds * 1000},
                                    {"timeoutMs", 120000},
                                    {"phone", {{"script", "pairing-phone.mjs"}, {"arguments", phone}}}};
        arguments.update(flood.settings);
        testsupport::NodePeerRun result;
        std::thread peers([&] {
            result = testsupport::runNodePeer("idle-flood.mjs", arguments);
            loop_.post([this] { loop_.stop(); });
        });
        loop_.run();
        peers.join();
        turnUntil([this] { return server_->clients().empty(); });
        return result;
    }

    base::MainLoop loop_;
    base::SystemControlTimeSource clock_{loop_};
    platform::LinuxSecureTransport transport_{boost::asio::ip::make_address("127.0.0.1")};
    platform::InMemoryBonjourPublisher bonjour_;
    std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::memory();
    platform::FixedEnvironment environment_;
    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::MemoryKeychain> keychain_ = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<DeviceControlCredentialStore> store_ =
        std::make_shared<DeviceControlCredentialStore>(keychain_, environment_);
    std::unique_ptr<PairingManager> pairing_;
    std::unique_ptr<SecureControlServer> server_;
    std::unique_ptr<testsupport::LoopbackPairingService> service_;
    std::unique_ptr<PairingBootstrapSessionCoordinator> coordinator_;
    std::unique_ptr<testsupport::TrustStoreLookup> lookup_;
    std::unique_ptr<testsupport::ServerCommandChannel> channel_;
    orvanta::fakes::RecordingVoiceInput voice_;
    orvanta::fakes::RecordingPointerController pointer_;
    orvanta::fakes::RecordingCommandController commands_;
    orvanta::fakes::RecordingNowPlayingCache nowPlaying_;
    std::shared_ptr<InboundCommandPipeline> pipeline_;
    ::fakes::RecordingQRCodeRenderer* qrCodes_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace

int main() {
    return Bench().run();
}
