#pragma once

// The built application started as a user starts it, as a child process: in a home folder of the
// caller's, without a display (offscreen), listening on loopback only, reaching no system bus and
// no session bus unless one is given.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// This process's environment with the user's folders, display and buses replaced.
std::vector<std::string> childProgramEnvironment(const std::filesystem::path& home,
                                                 const std::string& sessionBus);

class ChildProgram {
public:
    struct Options {
        std::optional<mode_t> umask{};
        // Standard output and error go to a pipe whose reading end is already closed.
        bool outputToClosedPipe = false;
        // The session bus to reach; none when empty.
        std::string sessionBus{};
        // Given last: "NAME=value" replaces the variable, a bare "NAME" removes it.
        std::vector<std::string> environment{};
        // The command line after the program's name.
        std::vector<std::string> arguments{};
    };

    ChildProgram(const std::string& executable, const std::filesystem::path& home,
                 const std::filesystem::path& log)
        : ChildProgram(executable, home, log, Options{}) {}
    ChildProgram(const std::string& executable, const std::filesystem::path& home,
                 const std::filesystem::path& log, const Options& options);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number) const;

    // The exit status once the process has ended within `limit`; a limit of zero looks once.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string readTextFile(const std::filesystem::path& file);

// The port the listener remembered in the user defaults under `home` once it was ready.
std::optional<int> rememberedListenerPort(const std::filesystem::path& home);

bool acceptsOnLoopback(int port);

// Waits until the program's listener is ready, as its remembered port shows; nullopt when it ended
// first or took too long.
std::optional<int> waitUntilListening(ChildProgram& program, const std::filesystem::path& home);

}  // namespace testsupport
