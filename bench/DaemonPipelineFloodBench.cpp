// How much a caller that pipelines calls and never reads its replies makes the keep-awake daemon
// hold: the daemon's listener and lease engine in this process (on scripted power, so no tool
// runs), a client thread of the same account writing status calls as fast as the daemon takes
// them for twenty seconds. Prints the calls the daemon took, the replies it held, the process's
// resident memory before, at the end of and after the flood, and the CPU the main loop used once
// the client stopped. Build it in release (scripts/bench).

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "Base/MainLoop.hpp"
#include "BenchMachine.hpp"
#include "Sentrel/KeepAwakeFakes.hpp"
#include "Sentrel/KeepAwakeListener.hpp"
#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

constexpr double floodSeconds = 20;
constexpr double quietSeconds = 5;

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
            [](uid_t user) -> std::optional<bool> { return user == ::geteuid(); }),
        fs::read_symlink("/proc/self/exe"));
    listener.start();

    const long residentBefore = residentKilobytes();
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> sent = 0;
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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
        residentAtEnd = residentKilobytes();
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
                residentBefore, residentAtEnd, residentKilobytes());
    std::printf("CPU after the flood, the client connected and idle: %.1f %%\n", quietCpu * 100);
    std::printf("connections after the client closed: %zu\n", listener.connectionCount());
    return 0;
}
