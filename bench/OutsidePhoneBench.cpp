// How fast the running application answers a paired phone, measured from the outside: the built
// program started as a user starts it (a fresh home folder, loopback only) in two settings, and the
// independent Node phone alternating signed "ping" commands with the same message sent to the
// developers' bare TLS-PSK WebSocket echo (psk_echo, a process of its own; the in-process
// bench/BareEchoServer.hpp where it was not built). Everything the program does for a command is
// in the figure: its real command controller, logging and published state.
// The settings: offscreen with no system or session bus, one phone paired beforehand through the
// files the program reads; and a user's desktop (tests/fixtures/user-desktop.sh: Xvfb, openbox,
// trayer as the tray, a session bus with the accessibility bus's launcher), the program on its
// display and bus, the phone paired through the tray's menu and the QR code of the pairing window.
// Each setting runs twice: at rest, then under a load the bench makes itself (a spinning thread per
// processor). Prints the medians and 99th percentiles of both targets and their ratios for each,
// the share of each target's answers slower than 1 ms, the program's and the echo's CPU time per
// command, each of their threads' wake-ups and waits for a processor per command, and the phone's
// own; then both settings side by side.
// `--setting offscreen|desktop|both` picks the settings (both by default); `--accessibility` turns
// the desktop's accessibility on. `--stages` starts the program with its per-step command
// timestamps on and prints them (at rest only). `--control` puts a second echo where the program
// stands: the same run with two equal servers, whose ratios show how far the figures move by
// chance alone. `--pings N` sends N pings to each target (80 000 by default) in turns of a
// thousand. `--pace US` has the phone work that long between an answer and its next command, to
// either target: a server's CPU per command grows with the time it sleeps between commands, so two
// servers compare only when the same phone paces both. Build it in release (scripts/bench) for
// figures worth comparing.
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
#include <vector>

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
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "TrayPairedPhone.hpp"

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

// Where the program runs. Offscreen: no display and no bus, paired beforehand through its files.
// On a desktop: the way a user runs it, on an X display with a window manager and a tray, a
// session bus with the accessibility bus's launcher on it, paired through its tray's menu and the
// QR code its pairing window shows.
enum class Setting { offscreen, desktop };

struct RunOptions {
    Mode mode = Mode::atRestAndUnderLoad;
    int pings = defaultPings;
    std::vector<Setting> settings{Setting::offscreen, Setting::desktop};
    bool accessibility = false;
    int paceMicroseconds = 0;
};

std::string describe(Setting setting, bool accessibility) {
    if (setting == Setting::offscreen) return "offscreen, no bus, paired through its files";
    return std::string(
               "a user's desktop (Xvfb, openbox, trayer; a session bus with the accessibility "
               "launcher, accessibility ") +
           (accessibility ? "on" : "off") + "), paired through the tray's QR code";
}

// One setting's figures, for the summary at the end.
struct SettingFigures {
    std::string name;
    Latency atRest;
    std::optional<Latency> underLoad;
    std::optional<double> programCpu;
    std::optional<double> echoCpu;
};

