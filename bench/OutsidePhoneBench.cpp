// How fast the running application answers a paired phone, measured from the outside: the built
// program started as a user starts it (a fresh home folder, offscreen, loopback only, no system or
// session bus), one phone paired beforehand through the files the program reads, and the
// independent Node phone alternating signed "ping" commands with the same message sent to the
// developers' bare TLS-PSK WebSocket echo (psk_echo, a process of its own; the in-process
// bench/BareEchoServer.hpp where it was not built). Everything the program does for a command is
// in the figure: its real command controller, logging and published state.
// Runs twice: at rest, then under a load the bench makes itself (a spinning thread per processor).
// Prints the medians and 99th percentiles of both targets and their ratios for each, the share of
// each target's answers slower than 1 ms, the program's and the echo's CPU time per command, each
// of their threads' wake-ups and waits for a processor per command, and the phone's own.
// `--stages` starts the program with its per-step command timestamps on and prints them (one run,
// at rest). `--control` puts a second echo where the program stands: the same run with two equal
// servers, whose ratios show how far the figures move by chance alone. `--pings N` sends N pings
// to each target (80 000 by default) in turns of a thousand. Build it in release (scripts/bench)
// for figures worth comparing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "BareEchoServer.hpp"
#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Base/Uuid.hpp"
#include "BenchMachine.hpp"
#include "BusyLoad.hpp"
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

// Pings a target: `--pings` sets them, in rounds of a thousand (ten at the least). Under load about
// one answer in a hundred waits out a scheduler slice, so a run's 99th percentile falls on either
// side of that step by chance: with 10 000 pings the ratio of two equal echoes' ranged from 0.3x
// to 11x from run to run, with 80 000 from 0.6x to 1.6x.
constexpr int defaultPings = 80000;
constexpr int pingsPerRound = 1000;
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

struct Latency {
    double appMedian = 0;
    double appP99 = 0;
    double echoMedian = 0;
    double echoP99 = 0;
    // The share of answers slower than a millisecond. Under load a few answers wait a whole
    // scheduler slice; where about 1 % do, the 99th percentile jumps between a few hundred
    // microseconds and a few milliseconds from run to run, and these shares compare the two
    // tails better than the ratio of their 99th percentiles.
    double appSlowShare = 0;
    double echoSlowShare = 0;
    int bytes = 0;
    // The phone's own thread per command: its time on a processor and waiting for one.
    double appPhoneRun = 0;
    double appPhoneWait = 0;
    double echoPhoneRun = 0;
    double echoPhoneWait = 0;
};

double shareAbove(const std::vector<double>& samples, double limit) {
    if (samples.empty()) return 0;
    const auto slow =
        std::count_if(samples.begin(), samples.end(), [limit](double sample) { return sample > limit; });
    return double(slow) / double(samples.size());
}

