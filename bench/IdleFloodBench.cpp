// Whether a phone still gets in while a stranger on the same machine floods the listener with idle
// TCP connections: the real TLS-PSK WebSocket listener on loopback, the real trust store and
// pairing coordinator, the facade with a subscriber that redraws the tray's texts in the interface
// language on every assignment (as the menu does), the main loop running for real as in the
// application. The stranger and the phone are the independent Node peers
// (tests/peers/idle-flood.mjs and pairing-phone.mjs).
//
// Prints, for each short flood: the rate the stranger reached, how many of his connections the
// server closed, and how many of the phone's thirty connects were answered with an accepted hello;
// whether pairing completed under the heaviest flood; then a long flood (500 a second for 40 s,
// the phone connecting in its second half), with the descriptors before, at peak and 5 s after,
// the CPU used in those 5 s, the tray redraws, and the phone's connects during and after it; the
// same with ClientHellos cut short by a byte from another address, with the resident memory; and
// the same with whole ClientHellos that stall in TLS from 32 addresses, the phone pinging after
// each hello.
// Build it in release (scripts/bench).

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/SecureControl/CommunicationManager.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/FakeNetworkInterfaces.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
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
constexpr int longFloodRate = 500;
constexpr int longFloodSeconds = 40;
constexpr int settleSeconds = 5;
const std::string phoneID = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";

struct Flood {
    std::string label;
    nlohmann::json settings;
};

class QuietLog final : public base::LogSink {
public:
    void write(const base::LogRecord&) override {}
};

// The texts the tray menu draws each time the connection state or the phone's name is assigned.
constexpr std::string_view trayKeys[] = {
    "menu.connection.disconnected",
    "menu.connection.connecting",
    "menu.keepAwake.enable",
    "keepAwake.preventScreenLock",
    "keepAwake.screenOptionsHint",
    "keepAwake.preventScreenSaver",
    "keepAwake.lidClosed",
    "keepAwake.lidHint",
    "keepAwake.autoEnable",
    "menu.keepAwake.openSettings",
    "menu.pairing.showQRCode",
    "menu.settings",
    "menu.checkForUpdates",
    "menu.about",
    "menu.quit",
    "menu.bluetooth.title",
    "menu.bluetooth.noDevice",
    "menu.downloadQuillon",
};

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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
            for (const auto& event : server().eventRecorder().events()) {
                if (event.kind != ConnectionReliabilityEventKind::connectionAccepted &&
                    event.kind != ConnectionReliabilityEventKind::connectionClosed &&
                    event.kind != ConnectionReliabilityEventKind::connectionRejectedCapacity)
                    std::cerr << event.toJson().dump() << "\n";
            }
            return 1;
        }
        turnUntil([this] {
            return !server().isRebuildPending() &&
                   server().serviceStatus().socket.kind == SecureControlSocketState::Kind::ready;
        });

        const nlohmann::json key = {{"credentialID", credential->at("credentialID")},
                                    {"credentialKeyHex", credential->at("keyHex")}};
        for (const Flood& flood :
             {Flood{"no flood", {{"ratePerSecond", 0}}}, Flood{"500 connections/s", {{"ratePerSecond", 500}}},
              Flood{"1500 connections/s", {{"ratePerSecond", 1500}}}, goal,
              Flood{"20 parallel connectors", {{"parallel", 20}}},
              Flood{"3000 half hellos/s", halfHellos(goalRate)}}) {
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
            std::printf(
                "%-24s reached %5d/s, %6d opened, %6d closed by the server: phone connects %d of %d "
                "in %.2f s\n",
                flood.label.c_str(), stats.value("ratePerSecond", 0), stats.value("opened", 0),
                stats.value("closedByServer", 0), accepted, reconnects, phoneSeconds);
        }
        longFlood(key, Flood{std::to_string(longFloodRate) + " idle connections/s",
                             {{"ratePerSecond", longFloodRate}}});
        longFlood(key, Flood{std::to_string(goalRate) + " half hellos/s", halfHellos(goalRate)});
        longFlood(key, Flood{"half-open handshakes from 32 addresses", halfOpenHandshakes(32)}, true);
        tearDown();
        return 0;
    }

