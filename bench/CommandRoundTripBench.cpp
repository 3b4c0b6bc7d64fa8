// How fast a paired phone is answered: the real TLS-PSK WebSocket listener on loopback, the real
// trust store checking every hello and command signature, and the inbound command pipeline
// answering "ping". The phones are the independent Node peer, all in one Node process.
//
// Prints the median and 99th percentile round trip of one phone sending one command at a time,
// and the commands per second eight phones get through together, with the machine it ran on.
// Build it in release (scripts/bench) for figures worth comparing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "Base/Bytes.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Crypto.hpp"
#include "Orvantis/Core/InboundCommandPipeline.hpp"
#include "Orvantis/Fakes/FakePairedDevices.hpp"
#include "Orvantis/Fakes/RecordingCommandController.hpp"
#include "Orvantis/Fakes/RecordingNowPlayingCache.hpp"
#include "Orvantis/Fakes/RecordingPointerController.hpp"
#include "Orvantis/Fakes/RecordingVoiceInput.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/MachineDescription.hpp"
#include "Support/NodePeer.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "tests/Orvantis/SecureControl/ServerCommandChannel.hpp"

namespace {

using namespace orvanta;

constexpr int phoneCount = 8;
constexpr int latencyCommands = 2000;
constexpr int throughputCommands = 8000;

double percentile(std::vector<double> samples, double fraction) {
    std::ranges::sort(samples);
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

int run() {
    if (auto reason = testsupport::nodePeerUnavailableReason()) {
        std::cerr << "cannot run: " << *reason << "\n";
        return 2;
    }
    base::MainLoop loop;
    base::SystemControlTimeSource clock(loop);
    platform::LinuxSecureTransport transport(boost::asio::ip::make_address("127.0.0.1"));
    platform::InMemoryBonjourPublisher bonjour;
    auto defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    testsupport::TemporaryDirectory folder;
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    auto store = std::make_shared<DeviceControlCredentialStore>(keychain, environment);

    // Eight phones paired before the run, each with its own committed key.
    const std::string macID = base::Uuid::random().lowerText();
    PairingDataV2 data;
    data.macID = macID;
    nlohmann::json phones = nlohmann::json::array();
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
        phones.push_back({{"identity", "device:" + credentialID},
                          {"keyHex", base::hexEncode(key)},
                          {"deviceID", deviceID}});
    }
    defaults->set("Orvanta.PairingData.TrustSchemaVersion", 2);
    defaults->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
    defaults->setData("Orvanta.PairingData", *data.encode());
    PairingManager pairing(defaults, store, LegacyTransportIdentity(keychain, folder.path()), clock,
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
    auto pipeline = InboundCommandPipeline::create(
        {pairing, pairedDevices, channel, voice, pointer, commands, nowPlaying, [] { return true; }}, clock);
    server.onCommand = [&](const CommandMessage& command, const InboundCommandContext& context) {
        pipeline->handleCommandMessage(command, context);
    };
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
    const nlohmann::json arguments = {{"port", port},
                                      {"macDeviceID", macID},
                                      {"latencyCommands", latencyCommands},
                                      {"throughputCommands", throughputCommands},
                                      {"phones", phones}};
    std::thread phonesThread([&] {
        result = testsupport::runNodePeer("command-bench-phone.mjs", arguments);
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    phonesThread.join();
    server.stop();
    loop.poll();

    const auto latency = result.first("latency");
    const auto throughput = result.first("throughput");
    if (!latency || !throughput) {
        std::cerr << "the phones did not finish: " << nlohmann::json(result.events).dump() << "\n";
        return 1;
    }
    const auto samples = latency->at("samplesMs").get<std::vector<double>>();
    const double commandsPerSecond =
        throughput->at("commands").get<double>() / throughput->at("seconds").get<double>();
    std::printf("machine: %s\n", testsupport::machineDescription().c_str());
    std::printf("signed ping round trip, one phone, %zu commands: median %.3f ms, p99 %.3f ms\n",
                samples.size(), percentile(samples, 0.5), percentile(samples, 0.99));
    std::printf("signed pings with %d phones connected: %.0f commands/s (%d commands in %.2f s)\n",
                phoneCount, commandsPerSecond, throughput->at("commands").get<int>(),
                throughput->at("seconds").get<double>());
    return 0;
}

}  // namespace

int main() {
    return run();
}
