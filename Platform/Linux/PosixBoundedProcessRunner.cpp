/*
 * Launches one program, gathers what it writes to standard output and standard error up to a cap
 * for each, and returns both with its exit status. A failed launch, a timeout, an overflow or a
 * cancellation yields nothing rather than partial output. The stop signal, pipes and cancellation
 * hook exist before the spawn, so a cancel can wake the poll loop from its first turn. The loop
 * then alternates between trying to reap the child and draining the pipes. Everything it changes
 * is local to one call.
 */
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// Seconds on a clock that setting the system time does not move, so a deadline computed from it
// stays put.
double monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so the number is closed
// once.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // May be called repeatedly. Resetting to -1 keeps a later close from hitting a number the
    // kernel has since given to another file.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The stop signal the cancellation token may fire from any thread, even after the run ended:
// it owns its descriptor, so a late cancel never writes into a reused one.
struct StopSignal {
    Descriptor event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    // Nobody reads the counter back, so once fired the event stays readable and a poll entered
    // later returns at once. The result of the write can be ignored: it fails with EAGAIN only
    // when the counter is full, and then the event is readable already.
    void fire() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(event.get(), &one, sizeof one);
    }
};

// One output stream: the bytes accepted so far, never more than its cap.
struct Stream {
    Descriptor read;
    std::size_t limit = 0;
    std::string storage;
    bool exceeded = false;

    // Reads what is available now; stops at end of file, at EAGAIN or at the first excess byte.
    void drain() {
        std::array<char, 65536> scratch{};
        while (read && !exceeded) {
            const ssize_t count = ::read(read.get(), scratch.data(), scratch.size());
            if (count < 0 && errno == EINTR) continue;
            // A closed stream shows up in the poll set as -1, which poll skips. Left open, its
            // hang-up would wake the loop on every turn.
            if (count == 0) {
                read.close();
                return;
            }
            if (count < 0) return;
            // Cannot wrap, since storage never grows past limit. With a limit of 10 and 8 bytes
            // stored, a read of 5 keeps 2 and sets exceeded; a read of exactly 2 fills the stream
            // without exceeding it.
            const std::size_t room = limit - storage.size();
            const auto n = static_cast<std::size_t>(count);
            storage.append(scratch.data(), std::min(n, room));
            if (n > room) exceeded = true;
        }
    }
};

struct Pipe {
    Descriptor read;
    Descriptor write;
    bool open() {
        int fds[2];
        // Close-on-exec is set in the same call, so a program spawned by another thread at that
        // moment cannot inherit an end and hold the pipe open.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = Descriptor(fds[0]);
        write = Descriptor(fds[1]);
        return true;
    }
};

class Child {
public:
    explicit Child(pid_t pid) : pid_(pid), exitEvent_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

    // The descriptor that becomes readable when the child exits; none on kernels without pidfd.
    int exitDescriptor() const { return exitEvent_.get(); }
    bool reaped() const { return reaped_; }
    int status() const { return status_; }

