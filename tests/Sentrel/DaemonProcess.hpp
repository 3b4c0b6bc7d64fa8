/*
 * Runs the built daemon from a test and talks to it over its Unix socket. DaemonProcess spawns the
 * program and owns the child until it has been reaped. DaemonClient connects to the socket path
 * and sends one line per call, whose reply line can be decoded into a KeepAwakeReply. Spawning
 * returns before the child listens, which is why the client retries its connection. Failures show
 * as values: a pid of -1, connected() being false, or an absent reply.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Sentrel/KeepAwakeReply.hpp"
#include "Sentrel/KeepAwakeXPCProtocol.hpp"

extern char** environ;

namespace sentrel::testing {

// The built daemon as a child process, stopped by its process id.
class DaemonProcess {
public:
    DaemonProcess(const std::filesystem::path& program, const std::vector<std::string>& options,
                  const std::filesystem::path& logFile) {
        // The list has to be complete before argv takes pointers into it, since a growing vector
        // moves its strings.
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard error is opened for appending, so a second daemon given the same log file adds
        // to it.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        // posix_spawn returns its error number, and after a failure the contents of pid_ are
        // unspecified, so it is set back to -1.
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DaemonProcess() {
        // pid_ is -1 when the spawn failed or waitForExit has already reaped the child. kill takes
        // -1 as every process the caller may signal, so the check must stay.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so the child ends, and reaping it leaves no zombie behind.
            wait();
        }
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status, or -1 when it did not end within the wait.
    int waitForExit(std::chrono::seconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            // WNOHANG makes each look return at once, so the limit holds while the child is still
            // running.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the id may be given to another process, so it is forgotten here.
                pid_ = -1;
                // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives
                // 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    void wait() {
        int status = 0;
        // A signal that reaches the test program can interrupt the wait, which then starts again.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

// One connection to the daemon, speaking its line protocol directly.
class DaemonClient {
public:
    // Retries until the daemon listens (or the wait runs out).
    explicit DaemonClient(const std::filesystem::path& socketPath) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            // Each attempt gets a new socket, because POSIX leaves the state of a socket
            // unspecified after a failed connect.
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~DaemonClient() { close(); }
    DaemonClient(const DaemonClient&) = delete;
    DaemonClient& operator=(const DaemonClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The reply line; absent when the daemon closed the connection or did not answer in time.
    std::optional<std::string> callRaw(KeepAwakeCall call) {
        return exchange(std::string(selector(call)) + "\n");
    }
    // Sends the text as it stands, so the caller supplies the newline and can also send lines that
    // are no valid call.
    std::optional<std::string> exchange(const std::string& line) {
        // MSG_NOSIGNAL turns a closed peer into an error here, where SIGPIPE would by default end
        // the test program.
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            return std::nullopt;
        }
        return readLine();
    }
    std::optional<KeepAwakeReply> call(KeepAwakeCall which) {
        const auto line = callRaw(which);
        if (!line) return std::nullopt;
        auto reply = KeepAwakeReply::decode(*line);
        if (!reply) return std::nullopt;
        return *reply;
    }

private:
    std::optional<std::string> readLine() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            // A read can bring part of a line or more than one. What follows the newline stays in
            // buffer_ for the next call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // The remaining time is worked out anew in each round, so 15 seconds cover the whole
            // line and not each read.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd readable{fd_, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t count = ::read(fd_, chunk, sizeof chunk);
            if (count <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace sentrel::testing
