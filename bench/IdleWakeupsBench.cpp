// What the running application costs while nobody uses it: the built program started as a user
// starts it (a fresh home folder, offscreen, loopback only, no system or session bus), no phone,
// every feature at its default (off), left alone for ten seconds once its start has settled.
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>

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
};

// The context switches of every thread of the process so far.
std::optional<IdleCounters> idleCountersOf(pid_t pid) {
    IdleCounters counters;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        ++counters.threads;
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            long long value = 0;
            fields >> key >> value;
            if (key == "voluntary_ctxt_switches:") counters.voluntary += value;
            if (key == "nonvoluntary_ctxt_switches:") counters.involuntary += value;
        }
    }
    if (error || counters.threads == 0) return std::nullopt;
    return counters;
}

int run() {
    testsupport::TemporaryDirectory folder;
    const fs::path home = folder.path() / "home";
    fs::create_directories(home);
    const fs::path log = folder.path() / "program.log";
    testsupport::ChildProgram program(ORVANTA_EXECUTABLE, home, log);
    if (!testsupport::waitUntilListening(program, home)) {
        std::cerr << "the program never listened:\n" << testsupport::readTextFile(log) << "\n";
        return 1;
    }
    // Its start (first readings, icon lookups, the listener's publication) settles first.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto before = idleCountersOf(program.pid());
    const auto cpuBefore = bench::processCpuSeconds(program.pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto after = idleCountersOf(program.pid());
    const auto cpuAfter = bench::processCpuSeconds(program.pid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!before || !after || !cpuBefore || !cpuAfter) {
        std::cerr << "the program's counters could not be read\n";
        return 1;
    }
    const double wakeups = static_cast<double>(after->voluntary - before->voluntary) / seconds;
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    std::printf("the running program idle, no phone, every feature off, %d threads, %.1f s\n", after->threads,
                seconds);
    std::printf("wake-ups: %.2f a second (goal: at most 1); involuntary switches %.2f a second\n", wakeups,
                static_cast<double>(after->involuntary - before->involuntary) / seconds);
    std::printf("CPU: %.3f %% of one core\n", (*cpuAfter - *cpuBefore) / seconds * 100);
    program.signal(SIGTERM);
    if (program.waitForExit(std::chrono::seconds(30)) != 0)
        std::cerr << "the program did not end in order:\n" << testsupport::readTextFile(log) << "\n";
    return wakeups <= 1.0 ? 0 : 3;
}

}  // namespace

int main() {
    return run();
}
