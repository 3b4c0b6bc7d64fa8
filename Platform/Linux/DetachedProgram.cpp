/*
 * Starts a program in a session of its own and waits for it for a limited time. start builds the
 * argument and environment arrays and spawns the child; its pid then goes to waitOrRelease, with a
 * time point from deadlineIn. A started child should be passed to waitOrRelease once, since that
 * is where it is reaped, either at once or by a background thread.
 */
#include "Platform/Linux/DetachedProgram.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// The inherited environment with `overrides` ("NAME=value") put over it.
std::vector<std::string> detachedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its '=', so an override "PATH=/bin" replaces "PATH=..." but leaves
        // "PATHEXT=..." alone.
        const auto name = text.substr(0, text.find('=') + 1);
        const bool replaced =
            std::ranges::any_of(overrides, [&](const std::string& given) { return given.starts_with(name); });
        if (!replaced) entries.emplace_back(text);
    }
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    return entries;
}

}  // namespace

std::optional<pid_t> DetachedProgram::start(std::vector<std::string> arguments,
                                            const std::vector<std::string>& overrides) {
    if (arguments.empty() || arguments.front().empty()) return std::nullopt;
    auto environment = detachedEnvironment(overrides);
    // argv and envp point into the strings of arguments and environment, so neither vector may
    // change or go away before the spawn call. Both arrays must end in a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (const int stream : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    // Signals this process ignores or blocks must not reach a program started from here that way.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD})
        sigaddset(&defaults, signal);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &unblocked);
    // The signal set and the mask take effect only with their flags given here; SETSID detaches
    // the child from our session and terminal.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    // posix_spawnp returns the error number itself and does not report through errno.
    const int failed = posix_spawnp(&child, argv.front(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::nullopt;
    return child;
}

// The pid must be a child of this process that nothing else waits for; otherwise waitpid fails and
// the result is 128.
std::optional<int> DetachedProgram::waitOrRelease(pid_t child, Clock::time_point deadline) {
    while (true) {
        int status = 0;
        // The child is polled before the clock is read, so a deadline already past still gets one
        // check. WNOHANG gives 0 while the child runs.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (ended < 0 && errno != EINTR) return 128;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Without this blocking wait the child would stay a zombie after it ends, for as long as this
    // process lives.
    std::thread([child] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

DetachedProgram::Clock::time_point DetachedProgram::deadlineIn(double seconds) {
    // The cast drops fractions of a clock tick; 0.5 gives a point 500 ms ahead, about 50 polls in
    // waitOrRelease.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace platform
