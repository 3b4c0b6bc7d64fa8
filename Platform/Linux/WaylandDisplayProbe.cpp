#include "Platform/Linux/WaylandDisplayProbe.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/FileDescriptor.hpp"

namespace platform {
namespace {

// The wire protocol's fixed points: the display is object 1, its request 0 is `sync`, which makes
// a callback object whose event 0 (`done`) is the round trip's answer. Messages are 32-bit words in
// the machine's own order: the object, then the size in bytes (upper half) and the opcode.
constexpr std::uint32_t waylandDisplayObject = 1;
constexpr std::uint32_t waylandSyncRequest = 0;
constexpr std::uint32_t waylandProbeCallback = 2;
constexpr std::uint32_t waylandCallbackDone = 0;
constexpr std::size_t waylandHeaderSize = 8;

using ProbeClock = std::chrono::steady_clock;

// Waits for `events` on `socket` until `deadline`; false when the time ran out.
bool waitForSocket(int socket, short events, ProbeClock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ProbeClock::now());
        if (left.count() <= 0) return false;
        pollfd entry{.fd = socket, .events = events, .revents = 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the next call on the socket says what is wrong
    }
}

// Whether the bytes so far hold the callback's answer; nullopt while a message is incomplete,
// false when they cannot be Wayland messages.
std::optional<bool> holdsProbeAnswer(const std::vector<std::uint8_t>& received, std::size_t& parsed) {
    while (received.size() - parsed >= waylandHeaderSize) {
        std::uint32_t header[2];
        std::memcpy(header, received.data() + parsed, sizeof header);
        const std::uint32_t size = header[1] >> 16;
        if (size < waylandHeaderSize || size % 4 != 0) return false;
        if (header[0] == waylandProbeCallback && (header[1] & 0xffff) == waylandCallbackDone) return true;
        if (received.size() - parsed < size) return std::nullopt;
        parsed += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WaylandDisplayProbe::socketPath(const Environment& environment) {
    if (const auto handed = environment.get("WAYLAND_SOCKET"); handed && !handed->empty())
        return std::nullopt;
    const auto name = environment.get("WAYLAND_DISPLAY").value_or("wayland-0");
    if (name.starts_with('/')) return name;
    const auto runtime = environment.get("XDG_RUNTIME_DIR");
    // Without a runtime folder no client finds the compositor; the empty path says so.
    if (!runtime || runtime->empty()) return std::string();
    return *runtime + "/" + name;
}

WaylandDisplayProbe::Outcome WaylandDisplayProbe::probe(const std::string& socketPath,
                                                        std::chrono::milliseconds limit) {
    const auto deadline = ProbeClock::now() + limit;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return Outcome::unreachable;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return Outcome::unreachable;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A listener whose queue is full takes nobody: as good as silent.
        return errno == EAGAIN ? Outcome::silent : Outcome::unreachable;
    }

    const std::array<std::uint32_t, 3> sync{waylandDisplayObject, (12u << 16) | waylandSyncRequest,
                                            waylandProbeCallback};
    const auto* request = reinterpret_cast<const std::uint8_t*>(sync.data());
    std::size_t sent = 0;
    while (sent < sizeof sync) {
        const auto written = ::send(socket.get(), request + sent, sizeof sync - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitForSocket(socket.get(), POLLOUT, deadline)) return Outcome::silent;
        } else {
            return Outcome::hungUp;
        }
    }

    std::vector<std::uint8_t> received;
    std::size_t parsed = 0;
    for (;;) {
        if (!waitForSocket(socket.get(), POLLIN, deadline)) return Outcome::silent;
        std::array<std::uint8_t, 4096> chunk{};
        const auto count = ::recv(socket.get(), chunk.data(), chunk.size(), 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (count <= 0) return Outcome::hungUp;
        received.insert(received.end(), chunk.begin(), chunk.begin() + count);
        if (const auto answered = holdsProbeAnswer(received, parsed))
            return *answered ? Outcome::answered : Outcome::hungUp;
    }
}

const char* WaylandDisplayProbe::describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::answered: return "answered";
        case Outcome::unreachable: return "cannot be reached";
        case Outcome::hungUp: return "closed the connection without answering";
        case Outcome::silent: return "did not answer";
    }
    return "did not answer";
}

}  // namespace platform
