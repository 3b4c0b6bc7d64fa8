// How much a caller that pipelines calls and never reads its replies makes the keep-awake daemon
// hold: the daemon's listener and lease engine in this process (on scripted power, so no tool
// runs), a client thread of the same account writing status calls as fast as the daemon takes
// them for twenty seconds. Prints the calls the daemon took, the replies it held, the process's
// resident memory before, at the end of and after the flood, and the CPU the main loop used once
// the client stopped.
//
// Then an account that is refused (a child process as "nobody"; run as root for this part)
// connecting in a loop for twenty seconds, while the seated caller makes status calls on its own
// connection: the refusals, the log lines and bytes they cost, the seat questions asked (each
// standing for a logind round trip of about 0.3 ms, which the question here sleeps), and the
// seated caller's median and 99th-percentile call time. Build it in release (scripts/bench).

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Log.hpp"
#include "Base/MainLoop.hpp"
#include "BenchMachine.hpp"
#include "Sentrel/KeepAwakeFakes.hpp"
#include "Sentrel/KeepAwakeListener.hpp"
#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

constexpr double floodSeconds = 20;
constexpr double quietSeconds = 5;

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the daemon's log lines and their bytes.
class CountingLog final : public base::LogSink {
public:
    void write(const base::LogRecord& record) override {
        ++lines;
        bytes += record.message.size();
    }
    std::atomic<std::size_t> lines = 0;
    std::atomic<std::size_t> bytes = 0;
};

int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A refused account connecting in a loop beside the seated caller.
void refusedAccountFlood() {
    using namespace sentrel;
    if (::geteuid() != 0) {
        std::printf("refused account in a loop: skipped (needs root to connect as another account)\n");
        return;
    }
    testsupport::TemporaryDirectory folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const auto socketPath = folder.path() / "sentrel.socket";
    auto log = std::make_shared<CountingLog>();
    const auto previousLog = base::logSink();
    base::setLogSink(log);
    base::MainLoop loop;
    auto engine = std::make_shared<KeepAwakeSession>(std::make_shared<testing::ScriptedPower>(),
                                                     std::make_shared<testing::MemoryJournal>(),
                                                     [&loop] { return loop.time().uptime(); });
    std::atomic<int> seatQuestions = 0;
    KeepAwakeListener listener(
        loop,
        KeepAwakeListener::Acceptor(loop.context(),
                                    boost::asio::local::stream_protocol::endpoint(socketPath.string())),
        engine, [] { return false; },
        KeepAwakeCallerAuthorization::seatUsers(
            [&seatQuestions](uid_t user) -> std::optional<bool> {
                ++seatQuestions;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                return user == ::geteuid();
            },
            [&loop] { return loop.time().uptime(); }),
        std::filesystem::read_symlink("/proc/self/exe"));
    std::filesystem::permissions(socketPath, std::filesystem::perms::all);
    listener.start();

    // The stranger: its own process, as nobody, counting its connections in a pipe.
    int counts[2];
    if (::pipe(counts) != 0) return;
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        ::close(counts[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        long attempts = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(floodSeconds);
        while (std::chrono::steady_clock::now() < end) {
            const int fd = connectTo(socketPath);
            if (fd >= 0) {
                char byte = 0;
                ::recv(fd, &byte, 1, 0);
                ::close(fd);
            }
            ++attempts;
        }
        (void)!::write(counts[1], &attempts, sizeof attempts);
        ::_exit(0);
    }
    ::close(counts[1]);

    std::vector<double> callTimes;
    std::thread seated([&] {
        const int fd = connectTo(socketPath);
        const std::string call = std::string(selector(KeepAwakeCall::status)) + "\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(floodSeconds);
        while (fd >= 0 && std::chrono::steady_clock::now() < end) {
            const auto start = std::chrono::steady_clock::now();
            if (::send(fd, call.data(), call.size(), MSG_NOSIGNAL) <= 0) break;
            char reply[512];
            if (::recv(fd, reply, sizeof reply, 0) <= 0) break;
            callTimes.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0) ::close(fd);
        loop.post([&loop] { loop.stop(); });
    });
    loop.run();
    seated.join();
    long attempts = 0;
    (void)!::read(counts[0], &attempts, sizeof attempts);
    ::close(counts[0]);
    ::waitpid(stranger, nullptr, 0);
    base::setLogSink(previousLog);

    std::printf(
        "refused account in a loop, %.0f s: %ld connections; %zu log lines (%zu bytes); %d seat questions\n",
        floodSeconds, attempts, log->lines.load(), log->bytes.load(), seatQuestions.load());
    if (!callTimes.empty()) {
        std::printf("  seated caller: %zu calls, median %.3f ms, p99 %.3f ms\n", callTimes.size(),
                    bench::percentile(callTimes, 0.5) * 1e3, bench::percentile(callTimes, 0.99) * 1e3);
    }
}

}  // namespace