// None when the setting could not be measured; `unavailable` says when that is because this
// machine cannot run it (no desktop rig), which is no failure.
std::optional<SettingFigures> measureSetting(const RunOptions& options, Setting setting, bool& unavailable) {
    const int latencyCommands = options.pings;
    const int rounds = std::max(10, latencyCommands / pingsPerRound);
    const bool stages = options.mode == Mode::stages;
    const bool control = options.mode == Mode::control;
    const bool desktop = !control && setting == Setting::desktop;
    const Target target = control ? Target{"second echo", "second echo"} : Target{"program", "signed ping"};
    testsupport::TemporaryDirectory folder;
    const fs::path home = folder.path() / "home";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    std::string macID = base::Uuid::random().lowerText();
    Phone phone{base::Uuid::random().lowerText(), base::Uuid::random().lowerText(), base::randomBytes(32)};
    if (!desktop) pairBeforehand(home, macID, phone);

    // The desktop outlives the program on it.
    std::optional<testsupport::Rig> userDesktop;
    const fs::path log = folder.path() / "program.log";
    const fs::path stageReport = folder.path() / "stages.txt";
    testsupport::ChildProgram::Options programOptions;
    // The menu row and the window the tray pairing looks for are named in English.
    programOptions.environment = {"LANGUAGE=en", "LANG=C.UTF-8", "LC_ALL"};
    if (stages) programOptions.environment.push_back("ORVANTA_COMMAND_STAGES=" + stageReport.string());
    if (desktop) {
        userDesktop.emplace("user-desktop.sh", options.accessibility
                                                   ? std::vector<std::string>{"--accessibility"}
                                                   : std::vector<std::string>{});
        if (!userDesktop->ready()) {
            std::printf("the desktop setting cannot run here: %s\n",
                        userDesktop->unavailableReason().c_str());
            unavailable = true;
            return std::nullopt;
        }
        programOptions.sessionBus = userDesktop->value("BUS_ADDRESS");
        programOptions.environment.push_back("DISPLAY=" + userDesktop->value("DISPLAY"));
        programOptions.environment.push_back("QT_QPA_PLATFORM");
    }
    std::optional<testsupport::ChildProgram> program;
    std::optional<FloorEcho> secondEcho;
    std::optional<int> port;
    std::optional<pid_t> targetPid;
    if (control) {
        secondEcho.emplace(folder.path(), phone, "second-echo");
        if (secondEcho->port() != 0) port = secondEcho->port();
        targetPid = secondEcho->pid();
    } else {
        program.emplace(ORVANTA_EXECUTABLE, home, log, programOptions);
        port = testsupport::waitUntilListening(*program, home);
        targetPid = program->pid();
    }
    if (!port) {
        std::cerr << "the " << target.name << " never listened:\n" << testsupport::readTextFile(log) << "\n";
        return std::nullopt;
    }
    if (desktop) {
        std::string failure;
        const auto paired =
            bench::TrayPairedPhone::pair(userDesktop->value("DISPLAY"), folder.path(), failure);
        if (!paired) {
            std::cerr << "pairing through the tray failed: " << failure << "\n"
                      << testsupport::readTextFile(log) << "\n";
            return std::nullopt;
        }
        phone = Phone{paired->deviceID, paired->credentialID, paired->key};
        macID = paired->macID;
    }
    const FloorEcho echo(folder.path(), phone, "echo");
    if (echo.port() == 0) {
        std::cerr << "the echo never listened\n";
        return std::nullopt;
    }

    nlohmann::json arguments = {{"port", *port},
                                {"echoPort", echo.port()},
                                {"macDeviceID", macID},
                                {"rounds", rounds},
                                {"latencyCommands", latencyCommands},
                                {"throughputCommands", throughputCommands},
                                {"paceMicroseconds", options.paceMicroseconds},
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
        std::printf(
            "the running program (%s), one phone; floor: %s; program and echo take turns, %d rounds\n",
            describe(setting, options.accessibility).c_str(), echo.description().c_str(), rounds);
    }
    if (options.paceMicroseconds > 0) {
        std::printf("the phone works %d us between one answer and its next command, to either target\n",
                    options.paceMicroseconds);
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
        return std::nullopt;
    }
    SettingFigures figures{control ? "control" : (desktop ? "desktop" : "offscreen"), *atRest, std::nullopt,
                           std::nullopt, std::nullopt};
    // The warm-up, latency and throughput commands all went to the program, and as many to the echo.
    const int latencyRun = std::min(200, latencyCommands / rounds) + latencyCommands;
    const int commands = latencyRun + throughputCommands;
    std::printf("message: %d bytes; %d commands to each target\n", atRest->bytes, commands);
    printLatency(target, "at rest (load " + restLoad + ")", *atRest);
    if (idleBefore && cpuBefore && cpuAfter) {
        const double idlePerSecond = *cpuBefore - *idleBefore;
        const double busy = *cpuAfter - *cpuBefore;
        figures.programCpu = std::max(0.0, busy - idlePerSecond * seconds) / commands * 1e6;
        std::printf("%s CPU per command: %.1f us (idle work %.1f ms/s left out, %.1f us with it)",
                    target.name, *figures.programCpu, idlePerSecond * 1000, busy / commands * 1e6);
        if (echoCpuBefore && echoCpuAfter) {
            figures.echoCpu = (*echoCpuAfter - *echoCpuBefore) / commands * 1e6;
            std::printf("; echo CPU per message: %.1f us", *figures.echoCpu);
        }
        std::printf("\n");
    }
    printThreads(target, switchesBefore, switchesAfter, commands);

    if (!stages) {
        const unsigned spinners = bench::usableProcessors();
        arguments["throughputCommands"] = 0;
        const bench::BusyLoad load(spinners);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string loaded = bench::loadAverage();
        const auto loadedBefore = countThreads(targetPid, echo.pid());
        figures.underLoad = measure(arguments);
        const auto loadedAfter = countThreads(targetPid, echo.pid());
        if (!figures.underLoad) {
            std::cerr << testsupport::readTextFile(log) << "\n";
            return std::nullopt;
        }
        printLatency(target,
                     "under load (" + std::to_string(spinners) + " spinning threads, load " + loaded + ")",
                     *figures.underLoad);
        printThreads(target, loadedBefore, loadedAfter, latencyRun);
    }
    std::printf("ratio to the echo at rest: median %.2fx, p99 %.2fx\n",
                atRest->appMedian / atRest->echoMedian, atRest->appP99 / atRest->echoP99);
    if (figures.underLoad) {
        std::printf("ratio to the echo under load: median %.2fx, p99 %.2fx\n",
                    figures.underLoad->appMedian / figures.underLoad->echoMedian,
                    figures.underLoad->appP99 / figures.underLoad->echoP99);
    }
    if (!program) return figures;
    if (const char* keep = std::getenv("OUTSIDE_BENCH_LOG"))
        fs::copy_file(log, keep, fs::copy_options::overwrite_existing);
    program->signal(SIGTERM);
    if (program->waitForExit(std::chrono::seconds(30)) != 0)
        std::cerr << "the program did not end in order:\n" << testsupport::readTextFile(log) << "\n";
    if (stages) {
        std::printf("the program's steps per command, each from the one before (us):\n%s",
                    testsupport::readTextFile(stageReport).c_str());
    }
    return figures;
}

