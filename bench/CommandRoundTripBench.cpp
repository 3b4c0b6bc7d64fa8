// How fast a paired phone is answered: the real TLS-PSK WebSocket listener on loopback, the real
// trust store checking every hello and command signature, and the inbound command pipeline
// answering "ping". The phones are the independent Node peer, all in one Node process.
//
// The floor is a bare TLS-PSK WebSocket echo server on the same stack (bench/BareEchoServer.hpp),
// driven by the same client with the same message, taking turns with the application in the same
// run so that both see the same machine load. Prints, for both and as ratios: the median and 99th
// percentile round trip of one phone sending one command at a time, and the commands per second
// eight phones get through together; then the application's CPU time per command with none, 1024
// and 4096 results remembered; and last, under a mixed load (bench/MixedLoad.hpp: pointer motion, a
// second phone's cold "media_status", voice field reads over the accessibility bus, keep-awake
// switched on and off against a logind mock, 4 MiB page-service replies read by the episode
// catalog), the main loop's longest turn and p99 and the signed
// ping's median against its idle median. Build it in release (scripts/bench) for figures worth comparing.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

#include "BareEchoServer.hpp"
#include "Base/Bytes.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Crypto.hpp"
#include "BenchMachine.hpp"
#include "LoopStallMonitor.hpp"
#include "MixedLoad.hpp"
#include "Orvantis/Commands/InboundCommandPipeline.hpp"
#include "Orvantis/Fakes/FakePairedDevices.hpp"
#include "Orvantis/Fakes/RecordingCommandController.hpp"
#include "Orvantis/Fakes/RecordingNowPlayingCache.hpp"
#include "Orvantis/Fakes/RecordingPointerController.hpp"
#include "Orvantis/Fakes/RecordingVoiceInput.hpp"
#include "Orvantis/Pairing/CachedControlKeyStore.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/NodePeer.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "tests/Orvantis/SecureControl/InboundCallbacks.hpp"
#include "tests/Orvantis/SecureControl/ServerCommandChannel.hpp"

namespace {

using namespace orvanta;

constexpr int phoneCount = 8;
constexpr int latencyCommands = 2000;
constexpr int throughputCommands = 8000;
constexpr int rounds = 10;
constexpr int cpuRepeats = 10;
constexpr int cpuBlockPerPhone = 64;
constexpr int mixedPings = 1500;
constexpr std::string_view markPrefix = "bench_mark:";

using bench::machineDescription;
using bench::percentile;

// User and system CPU time of the whole process, in seconds. The echo server's thread idles while
// the application is measured, so this is the application's own cost.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of the blocks the phones mark, by the number of results remembered when each block
// began. The median block is taken: a block that met a burst of the machine's other work does not
// move the figure.
struct CpuBlocks {
    std::map<int, std::vector<double>> byLevel;
    double startedAt = 0;

