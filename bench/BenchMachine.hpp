#pragma once

#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The processor, its logical CPU count and the kernel, for the figures' context.
inline std::string machineDescription() {
    std::string model;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname name{};
    ::uname(&name);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " logical CPUs, " +
           name.sysname + " " + name.release + " " + name.machine;
}

inline double percentile(std::vector<double> samples, double fraction) {
    std::ranges::sort(samples);
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// User and system CPU seconds of a process so far.
inline std::optional<double> processCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double user = 0;
    double system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stod(field);
        if (index == 15) system = std::stod(field);
    }
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's resident memory in KiB; -1 when it cannot be read.
inline long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// The 1-, 5- and 15-minute load averages, as the kernel prints them.
inline std::string loadAverage() {
    std::ifstream stream("/proc/loadavg");
    std::string one, five, fifteen;
    stream >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// How often each thread of a process went to sleep and was woken again (voluntary switches) or
// was put off a processor for another (involuntary), and the processor time it ran, by thread id.
struct ThreadSwitches {
    std::string name;
    long voluntary = 0;
    long involuntary = 0;
    double runSeconds = 0;
    // Time spent ready to run but waiting for a processor.
    double waitSeconds = 0;
};

inline std::map<int, ThreadSwitches> threadSwitches(pid_t pid) {
    std::map<int, ThreadSwitches> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        ThreadSwitches counts;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:")) counts.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("voluntary_ctxt_switches:")) counts.voluntary = std::stol(line.substr(24));
            if (line.starts_with("nonvoluntary_ctxt_switches:"))
                counts.involuntary = std::stol(line.substr(27));
        }
        std::ifstream schedstat(task.path() / "schedstat");
        double runNanoseconds = 0;
        double waitNanoseconds = 0;
        if (schedstat >> runNanoseconds) counts.runSeconds = runNanoseconds / 1e9;
        if (schedstat >> waitNanoseconds) counts.waitSeconds = waitNanoseconds / 1e9;
        threads[std::stoi(task.path().filename().string())] = counts;
    }
    return threads;
}

}  // namespace bench