    // Collects the exit without blocking. Once reaped, the process number may belong to someone
    // else, so waitpid is not called again. Exit code 3 is stored as 3 and death by SIGKILL as 9.
    bool tryReap() {
        if (reaped_) return true;
        int raw = 0;
        pid_t done = 0;
        do {
            done = ::waitpid(pid_, &raw, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == 0) return false;
        reaped_ = true;
        if (done > 0) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : raw;
        return true;
    }

    // Waits at most `seconds` for the child to exit.
    bool waitFor(double seconds) {
        const double deadline = monotonicNow() + seconds;
        while (!tryReap()) {
            const double left = deadline - monotonicNow();
            if (left <= 0) return false;
            pollfd exit{exitDescriptor(), POLLIN, 0};
            // With an exit descriptor one poll sleeps through the whole remainder, 250 ms for 0.25
            // s; without one it wakes every 5 ms to try again. Rounding up keeps a remainder below
            // a millisecond from becoming a zero wait that spins.
            const int wait = exitDescriptor() >= 0 ? static_cast<int>(std::ceil(left * 1000)) : 5;
            ::poll(exitDescriptor() >= 0 ? &exit : nullptr, exitDescriptor() >= 0 ? 1 : 0,
                   std::min(wait, static_cast<int>(std::ceil(left * 1000))));
        }
        return true;
    }

    // SIGTERM to the whole group, then SIGKILL; the child is always reaped. Descendants that
    // kept the group are killed too, so none can hold the pipes open after a failed run.
    void stop() {
        ::kill(-pid_, SIGTERM);
        waitFor(PosixBoundedProcessRunner::stopGrace);
        ::kill(-pid_, SIGKILL);
        // A child still not reaped after the second grace is waited for without a limit, so stop()
        // can take longer than the two graces together.
        if (!waitFor(PosixBoundedProcessRunner::stopGrace)) {
            int raw = 0;
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }

private:
    pid_t pid_;
    Descriptor exitEvent_;
    bool reaped_ = false;
    int status_ = 0;
};

std::optional<pid_t> spawn(const BoundedProcessRequest& request, const Pipe& out, const Pipe& err) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The duplicates at 1 and 2 do not carry close-on-exec, so they survive the exec while the
    // original pipe ends vanish.
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are inherited through exec. Without this reset the program could
    // start with SIGTERM blocked or ignored, and the first step of stop() would do nothing.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group numbered like the child itself, which is what the negative process
    // number in stop() relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv points into these strings, so the vector must be complete before the pointers are
    // taken: growing it later could move them.
    std::vector<std::string> texts;
    texts.reserve(request.arguments.size() + 1);
    texts.push_back(request.executable);
    texts.insert(texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, request.executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::nullopt;
    return pid;
}

// A limit of zero or less becomes 0, so the first byte on that stream ends the run.
std::size_t capOf(std::int64_t limit) {
    return limit < 1 ? 0 : static_cast<std::size_t>(limit);
}

}  // namespace

std::optional<BoundedProcessOutput> PosixBoundedProcessRunner::run(const BoundedProcessRequest& request,
                                                                   const std::function<bool()>& mayLaunch) {
    if (request.executable.empty() || request.executable.front() != '/') return std::nullopt;
    auto stopSignal = std::make_shared<StopSignal>();
    Pipe out;
    Pipe err;
    if (!stopSignal->event || !out.open() || !err.open()) return std::nullopt;

    const auto& token = request.cancellation;
    // Declared before the hook is installed, so every return from here on removes it again.
    struct Uninstall {
        const std::shared_ptr<BoundedProcessCancellation>& token;
        ~Uninstall() {
            if (token) token->install({});
        }
    } uninstall{token};
    // A true answer ends the run before a process exists. The hook shares ownership of the signal
    // and so remains valid after run() has returned.
    if (token && token->install([stopSignal] { stopSignal->fire(); })) return std::nullopt;
    if (mayLaunch && !mayLaunch()) return std::nullopt;

    const auto pid = spawn(request, out, err);
    if (!pid) return std::nullopt;
    Child child(*pid);
    // The parent must let go of its write ends, or the pipes would never report end of file.
    out.write.close();
    err.write.close();

    std::array<Stream, 2> streams{Stream{std::move(out.read), capOf(request.stdoutLimit), {}, false},
                                  Stream{std::move(err.read), capOf(request.stderrLimit), {}, false}};
    // Only the parent's read ends become non-blocking; the child's writes still wait when a pipe
    // is full.
    for (auto& stream : streams)
        ::fcntl(stream.read.get(), F_SETFL, ::fcntl(stream.read.get(), F_GETFL) | O_NONBLOCK);

    const double deadline = monotonicNow() + std::max(request.timeout, 0.0);
    const auto overflowed = [&] { return streams[0].exceeded || streams[1].exceeded; };
    // Reaping comes before the deadline check, so a child that has already exited is not treated
    // as late, even with a timeout of 0.
    while (!child.tryReap()) {
        const double left = deadline - monotonicNow();
        if (left <= 0 || (token && token->isCancelled()) || overflowed()) {
            child.stop();
            return std::nullopt;
        }
        std::array<pollfd, 4> fds{
            pollfd{streams[0].read.get(), POLLIN, 0}, pollfd{streams[1].read.get(), POLLIN, 0},
            pollfd{stopSignal->event.get(), POLLIN, 0}, pollfd{child.exitDescriptor(), POLLIN, 0}};
        // Without an exit descriptor the loop looks at the child every few milliseconds.
        int wait = static_cast<int>(std::ceil(left * 1000));
        if (child.exitDescriptor() < 0) wait = std::min(wait, 5);
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            child.stop();
            return std::nullopt;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and
            // drain() has to run to see the end of file. After EINTR the events are still zero and
            // nothing is read.
            if (fds[i].revents != 0) streams[i].drain();
        }
    }
    // The child has exited: whatever its descendants still hold open is read as far as it is
    // available now, and no further.
    for (auto& stream : streams) stream.drain();
    // Checked again because the last drain may pass a cap, and a cancel may arrive after the
    // loop's last check.
    if ((token && token->isCancelled()) || overflowed()) return std::nullopt;
    return BoundedProcessOutput{std::move(streams[0].storage), std::move(streams[1].storage), child.status()};
}

}  // namespace platform