private:
    static Steps connects(const std::string& label, bool ping = false) {
        Steps steps = Steps::array();
        for (int i = 0; i < reconnects; ++i) {
            steps.push_back({{"connect", "credential"}});
            steps.push_back({{"hello", {{"nonce", label + " " + std::to_string(i)}}}});
            if (ping) steps.push_back({{"command", {{"action", "ping"}}}});
        }
        return steps;
    }
    static int answeredPings(const testsupport::NodePeerRun& run) {
        int answered = 0;
        for (const auto& result : run.all("result")) {
            if (result.at("result").value("ok", false)) ++answered;
        }
        return answered;
    }
    static int acceptedHellos(const testsupport::NodePeerRun& run) {
        int accepted = 0;
        for (const auto& hello : run.all("helloResponse")) {
            if (hello.at("ok") == true) ++accepted;
        }
        return accepted;
    }

    // A ClientHello short of its last byte on every connection, from another address than the
    // phone's: the stranger's connections are further along than a silent one.
    static nlohmann::json halfHellos(int rate) {
        return {{"ratePerSecond", rate}, {"halfHello", true}, {"localAddress", "127.0.0.2"}};
    }

    // Whole ClientHellos that stall in the middle of TLS, from many addresses that each keep their
    // share of the handshake pool (reopening each connection the server drops): together they
    // would fill the pool twice over, and each costs the server a TLS object.
    static nlohmann::json halfOpenHandshakes(int addresses) {
        auto sources = nlohmann::json::array();
        for (int i = 0; i < addresses; ++i) sources.push_back("127.0.0." + std::to_string(2 + i));
        const auto share = static_cast<int>(platform::ListenerParameters{}.maximumPendingHandshakesPerSource);
        return {{"parallel", addresses * share}, {"wholeHello", true}, {"localAddresses", sources}};
    }

    // Long enough for a steady state: the phone connects in the second half, and the descriptors,
    // memory and CPU are read once the stranger has gone.
    void longFlood(const nlohmann::json& key, Flood flood, bool ping = false) {
        turnUntil([this] { return server().clients().empty(); });
        const std::size_t before = openDescriptors();
        const long residentBefore = bench::residentKilobytes();
        const int redrawsBefore = trayRedraws_;
        std::atomic<bool> flooding = true;
        std::atomic<std::size_t> peak = before;
        std::atomic<long> residentPeak = residentBefore;
        std::thread sampler([&] {
            while (flooding) {
                peak = std::max<std::size_t>(peak, openDescriptors());
                residentPeak = std::max(residentPeak.load(), bench::residentKilobytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        flood.settings["durationMs"] = longFloodSeconds * 1000;
        flood.settings["phoneDelayMs"] = longFloodSeconds * 1000 / 2;
        const auto during = underFlood(flood, connects("long flood " + flood.label, ping), key, false);
        flooding = false;
        sampler.join();
        const int redrawsDuring = trayRedraws_ - redrawsBefore;

        // The stranger is gone: what is left, and what the process still spends.
        const double cpuBefore = processCpuSeconds();
        const auto settleStart = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - settleStart < std::chrono::seconds(settleSeconds)) {
            loop_.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double cpuPercent = (processCpuSeconds() - cpuBefore) / settleSeconds * 100;
        const std::size_t settled = openDescriptors();
        const long residentSettled = bench::residentKilobytes();

        const auto after = underFlood(Flood{"after", {{"ratePerSecond", 0}}},
                                      connects("after long flood " + flood.label), key);
        const auto stats = during.first("flood").value_or(nlohmann::json::object());
        std::printf(
            "%s for %d s: reached %d/s, %d opened, %d closed by the server, %d still open at its end\n",
            flood.label.c_str(), longFloodSeconds, stats.value("ratePerSecond", 0), stats.value("opened", 0),
            stats.value("closedByServer", 0), stats.value("openAtEnd", 0));
        std::printf("  descriptors: %zu before, %zu at peak, %zu %d s after; CPU in those %d s: %.1f %%\n",
                    before, peak.load(), settled, settleSeconds, settleSeconds, cpuPercent);
        std::printf("  resident memory: %.1f MB before, %.1f MB at peak, %.1f MB %d s after\n",
                    residentBefore / 1024.0, residentPeak.load() / 1024.0, residentSettled / 1024.0,
                    settleSeconds);
        std::printf("  tray redraws during the flood: %d\n", redrawsDuring);
        std::printf("  phone connects: %d of %d during the flood, %d of %d after it\n",
                    acceptedHellos(during), reconnects, acceptedHellos(after), reconnects);
        if (ping)
            std::printf("  phone pings answered during the flood: %d of %d\n", answeredPings(during),
                        reconnects);
    }

    SecureControlServer& server() { return manager_->secureControlServer(); }

    void redrawTray() {
        for (const auto key : trayKeys) (void)texts_(key);
        ++trayRedraws_;
    }

    bool setUp() {
        // One line per phone connect would drown the figures.
        base::setLogSink(std::make_shared<QuietLog>());
        defaults_->set("Orvanta.PairingData.TrustSchemaVersion", 2);
        defaults_->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
        pairing_ = std::make_unique<PairingManager>(
            defaults_, store_, LegacyTransportIdentity(keychain_, folder_.path()), clock_, environment_);
        auto monitor = std::make_unique<platform::SimulatedNetworkPathMonitor>();
        manager_ = std::make_unique<CommunicationManager>(CommunicationManager::Collaborators{
            .server = {.credentials = *pairing_,
                       .transport = transport_,
                       .bonjour = bonjour_,
                       .defaults = defaults_,
                       .environment = environment_,
                       .timeSource = clock_},
            .pathMonitor = std::move(monitor),
            .networkInterfaces = interfaces_,
            .permissions = permissions_,
            .loopbackListenerHosts = {"127.0.0.1"},
        });
        pairing_->onControlCredentialSetChanged = [this] { server().noteCredentialSetChanged(); };
        const auto executor = loop_.executor();
        tray_.push_back(
            manager_->connectionState.subscribe(executor, [this](ConnectionState) { redrawTray(); }));
        tray_.push_back(manager_->connectedPeerName.subscribe(
            executor, [this](const std::optional<std::string>&) { redrawTray(); }));
        auto renderer = std::make_unique<::fakes::RecordingQRCodeRenderer>();
        renderer->finishesAtOnce = true;
        qrCodes_ = renderer.get();
        coordinator_ = std::make_unique<PairingBootstrapSessionCoordinator>(*pairing_, *manager_, clock_,
                                                                            std::move(renderer));
        lookup_ = std::make_unique<testsupport::TrustStoreLookup>(*pairing_);
        channel_ = std::make_unique<testsupport::ServerCommandChannel>(server());
        pipeline_ = InboundCommandPipeline::create(
            *pairing_,
            {*lookup_, *channel_, voice_, pointer_, commands_, commands_.mediaSessions(), permissionHelper_,
             nowPlaying_, [] { return true; }},
            clock_);
        server().commandReceiver = pipeline_.get();
        server().onListenerReady = [this](std::uint16_t ready) { port_ = ready; };
        server().start();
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
        manager_->stop(true);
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
    testsupport::NodePeerRun underFlood(const Flood& flood, Steps steps, const nlohmann::json& credential,
                                        bool waitForClients = true) {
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
        if (waitForClients) turnUntil([this] { return server().clients().empty(); });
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
    platform::FakeNetworkInterfaces interfaces_;
    platform::SimulatedPermissions permissions_;
    std::unique_ptr<CommunicationManager> manager_;
    std::unique_ptr<LocalizationManager> localization_ =
        LocalizationManager::fromEnvironment(defaults_, environment_);
    InterfaceTexts texts_{localization_.get()};
    std::vector<base::Subscription> tray_;
    int trayRedraws_ = 0;
    std::unique_ptr<PairingBootstrapSessionCoordinator> coordinator_;
    std::unique_ptr<testsupport::TrustStoreLookup> lookup_;
    std::unique_ptr<testsupport::ServerCommandChannel> channel_;
    orvanta::fakes::RecordingVoiceInput voice_;
    orvanta::fakes::RecordingPointerController pointer_;
    orvanta::fakes::RecordingCommandController commands_;
    orvanta::fakes::RecordingNowPlayingCache nowPlaying_;
    PermissionHelper permissionHelper_{permissions_};
    std::shared_ptr<InboundCommandPipeline> pipeline_;
    ::fakes::RecordingQRCodeRenderer* qrCodes_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace

int main() {
    return Bench().run();
}