    void begin() { startedAt = processCpuSeconds(); }
    void end(int level) { byLevel[level].push_back(processCpuSeconds() - startedAt); }
};

int run() {
    if (auto reason = testsupport::nodePeerUnavailableReason()) {
        std::cerr << "cannot run: " << *reason << "\n";
        return 2;
    }
    base::MainLoop loop;
    base::SystemControlTimeSource clock(loop);
    // As the application builds it: proven connections live on the main loop.
    platform::LinuxSecureTransport transport(boost::asio::ip::make_address("127.0.0.1"), &loop.context());
    platform::InMemoryBonjourPublisher bonjour;
    auto defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    testsupport::TemporaryDirectory folder;
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    auto store = std::make_shared<DeviceControlCredentialStore>(keychain, environment);
    // As the application wires it: the trust store keeps the keys it has read.
    auto cachedStore = std::make_shared<CachedControlKeyStore>(store);

    // Eight phones paired before the run, each with its own committed key.
    const std::string macID = base::Uuid::random().lowerText();
    PairingDataV2 data;
    data.macID = macID;
    nlohmann::json phones = nlohmann::json::array();
    std::vector<platform::TlsPskIdentity> echoIdentities;
    fakes::FakePairedDevices pairedDevices;
    for (int index = 0; index < phoneCount; ++index) {
        const std::string deviceID = base::Uuid::random().lowerText();
        const std::string credentialID = base::Uuid::random().lowerText();
        const base::Bytes key = base::randomBytes(32);
        data.pairedDevices.push_back(PairedDevice{base::Uuid::random(), deviceID,
                                                  "Phone " + std::to_string(index), std::nullopt,
                                                  PairingDate{100}});
        data.credentialIDsByDeviceID[deviceID] = credentialID;
        keychain->add(store->service(), credentialID, key);
        pairedDevices.paired.insert(deviceID);
        echoIdentities.push_back({"device:" + credentialID, key});
        phones.push_back({{"identity", "device:" + credentialID},
                          {"keyHex", base::hexEncode(key)},
                          {"deviceID", deviceID}});
    }
    defaults->set("Orvanta.PairingData.TrustSchemaVersion", 2);
    defaults->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
    defaults->setData("Orvanta.PairingData", *data.encode());
    PairingManager pairing(defaults, cachedStore, LegacyTransportIdentity(keychain, folder.path()), clock,
                           environment);

    SecureControlServer server(SecureControlServer::Collaborators{
        .credentials = pairing,
        .transport = transport,
        .bonjour = bonjour,
        .defaults = defaults,
        .environment = environment,
        .timeSource = clock,
        .configuration = {.advertisesBonjour = false},
    });
    testsupport::ServerCommandChannel channel(server);
    fakes::RecordingVoiceInput voice;
    fakes::RecordingPointerController pointer;
    fakes::RecordingCommandController commands;
    fakes::RecordingNowPlayingCache nowPlaying;
    platform::SimulatedPermissions permissions;
    PermissionHelper permissionHelper{permissions};
    pointer.reply = [&](const CommandMessage& command) {
        return CommandResult::success(command, clock.monotonicTime());
    };
    // The mixed load's own parts start now (their rigs take a moment); they run only between the
    // phones' marks "load:begin" and "load:end".
    bench::MixedLoad mixed(loop, clock, folder.path() / "mixed", commands, commands);
    auto pipeline =
        InboundCommandPipeline::create(pairing,
                                       {pairedDevices, channel, voice, pointer, mixed, mixed.mediaSessions(),
                                        permissionHelper, nowPlaying, [] { return true; }},
                                       clock);
    // The phones mark the CPU blocks with commands of their own, answered here and never seen by
    // the pipeline.
    CpuBlocks cpu;
    bench::LoopStallMonitor stalls(loop);
    struct Stalls {
        double longest = 0;
        double p99 = 0;
        std::size_t samples = 0;
        double longestOwn = 0;  // without the loop thread's waits for a processor
        double p99Own = 0;
    } mixedStalls, phonesStalls;
    const auto stallsSoFar = [&] {
        return Stalls{stalls.longest(), stalls.percentile(0.99), stalls.samples(), stalls.longestOwn(),
                      stalls.percentileOwn(0.99)};
    };
    std::size_t motionPackets = 0;
    testsupport::InboundCallbacks inbound;
    server.commandReceiver = &inbound;
    server.motionReceiver = &inbound;
    inbound.onMotionPacket = [&](std::span<const std::uint8_t> packet, const InboundCommandContext&) {
        if (decodeMotionPacket(packet)) ++motionPackets;
    };
    inbound.onCommand = [&](const CommandMessage& command, const InboundCommandContext& context) {
        if (!command.action.text().starts_with(markPrefix)) {
            pipeline->handleCommandMessage(command, context);
            return;
        }
        const std::string_view step = std::string_view(command.action).substr(markPrefix.size());
        if (step == "reset") {
            // Forgetting thousands of results at once takes milliseconds; the application does it
            // only when it stops, so this turn of the bench's own is left out of the loop's figures.
            pipeline->deduplicator().removeAll();
            stalls.restart();
        }
        if (step.starts_with("begin:")) cpu.begin();
        if (step.starts_with("end:")) cpu.end(std::stoi(std::string(step.substr(4))));
        if (step == "load:begin") {
            phonesStalls = stallsSoFar();
            stalls.reset();
            mixed.start();
        }
        if (step == "load:end") {
            mixed.stop();
            mixedStalls = stallsSoFar();
        }
        server.sendResult(CommandResult::success(command, clock.monotonicTime()), context.connectionID,
                          context.deviceID);
    };
    bench::BareEchoServer echo(echoIdentities);
    std::uint16_t port = 0;
    server.onListenerReady = [&](std::uint16_t ready) { port = ready; };
    server.start();
    for (int turn = 0; turn < 2500 && port == 0; ++turn) {
        loop.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (port == 0) {
        std::cerr << "the listener never became ready\n";
        return 1;
    }

    // The phones run while the loop runs for real, as it does in the application; the peer's
    // output is collected on a thread of its own, which stops the loop when the phones are done.
    testsupport::NodePeerRun result;
    const nlohmann::json arguments = {
        {"port", port},
        {"echoPort", echo.port()},
        {"macDeviceID", macID},
        {"rounds", rounds},
        {"latencyCommands", latencyCommands},
        {"throughputCommands", throughputCommands},
        {"cpu",
         {{"repeats", cpuRepeats}, {"blockPerPhone", cpuBlockPerPhone}, {"levelsPerPhone", {0, 128, 512}}}},
        {"mixed",
         {{"pings", mixedPings},
          {"motionPerSecond", 500},
          {"statusValue", "{\"selection\":{\"allowYoukuForeground\":false},\"selectionID\":\"" +
                              base::Uuid::random().upperText() + "\"}"}}},
        {"phones", phones}};
    // The main loop's turns: idle first (the timer's own slack), then while the phones run.
    stalls.start();
    {
        const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < idleUntil) {
            loop.poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const auto idleStalls = stallsSoFar();
    stalls.reset();
    std::thread phonesThread([&] {
        result = testsupport::runNodePeer("command-bench-phone.mjs", arguments);
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    stalls.stop();
    phonesThread.join();
    server.stop();
    loop.poll();

    const auto appLatency = result.firstFor("latency", "app");
    const auto echoLatency = result.firstFor("latency", "echo");
    const auto appThroughput = result.firstFor("throughput", "app");
    const auto echoThroughput = result.firstFor("throughput", "echo");
    const auto message = result.first("message");
    if (!appLatency || !echoLatency || !appThroughput || !echoThroughput || !message ||
        result.exitCode != 0) {
        std::cerr << "the phones did not finish: " << nlohmann::json(result.events).dump() << "\n";
        return 1;
    }
    const auto appSamples = appLatency->at("samplesMs").get<std::vector<double>>();
    const auto echoSamples = echoLatency->at("samplesMs").get<std::vector<double>>();
    const auto perSecond = [](const nlohmann::json& event) {
        return event.at("commands").get<double>() / event.at("seconds").get<double>();
    };
    const double appMedian = percentile(appSamples, 0.5);
    const double echoMedian = percentile(echoSamples, 0.5);
    const double appP99 = percentile(appSamples, 0.99);
    const double echoP99 = percentile(echoSamples, 0.99);
    std::printf("machine: %s\n", machineDescription().c_str());
    std::printf("message: %d bytes; the application and the bare echo take turns, %d rounds\n",
                message->at("bytes").get<int>(), rounds);
    std::printf("signed ping round trip, one phone, %zu commands: median %.1f us, p99 %.1f us\n",
                appSamples.size(), appMedian * 1000, appP99 * 1000);
    std::printf("bare echo round trip,   one phone, %zu commands: median %.1f us, p99 %.1f us\n",
                echoSamples.size(), echoMedian * 1000, echoP99 * 1000);
    std::printf("ratio to the echo: median %.2fx, p99 %.2fx\n", appMedian / echoMedian, appP99 / echoP99);
    std::printf("%d phones, one command in flight each: %.0f commands/s, echo %.0f/s, ratio %.0f%%\n",
                phoneCount, perSecond(*appThroughput), perSecond(*echoThroughput),
                100 * perSecond(*appThroughput) / perSecond(*echoThroughput));
    const auto stallText = [](const Stalls& stalls) {
        char text[160];
        std::snprintf(
            text, sizeof text, "longest %.2f ms, p99 %.2f ms (without waits for a processor: %.2f, %.2f ms)",
            stalls.longest * 1000, stalls.p99 * 1000, stalls.longestOwn * 1000, stalls.p99Own * 1000);
        return std::string(text);
    };
    std::printf("main-loop turns while the phones run (%zu probes): %s\n  idle floor: %s\n",
                phonesStalls.samples, stallText(phonesStalls).c_str(), stallText(idleStalls).c_str());
    const auto idleMixed = result.firstFor("mixedLatency", "idle");
    const auto loadedMixed = result.firstFor("mixedLatency", "mixed");
    if (idleMixed && loadedMixed) {
        const double idle = percentile(idleMixed->at("samplesMs").get<std::vector<double>>(), 0.5);
        const double loaded = percentile(loadedMixed->at("samplesMs").get<std::vector<double>>(), 0.5);
        std::printf(
            "mixed load (a phone's commands and pointer motion, a second phone's cold media_status, voice "
            "field reads, keep-awake switched on and off, 4 MiB page-service replies):\n"
            "  main-loop turns (%zu probes): %s\n"
            "  signed ping median: idle %.1f us, under the load %.1f us (%.2fx)\n"
            "  pointer: %zu motion packets decoded, %d pointer_move commands\n",
            mixedStalls.samples, stallText(mixedStalls).c_str(), idle * 1000, loaded * 1000, loaded / idle,
            motionPackets, loadedMixed->at("motion").value("commands", 0));
        mixed.print();
    }
    std::optional<double> baseline;
    for (const auto& [level, blocks] : cpu.byLevel) {
        const double perCommand = percentile(blocks, 0.5) / (cpuBlockPerPhone * phoneCount) * 1e6;
        if (!baseline) baseline = perCommand;
        std::printf("CPU per command with %4d results remembered: %.1f us (%+.0f%%), median of %zu blocks\n",
                    level, perCommand, 100 * (perCommand / *baseline - 1), blocks.size());
    }
    return 0;
}

}  // namespace

int main() {
    return run();
}
