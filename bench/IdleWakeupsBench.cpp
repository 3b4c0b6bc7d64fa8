// What the running application costs while nobody uses it: the built program started as a user
// starts it (a fresh home folder, offscreen, loopback only, no system or session bus), no phone,
// every feature at its default (off), left alone for ten seconds once its start has settled: as
// the login session starts it (no window), and as a user starts it, once the preferences window
// that opens then has stopped asking for access.
// Counts how often its threads went to sleep and woke again (their voluntary context switches,
// from /proc) and the CPU it used. Goal: at most one wake-up a second; nothing may poll for a
// feature that is off. Build it in release (scripts/bench).

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMachine.hpp"
#include "Support/ChildProgram.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;

constexpr auto idleSeconds = 10;

struct IdleCounters {
    long long voluntary = 0;
    long long involuntary = 0;
    int threads = 0;
    // Each thread's own wake-ups so far, by "name (id)", so the one that polls can be named.
    std::map<std::string, long long> perThread;
};

// The context switches of every thread of the process so far.
std::optional<IdleCounters> idleCountersOf(pid_t pid) {
    IdleCounters counters;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        ++counters.threads;
        std::string name;
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            fields >> key;
            if (key == "Name:") {
                std::getline(fields >> std::ws, name);
                continue;
            }
            long long value = 0;
            fields >> value;
            if (key == "voluntary_ctxt_switches:") {
                counters.voluntary += value;
                counters.perThread[name + " (" + task.path().filename().string() + ")"] = value;
            }
            if (key == "nonvoluntary_ctxt_switches:") counters.involuntary += value;
        }
    }
    if (error || counters.threads == 0) return std::nullopt;
    return counters;
}

struct IdleRun {
    const char* title;
    std::vector<std::string> arguments;
    // How long after the program listens it is left to settle before counting begins.
    int settleSeconds;
    // Whether the goal applies: the window's bounded access poll is a feature that is on.
    bool judged;
};

// Runs the program once as `run` says and prints its idle figures; none when it could not be read.
std::optional<double> measureIdle(const IdleRun& run) {
    testsupport::TemporaryDirectory folder;
    const fs::path home = folder.path() / "home";
    fs::create_directories(home);
    const fs::path log = folder.path() / "program.log";
    testsupport::ChildProgram program(ORVANTA_EXECUTABLE, home, log, {.arguments = run.arguments});
    if (!testsupport::waitUntilListening(program, home)) {
        std::cerr << "the program never listened:\n" << testsupport::readTextFile(log) << "\n";
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::seconds(run.settleSeconds));
    const auto before = idleCountersOf(program.pid());
    const auto cpuBefore = bench::processCpuSeconds(program.pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto after = idleCountersOf(program.pid());
    const auto cpuAfter = bench::processCpuSeconds(program.pid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    program.signal(SIGTERM);
    if (program.waitForExit(std::chrono::seconds(30)) != 0)
        std::cerr << "the program did not end in order:\n" << testsupport::readTextFile(log) << "\n";
    if (!before || !after || !cpuBefore || !cpuAfter) {
        std::cerr << "the program's counters could not be read\n";
        return std::nullopt;
    }
    const double wakeups = static_cast<double>(after->voluntary - before->voluntary) / seconds;
    std::printf("%s: %d threads, %.1f s from %d s after it listened\n", run.title, after->threads, seconds,
                run.settleSeconds);
    std::printf("  wake-ups: %.2f a second%s; involuntary switches %.2f a second\n", wakeups,
                run.judged ? " (goal: at most 1)" : "",
                static_cast<double>(after->involuntary - before->involuntary) / seconds);
    std::printf("  CPU: %.3f %% of one core\n", (*cpuAfter - *cpuBefore) / seconds * 100);
    for (const auto& [thread, count] : after->perThread) {
        const auto earlier = before->perThread.find(thread);
        const long long woke = count - (earlier == before->perThread.end() ? 0 : earlier->second);
        if (woke > 0)
            std::printf("    %-32s %.2f wake-ups a second\n", thread.c_str(),
                        static_cast<double>(woke) / seconds);
    }
    return wakeups;
}

int run() {
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    std::printf("the running program idle, no phone, every feature at its default (off)\n");
    // Started by hand, the program shows its preferences window 3 s after it starts, and the
    // window asks once a second for 12 s whether the desktop's access has arrived: a bounded
    // poll of a window that is open, counted apart from the idle figure.
    const IdleRun runs[] = {
        {"started at login (no window)", {"--login-item"}, 3, true},
        {"started by hand, while its window polls for access", {}, 3, false},
        {"started by hand, once the window's poll has ended", {}, 17, true},
    };
    bool met = true;
    for (const auto& idle : runs) {
        const auto wakeups = measureIdle(idle);
        if (!wakeups) return 1;
        if (idle.judged && *wakeups > 1.0) met = false;
    }
    return met ? 0 : 3;
}

}  // namespace

int main() {
    return run();
}