// Both settings side by side: the ratios to the echo measured in the same run, and the CPU each
// server spent per command.
void printSummary(const std::vector<SettingFigures>& all) {
    if (all.size() < 2) return;
    std::printf("summary (program against the echo; CPU per command, program / echo):\n");
    for (const auto& figures : all) {
        std::printf("  %-9s at rest median %.2fx, p99 %.2fx", figures.name.c_str(),
                    figures.atRest.appMedian / figures.atRest.echoMedian,
                    figures.atRest.appP99 / figures.atRest.echoP99);
        if (figures.underLoad) {
            std::printf("; under load median %.2fx, p99 %.2fx",
                        figures.underLoad->appMedian / figures.underLoad->echoMedian,
                        figures.underLoad->appP99 / figures.underLoad->echoP99);
        }
        if (figures.programCpu && figures.echoCpu)
            std::printf("; CPU %.1f / %.1f us", *figures.programCpu, *figures.echoCpu);
        std::printf("\n");
    }
}

int run(const RunOptions& options) {
    if (auto reason = testsupport::nodePeerUnavailableReason()) {
        std::cerr << "cannot run: " << *reason << "\n";
        return 2;
    }
    // The control stands an echo where the program does: the program's setting plays no part.
    const std::vector<Setting> settings =
        options.mode == Mode::control ? std::vector<Setting>{Setting::offscreen} : options.settings;
    std::vector<SettingFigures> all;
    bool failed = false;
    for (const auto setting : settings) {
        if (settings.size() > 1) std::printf("== %s\n", describe(setting, options.accessibility).c_str());
        bool unavailable = false;
        if (auto figures = measureSetting(options, setting, unavailable))
            all.push_back(std::move(*figures));
        else
            failed = failed || !unavailable;
        std::fflush(stdout);
    }
    printSummary(all);
    return failed || all.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    RunOptions options;
    bool usage = false;
    for (int index = 1; index < argc && !usage; ++index) {
        const std::string_view option = argv[index];
        const bool hasValue = index + 1 < argc;
        if (option == "--stages") {
            options.mode = Mode::stages;
        } else if (option == "--control") {
            options.mode = Mode::control;
        } else if (option == "--pings" && hasValue && std::atoi(argv[index + 1]) >= 100) {
            options.pings = std::atoi(argv[++index]);
        } else if (option == "--pace" && hasValue && std::atoi(argv[index + 1]) >= 0) {
            options.paceMicroseconds = std::atoi(argv[++index]);
        } else if (option == "--setting" && hasValue) {
            const std::string_view value = argv[++index];
            if (value == "offscreen")
                options.settings = {Setting::offscreen};
            else if (value == "desktop")
                options.settings = {Setting::desktop};
            else if (value == "both")
                options.settings = {Setting::offscreen, Setting::desktop};
            else
                usage = true;
        } else if (option == "--accessibility") {
            options.accessibility = true;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::cerr
            << "usage: OutsidePhoneBench [--stages | --control] [--pings N (100 or more)]\n"
               "                         [--setting offscreen|desktop|both] [--accessibility] [--pace US]\n";
        return 2;
    }
    return run(options);
}
