// How fast the running application answers a paired phone, measured from the outside: the built
// program started as a user starts it (a fresh home folder, offscreen, loopback only, no system or
// session bus), one phone paired beforehand through the files the program reads, and the
// independent Node phone alternating signed "ping" commands with the same message sent to a bare
// TLS-PSK WebSocket echo server (bench/BareEchoServer.hpp) in this process. Everything the program
// does for a command is in the figure: its real command controller, logging and published state.
// Prints the medians and 99th percentiles of both, their ratio, and the program's CPU time per
// command. Build it in release (scripts/bench) for figures worth comparing.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "BareEchoServer.hpp"
#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Base/Uuid.hpp"
#include "BenchMachine.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Linux/FileKeychain.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/ChildProgram.hpp"
#include "Support/NodePeer.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

constexpr int rounds = 10;
constexpr int latencyCommands = 1500;
constexpr int throughputCommands = 2000;

struct Phone {
    std::string deviceID;
    std::string credentialID;
    base::Bytes key;
};

// What pairing would have left in the program's files: the trust data in its user defaults and the
// phone's key in its keychain folder (the file keychain, as the program uses on loopback only).
void pairBeforehand(const fs::path& home, const std::string& macID, const Phone& phone) {
    platform::FixedEnvironment environment{{"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                                           {"XDG_CACHE_HOME", (home / ".cache").string()}};
    const auto paths = platform::Paths::fromEnvironment(environment);
    auto keychain = std::make_shared<platform::FileKeychain>(paths.keychain);
    DeviceControlCredentialStore store(keychain, environment);
    keychain->add(store.service(), phone.credentialID, phone.key);

    PairingDataV2 data;
    data.macID = macID;
    data.pairedDevices.push_back(
        PairedDevice{base::Uuid::random(), phone.deviceID, "Bench phone", std::nullopt, PairingDate{100}});
    data.credentialIDsByDeviceID[phone.deviceID] = phone.credentialID;
    auto defaults = platform::UserDefaults::file(paths.userDefaults);
    defaults->set("Orvanta.PairingData.TrustSchemaVersion", 2);
    defaults->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
    defaults->setData("Orvanta.PairingData", *data.encode());
    defaults->synchronize();
}

int run() {
    if (auto reason = testsupport::nodePeerUnavailableReason()) {
        std::cerr << "cannot run: " << *reason << "\n";
        return 2;
    }
    testsupport::TemporaryDirectory folder;
    const fs::path home = folder.path() / "home";
    fs::create_directories(home);
    const std::string macID = base::Uuid::random().lowerText();
    const Phone phone{base::Uuid::random().lowerText(), base::Uuid::random().lowerText(),
                      base::randomBytes(32)};
    pairBeforehand(home, macID, phone);

    const fs::path log = folder.path() / "program.log";
    testsupport::ChildProgram program(ORVANTA_EXECUTABLE, home, log);
    const auto port = testsupport::waitUntilListening(program, home);
    if (!port) {
        std::cerr << "the program never listened:\n" << testsupport::readTextFile(log) << "\n";
        return 1;
    }
    bench::BareEchoServer echo({{"device:" + phone.credentialID, phone.key}});

    const nlohmann::json arguments = {{"port", *port},
                                      {"echoPort", echo.port()},
                                      {"macDeviceID", macID},
                                      {"rounds", rounds},
                                      {"latencyCommands", latencyCommands},
                                      {"throughputCommands", throughputCommands},
                                      {"phones",
                                       {{{"identity", "device:" + phone.credentialID},
                                         {"keyHex", base::hexEncode(phone.key)},
                                         {"deviceID", phone.deviceID}}}}};
    // The program's own idle work (timers, the desktop it watches) once its start has settled,
    // so that the CPU per command can leave it out.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto idleBefore = bench::processCpuSeconds(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto cpuBefore = bench::processCpuSeconds(program.pid());
    const auto started = std::chrono::steady_clock::now();
    const auto result = testsupport::runNodePeer("command-bench-phone.mjs", arguments);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto cpuAfter = bench::processCpuSeconds(program.pid());

    const auto appLatency = result.firstFor("latency", "app");
    const auto echoLatency = result.firstFor("latency", "echo");
    const auto message = result.first("message");
    if (!appLatency || !echoLatency || !message || result.exitCode != 0) {
        std::cerr << "the phone did not finish: " << nlohmann::json(result.events).dump() << "\n"
                  << testsupport::readTextFile(log) << "\n";
        return 1;
    }
    const auto appSamples = appLatency->at("samplesMs").get<std::vector<double>>();
    const auto echoSamples = echoLatency->at("samplesMs").get<std::vector<double>>();
    const double appMedian = bench::percentile(appSamples, 0.5);
    const double echoMedian = bench::percentile(echoSamples, 0.5);
    const double appP99 = bench::percentile(appSamples, 0.99);
    const double echoP99 = bench::percentile(echoSamples, 0.99);
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    std::printf(
        "the running program, one phone; message: %d bytes; program and bare echo take turns, %d rounds\n",
        message->at("bytes").get<int>(), rounds);
    std::printf("signed ping round trip, %zu commands: median %.1f us, p99 %.1f us\n", appSamples.size(),
                appMedian * 1000, appP99 * 1000);
    std::printf("bare echo round trip,   %zu commands: median %.1f us, p99 %.1f us\n", echoSamples.size(),
                echoMedian * 1000, echoP99 * 1000);
    std::printf("ratio to the echo: median %.2fx, p99 %.2fx\n", appMedian / echoMedian, appP99 / echoP99);
    if (idleBefore && cpuBefore && cpuAfter) {
        // The warm-up, latency and throughput commands all went to the program.
        const int commands = std::min(200, latencyCommands / rounds) + latencyCommands + throughputCommands;
        const double idlePerSecond = *cpuBefore - *idleBefore;
        const double busy = *cpuAfter - *cpuBefore;
        std::printf(
            "program CPU per command: %.1f us (%d commands in %.2f s; idle work %.1f ms/s left out, "
            "%.1f us with it)\n",
            std::max(0.0, busy - idlePerSecond * seconds) / commands * 1e6, commands, seconds,
            idlePerSecond * 1000, busy / commands * 1e6);
    }
    if (const char* keep = std::getenv("OUTSIDE_BENCH_LOG"))
        fs::copy_file(log, keep, fs::copy_options::overwrite_existing);
    program.signal(SIGTERM);
    if (program.waitForExit(std::chrono::seconds(30)) != 0)
        std::cerr << "the program did not end in order:\n" << testsupport::readTextFile(log) << "\n";
    return 0;
}

}  // namespace

int main() {
    return run();
}