// The floor echo: the shared tool as a process of its own when it was built, else in-process.
class FloorEcho {
public:
    FloorEcho(const fs::path& folder, const Phone& phone, const std::string& name) {
#ifdef ORVANTA_FLOOR_ECHO
        const fs::path log = folder / (name + ".log");
        process_.emplace(ORVANTA_FLOOR_ECHO, folder, log,
                         testsupport::ChildProgram::Options{.arguments = {base::hexEncode(phone.key)}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && port_ == 0) {
            std::istringstream text(testsupport::readTextFile(log));
            if (!(text >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
#else
        (void)folder;
        (void)name;
        inProcess_.emplace(
            std::vector<platform::TlsPskIdentity>{{"device:" + phone.credentialID, phone.key}});
        port_ = inProcess_->port();
#endif
    }

    int port() const {
        return port_;
    }
    std::optional<pid_t> pid() const {
        return process_ ? std::optional(process_->pid()) : std::nullopt;
    }
    std::string description() const {
        return process_ ? "psk_echo, a process of its own" : "in-process echo (psk_echo was not built)";
    }

private:
    std::optional<testsupport::ChildProgram> process_;
    std::optional<bench::BareEchoServer> inProcess_;
    int port_ = 0;
};

std::optional<Latency> measure(const nlohmann::json& arguments) {
    const auto result = testsupport::runNodePeer("command-bench-phone.mjs", arguments);
    const auto appLatency = result.firstFor("latency", "app");
    const auto echoLatency = result.firstFor("latency", "echo");
    const auto message = result.first("message");
    if (!appLatency || !echoLatency || !message || result.exitCode != 0) {
        std::cerr << "the phone did not finish (exit status " << result.exitCode
                  << "): " << nlohmann::json(result.events).dump() << "\n";
        return std::nullopt;
    }
    const auto appSamples = appLatency->at("samplesMs").get<std::vector<double>>();
    const auto echoSamples = echoLatency->at("samplesMs").get<std::vector<double>>();
    const auto phoneMicroseconds = [](const nlohmann::json& latency, const char* key) {
        const auto phone = latency.find("phone");
        const auto samples = latency.at("samplesMs").size();
        if (phone == latency.end() || !phone->contains(key) || samples == 0) return 0.0;
        return phone->at(key).get<double>() * 1000 / double(samples);
    };
    return Latency{bench::percentile(appSamples, 0.5) * 1000,
                   bench::percentile(appSamples, 0.99) * 1000,
                   bench::percentile(echoSamples, 0.5) * 1000,
                   bench::percentile(echoSamples, 0.99) * 1000,
                   shareAbove(appSamples, 1.0),
                   shareAbove(echoSamples, 1.0),
                   message->at("bytes").get<int>(),
                   phoneMicroseconds(*appLatency, "runMs"),
                   phoneMicroseconds(*appLatency, "waitMs"),
                   phoneMicroseconds(*echoLatency, "runMs"),
                   phoneMicroseconds(*echoLatency, "waitMs")};
}

// What stands where the program does: the program itself, or in the control run a second copy of
// the echo, which shows how far the ratios move when both targets are the same server.
struct Target {
    const char* name;     // "program"
    const char* answers;  // "signed ping"
};

void printLatency(const Target& target, const std::string& label, const Latency& latency) {
    std::printf(
        "%s: %s median %.1f us, p99 %.1f us; echo median %.1f us, p99 %.1f us; "
        "slower than 1 ms: %s %.2f %%, echo %.2f %%\n",
        label.c_str(), target.answers, latency.appMedian, latency.appP99, latency.echoMedian, latency.echoP99,
        target.answers, latency.appSlowShare * 100, latency.echoSlowShare * 100);
    std::printf(
        "  the phone per command, to the %s: %.1f us run, %.1f us waited for a CPU; "
        "to the echo: %.1f us run, %.1f us waited\n",
        target.name, latency.appPhoneRun, latency.appPhoneWait, latency.echoPhoneRun, latency.echoPhoneWait);
}

// Each thread that slept and was woken or ran while the phone's commands ran, per command, and
// how long it waited for a processor once it was ready. Beside the phone's own wait this tells
// whose wait a slow answer under load is.
void printWakeUps(const char* who, const std::map<int, bench::ThreadSwitches>& before,
                  const std::map<int, bench::ThreadSwitches>& after, int commands) {
    std::printf("%s threads per command: woken (voluntary switches), displaced, CPU, waited for a CPU:\n",
                who);
    for (const auto& [thread, counts] : after) {
        const auto earlier = before.find(thread);
        const bool known = earlier != before.end();
        const long woken = counts.voluntary - (known ? earlier->second.voluntary : 0);
        const long displaced = counts.involuntary - (known ? earlier->second.involuntary : 0);
        const double ran = counts.runSeconds - (known ? earlier->second.runSeconds : 0);
        const double waited = counts.waitSeconds - (known ? earlier->second.waitSeconds : 0);
        if (woken + displaced < commands / 100) continue;
        std::printf("  thread %d (%s): %.2f woken, %.2f displaced, %.1f us, waited %.1f us\n", thread,
                    counts.name.c_str(), double(woken) / commands, double(displaced) / commands,
                    ran / commands * 1e6, waited / commands * 1e6);
    }
}

// The program's and the echo's threads, counted across one measurement.
struct ThreadCounts {
    std::map<int, bench::ThreadSwitches> program;
    std::map<int, bench::ThreadSwitches> echo;
};

ThreadCounts countThreads(std::optional<pid_t> program, std::optional<pid_t> echo) {
    const auto count = [](std::optional<pid_t> pid) {
        return pid ? bench::threadSwitches(*pid) : std::map<int, bench::ThreadSwitches>{};
    };
    return {count(program), count(echo)};
}

void printThreads(const Target& target, const ThreadCounts& before, const ThreadCounts& after, int commands) {
    if (!after.program.empty()) printWakeUps(target.name, before.program, after.program, commands);
    if (!after.echo.empty()) printWakeUps("echo", before.echo, after.echo, commands);
}

enum class Mode { atRestAndUnderLoad, stages, control };

int run(Mode mode, int latencyCommands) {
    const int rounds = std::max(10, latencyCommands / pingsPerRound);
    const bool stages = mode == Mode::stages;
    const bool control = mode == Mode::control;
    const Target target = control ? Target{"second echo", "second echo"} : Target{"program", "signed ping"};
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
    const fs::path stageReport = folder.path() / "stages.txt";
    testsupport::ChildProgram::Options options;
    if (stages) options.environment.push_back("ORVANTA_COMMAND_STAGES=" + stageReport.string());
    std::optional<testsupport::ChildProgram> program;
    std::optional<FloorEcho> secondEcho;
    std::optional<int> port;
    std::optional<pid_t> targetPid;
    if (control) {
        secondEcho.emplace(folder.path(), phone, "second-echo");
        if (secondEcho->port() != 0) port = secondEcho->port();
        targetPid = secondEcho->pid();
    } else {
        program.emplace(ORVANTA_EXECUTABLE, home, log, options);
        port = testsupport::waitUntilListening(*program, home);
        targetPid = program->pid();
    }
    if (!port) {
        std::cerr << "the " << target.name << " never listened:\n" << testsupport::readTextFile(log) << "\n";
        return 1;
    }
    const FloorEcho echo(folder.path(), phone, "echo");
    if (echo.port() == 0) {
        std::cerr << "the echo never listened\n";
        return 1;
    }

    nlohmann::json arguments = {{"port", *port},
                                {"echoPort", echo.port()},
                                {"macDeviceID", macID},
                                {"rounds", rounds},
                                {"latencyCommands", latencyCommands},
                                {"throughputCommands", throughputCommands},
                                {"phones",
                                 {{{"identity", "device:" + phone.credentialID},
                                   {"keyHex", base::hexEncode(phone.key)},
                                   {"deviceID", phone.deviceID}}}}};
    if (control) arguments["appIsEcho"] = true;
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    if (control) {
        std::printf(
            "control: a second echo where the program stands, one phone; floor: %s; the two take "
            "turns, %d rounds\n",
            echo.description().c_str(), rounds);
    } else {
        std::printf("the running program, one phone; floor: %s; program and echo take turns, %d rounds\n",
                    echo.description().c_str(), rounds);
    }
    // The program's own idle work (timers, the desktop it watches) once its start has settled,
    // so that the CPU per command can leave it out.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto cpuOf = [](std::optional<pid_t> pid) {
        return pid ? bench::processCpuSeconds(*pid) : std::nullopt;
    };
    const auto idleBefore = cpuOf(targetPid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto cpuBefore = cpuOf(targetPid);
    const auto echoCpuBefore = cpuOf(echo.pid());
    const auto switchesBefore = countThreads(targetPid, echo.pid());
    const std::string restLoad = bench::loadAverage();
    const auto started = std::chrono::steady_clock::now();
    const auto atRest = measure(arguments);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto cpuAfter = cpuOf(targetPid);
    const auto echoCpuAfter = cpuOf(echo.pid());
    const auto switchesAfter = countThreads(targetPid, echo.pid());
    if (!atRest) {
        std::cerr << testsupport::readTextFile(log) << "\n";
        return 1;
    }
    // The warm-up, latency and throughput commands all went to the program, and as many to the echo.
    const int latencyRun = std::min(200, latencyCommands / rounds) + latencyCommands;
    const int commands = latencyRun + throughputCommands;
    std::printf("message: %d bytes; %d commands to each target\n", atRest->bytes, commands);
    printLatency(target, "at rest (load " + restLoad + ")", *atRest);
    if (idleBefore && cpuBefore && cpuAfter) {
        const double idlePerSecond = *cpuBefore - *idleBefore;
        const double busy = *cpuAfter - *cpuBefore;
        std::printf("%s CPU per command: %.1f us (idle work %.1f ms/s left out, %.1f us with it)",
                    target.name, std::max(0.0, busy - idlePerSecond * seconds) / commands * 1e6,
                    idlePerSecond * 1000, busy / commands * 1e6);
        if (echoCpuBefore && echoCpuAfter)
            std::printf("; echo CPU per message: %.1f us", (*echoCpuAfter - *echoCpuBefore) / commands * 1e6);
        std::printf("\n");
    }
    printThreads(target, switchesBefore, switchesAfter, commands);

    std::optional<Latency> underLoad;
    if (!stages) {
        const unsigned spinners = bench::usableProcessors();
        arguments["throughputCommands"] = 0;
        const bench::BusyLoad load(spinners);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string loaded = bench::loadAverage();
        const auto loadedBefore = countThreads(targetPid, echo.pid());
        underLoad = measure(arguments);
        const auto loadedAfter = countThreads(targetPid, echo.pid());
        if (!underLoad) {
            std::cerr << testsupport::readTextFile(log) << "\n";
            return 1;
        }
        printLatency(target,
                     "under load (" + std::to_string(spinners) + " spinning threads, load " + loaded + ")",
                     *underLoad);
        printThreads(target, loadedBefore, loadedAfter, latencyRun);
    }
    std::printf("ratio to the echo at rest: median %.2fx, p99 %.2fx\n",
                atRest->appMedian / atRest->echoMedian, atRest->appP99 / atRest->echoP99);
    if (underLoad) {
        std::printf("ratio to the echo under load: median %.2fx, p99 %.2fx\n",
                    underLoad->appMedian / underLoad->echoMedian, underLoad->appP99 / underLoad->echoP99);
    }
    if (!program) return 0;
    if (const char* keep = std::getenv("OUTSIDE_BENCH_LOG"))
        fs::copy_file(log, keep, fs::copy_options::overwrite_existing);
    program->signal(SIGTERM);
    if (program->waitForExit(std::chrono::seconds(30)) != 0)
        std::cerr << "the program did not end in order:\n" << testsupport::readTextFile(log) << "\n";
    if (stages) {
        std::printf("the program's steps per command, each from the one before (us):\n%s",
                    testsupport::readTextFile(stageReport).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Mode mode = Mode::atRestAndUnderLoad;
    int pings = defaultPings;
    for (int index = 1; index < argc; ++index) {
        const std::string_view option = argv[index];
        if (option == "--stages") {
            mode = Mode::stages;
        } else if (option == "--control") {
            mode = Mode::control;
        } else if (option == "--pings" && index + 1 < argc && std::atoi(argv[index + 1]) >= 100) {
            pings = std::atoi(argv[++index]);
        } else {
            std::cerr << "usage: OutsidePhoneBench [--stages | --control] [--pings N (100 or more)]\n";
            return 2;
        }
    }
    return run(mode, pings);
}
