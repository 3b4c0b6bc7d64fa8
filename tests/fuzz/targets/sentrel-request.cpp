// The daemon's request reader: the bytes a local program writes on its connection, read by the
// real listener on a Unix socket and answered by a keep-awake engine on scripted power. Each
// input is one connection to a fresh engine; the program itself is the trusted client.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "FuzzScratch.hpp"
#include "Sentrel/KeepAwakeCallerAuthorization.hpp"
#include "Sentrel/KeepAwakeListener.hpp"
#include "Sentrel/KeepAwakeSession.hpp"
#include "tests/Sentrel/KeepAwakeFakes.hpp"

namespace {

// Enough for a few thousand calls, and below what one unread socket buffer holds.
constexpr std::size_t requestFuzzMaximumInput = 64 * 1024;

struct RequestFuzzDaemon {
    base::MainLoop loop;
    std::filesystem::path socketPath = fuzzing::FuzzScratch::fresh("sentrel") / "sentrel.socket";

    // A fresh listener and engine for the next connection, so each input starts from the same
    // state.
    void restart() {
        if (listener) {
            listener->stop();
            loop.poll();
        }
        std::filesystem::remove(socketPath);
        sentrel::KeepAwakeListener::Acceptor acceptor(
            loop.context(), boost::asio::local::stream_protocol::endpoint(socketPath.string()));
        auto engine = std::make_shared<sentrel::KeepAwakeSession>(
            std::make_shared<sentrel::testing::ScriptedPower>(),
            std::make_shared<sentrel::testing::MemoryJournal>(), [] { return 1000.0; });
        // The caller is this program, run by the user at the seat.
        auto callers = sentrel::KeepAwakeCallerAuthorization::seatUsers(
            [](uid_t user) -> std::optional<bool> { return user == ::geteuid(); }, [] { return 1000.0; });
        listener = std::make_unique<sentrel::KeepAwakeListener>(
            loop, std::move(acceptor), std::move(engine), [] { return false; }, std::move(callers),
            std::filesystem::read_symlink("/proc/self/exe"));
        listener->start();
    }

    std::unique_ptr<sentrel::KeepAwakeListener> listener;
};

int connectTo(const std::filesystem::path& path) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::abort();
    }
    return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static RequestFuzzDaemon daemon;
    if (size > requestFuzzMaximumInput) return 0;
    daemon.restart();
    const int client = connectTo(daemon.socketPath);
    if (size > 0 && ::send(client, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
    ::shutdown(client, SHUT_WR);
    // The daemon must answer what it understood and close the connection; a reader that never
    // gets there hangs the daemon for that program, which the deadline turns into a crash.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char reply[4096];
    for (;;) {
        daemon.loop.poll();
        const ssize_t got = ::recv(client, reply, sizeof reply, MSG_DONTWAIT);
        if (got == 0) break;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (std::chrono::steady_clock::now() > deadline) std::abort();
    }
    ::close(client);
    daemon.loop.poll();
    return 0;
}
