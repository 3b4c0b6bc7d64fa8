/*
 * Runs the power tool as a child process and collects its output through a pipe until it exits or
 * the time is up. The parent alternates between draining the pipe, checking for the exit and
 * sleeping briefly in poll, so neither side waits on the other for good. The exit status, size and
 * encoding are judged only after the child has been reaped and the pipe drained once more. Each
 * path after a successful spawn reaps the child, so no zombie is left behind.
 */
#include "Sentrel/PowerToolRun.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Sentrel/SleepDisabledOutput.hpp"

namespace sentrel {
namespace {

// The monotonic clock keeps the time-out unaffected by changes to the wall clock.
double uptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Reads what is available without blocking. The pipe is drained while the tool runs, so a
// tool that prints more than a pipe holds ends (and is refused for its size) instead of
// blocking until the time-out; bytes past the limit are counted, not kept.
bool drain(int pipe, std::string& output, std::size_t& total) {
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t count = ::read(pipe, buffer.data(), buffer.size());
        if (count > 0) {
            total += static_cast<std::size_t>(count);
            // One byte more than the limit may be kept. With 65000 bytes held, the room is 65536 -
            // 65000 = 536, so a read of 16384 appends 536 while the total still grows by 16384.
            const std::size_t room =
                maximumPowerToolOutput + 1 - std::min(output.size(), maximumPowerToolOutput + 1);
            output.append(buffer.data(), std::min(room, static_cast<std::size_t>(count)));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        return count == 0;  // true at the end of the stream
    }
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

}  // namespace

KeepAwakeResult<std::string> runPowerTool(const std::filesystem::path& tool,
                                          const std::vector<std::string>& arguments, double timeout) {
    Pipe output;
    int ends[2];
    // Close-on-exec keeps both pipe ends out of the tool; only the copy that dup2 makes as its
    // standard output survives the exec.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(KeepAwakeFailure::power);
    output.read = ends[0], output.write = ends[1];
    ::fcntl(output.read, F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group whose id is its pid, which the kill calls
    // on -pid below rely on.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t all;
    sigfillset(&all);
    // Ignored signals and the blocked mask would otherwise pass through exec, and a tool that
    // inherited a blocked or ignored SIGTERM would not react to the polite stop.
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    std::vector<std::string> words{tool.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer to the strings inside words, so that vector must not change until the
    // spawn is done.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    std::string locale = "LC_ALL=C";
    std::array<char*, 3> environment{path.data(), locale.data(), nullptr};

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(std::exchange(output.write, -1));
    if (spawned != 0) return std::unexpected(KeepAwakeFailure::power);

    std::string text;
    std::size_t total = 0;
    int status = 0;
    bool ended = false;
    const double start = uptime();
    // Each round waits at most 10 ms for output, so the exit of a silent tool is noticed soon
    // after it happens. With a time-out of zero the loop is never entered and the run counts as
    // timed out.
    while (uptime() < start + timeout) {
        drain(output.read, text, total);
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            ended = true;
            break;
        }
        pollfd readable{output.read, POLLIN, 0};
        ::poll(&readable, 1, 10);
    }
    if (!ended) {
        keepAwakeLogger().error("pmset {} timed out", base::pub(joined(arguments)));
        ::kill(-pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The negative pid signals the whole group, helpers of the tool included. If the tool is
        // reaped here, SIGKILL is not sent.
        if (::waitpid(pid, &status, WNOHANG) != pid) {
            ::kill(-pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait only collects the child, starting
            // over when a signal interrupts it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return std::unexpected(KeepAwakeFailure::power);
    }
    // Whatever the tool left in the pipe; a descendant that keeps the pipe open is not waited for.
    drain(output.read, text, total);
    // A tool ended by a signal has no exit status and fails here as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(KeepAwakeFailure::power);
    // The size is judged by the total, not by the text, which was cut off just past the limit.
    if (total > maximumPowerToolOutput || !isValidUtf8(text)) return std::unexpected(KeepAwakeFailure::power);
    return text;
}

}  // namespace sentrel