int main() {
    using namespace sentrel;
    namespace fs = std::filesystem;
    testsupport::TemporaryDirectory folder;
    const auto socketPath = folder.path() / "sentrel.socket";
    base::MainLoop loop;
    auto engine = std::make_shared<KeepAwakeSession>(std::make_shared<testing::ScriptedPower>(),
                                                     std::make_shared<testing::MemoryJournal>(),
                                                     [&loop] { return loop.time().uptime(); });
    KeepAwakeListener listener(
        loop,
        KeepAwakeListener::Acceptor(loop.context(),
                                    boost::asio::local::stream_protocol::endpoint(socketPath.string())),
        engine, [] { return false; },
        KeepAwakeCallerAuthorization::seatUsers(
            [](uid_t user) -> std::optional<bool> { return user == ::geteuid(); },
            [&loop] { return loop.time().uptime(); }),
        fs::read_symlink("/proc/self/exe"));
    listener.start();

    const long residentBefore = bench::residentKilobytes();
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> sent = 0;
    const int client = connectTo(socketPath);
    if (client < 0) {
        std::cerr << "cannot connect to the listener\n";
        return 1;
    }
    // Blocking writes with a one-second send time-out, so the thread notices the end of the flood
    // even while the daemon takes nothing.
    timeval wait{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::thread flooder([&] {
        std::string calls;
        while (calls.size() < 64 * 1024) calls += std::string(selector(KeepAwakeCall::status)) + "\n";
        std::size_t offset = 0;
        while (!stop) {
            const ssize_t count = ::send(client, calls.data() + offset, calls.size() - offset, MSG_NOSIGNAL);
            if (count > 0) {
                sent += static_cast<std::size_t>(count);
                offset = (offset + static_cast<std::size_t>(count)) % calls.size();
            }
        }
    });

    long residentAtEnd = 0;
    std::size_t queuedAtEnd = 0;
    loop.callAfter(floodSeconds, [&] {
        residentAtEnd = bench::residentKilobytes();
        queuedAtEnd = listener.queuedReplyBytes();
        stop = true;
        loop.stop();
    });
    loop.run();
    flooder.join();
    const double cpuBefore = processCpuSeconds();
    loop.callAfter(quietSeconds, [&] { loop.stop(); });
    loop.run();
    const double quietCpu = (processCpuSeconds() - cpuBefore) / quietSeconds;
    const std::size_t connectionsOpen = listener.connectionCount();
    ::close(client);
    loop.callAfter(0.5, [&] { loop.stop(); });
    loop.run();

    std::printf("machine: %s\n", bench::machineDescription().c_str());
    std::printf("pipelining client, %.0f s: %zu bytes of calls taken (%zu calls)\n", floodSeconds,
                sent.load(), sent.load() / (selector(KeepAwakeCall::status).size() + 1));
    std::printf("replies held by the daemon at the end: %zu bytes, on %zu connection(s)\n", queuedAtEnd,
                connectionsOpen);
    std::printf("resident memory: %ld kB before, %ld kB at the end of the flood, %ld kB after it\n",
                residentBefore, residentAtEnd, bench::residentKilobytes());
    std::printf("CPU after the flood, the client connected and idle: %.1f %%\n", quietCpu * 100);
    std::printf("connections after the client closed: %zu\n", listener.connectionCount());
    refusedAccountFlood();
    return 0;
}
