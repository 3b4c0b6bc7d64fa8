/*
 * Runs a Unix stream socket on a background thread that answers Wayland round trips or withholds
 * the answers, as the chosen manner says. The constructor binds, listens and opens a wake pipe
 * before it starts the thread, which then polls the pipe, the listener and at most one answered
 * client. The destructor writes to the pipe and joins the thread before it closes the descriptors
 * that thread uses.
 */
#include "Support/BrokenCompositor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace testsupport {

BrokenCompositor::BrokenCompositor(std::filesystem::path socket, Manner manner)
    : socket_(std::move(socket)), manner_(manner) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = socket_.string();
    // A path that fills the whole field would leave no room for its terminating null; the object
    // then stays without a listener or a thread.
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.data(), path.size());
    // A socket file left at this path would make bind fail.
    std::filesystem::remove(socket_);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener);
        return;
    }
    // Set only after every step has succeeded, so `listening` stays false on failure, and before
    // the thread starts, because `serve` reads it.
    listener_ = listener;
    server_ = std::thread([this] { serve(); });
}

BrokenCompositor::~BrokenCompositor() {
    if (server_.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
        server_.join();
    }
    for (const int end : wake_)
        if (end >= 0) ::close(end);
    if (listener_ >= 0) ::close(listener_);
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

void BrokenCompositor::serve() {
    std::vector<int> clients;
    // The one client that gets answers, and what it sent that is not yet a whole message.
    int answered = -1;
    std::vector<unsigned char> pending;
    for (;;) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (answered >= 0) watched.push_back({answered, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents != 0) break;
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const bool first = connections_++ == 0;
                if (manner_ == Manner::closesAtOnce) {
                    ::close(client);
                } else {
                    // A silent client is held open and never read, as a hung compositor holds it.
                    clients.push_back(client);
                    if (first && manner_ == Manner::answersFirstConnectionOnly) answered = client;
                }
            }
        }
        // A client accepted in this same pass has no entry in `watched` yet, so the size is
        // checked before index 2 is read; its data is picked up on the next pass.
        if (answered >= 0 && watched.size() > 2 && watched[2].revents != 0 &&
            !answerRoundTrips(answered, pending))
            answered = -1;
    }
    for (const int client : clients) ::close(client);
}

bool BrokenCompositor::answerRoundTrips(int client, std::vector<unsigned char>& pending) {
    std::array<unsigned char, 4096> chunk{};
    const auto count = ::recv(client, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (count <= 0) return false;
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + count);
    std::uint32_t serial = 1;
    while (pending.size() >= 8) {
        std::uint32_t header[2];
        std::memcpy(header, pending.data(), sizeof header);
        const std::size_t size = header[1] >> 16;
        // An incomplete message waits in `pending` for the next receive. A size of 0 would erase
        // nothing below and loop forever.
        if (size < 8 || pending.size() < size) break;
        // wl_display.sync (object 1, request 0): the callback's `done`, then the display's `delete_id`.
        if (header[0] == 1 && (header[1] & 0xffff) == 0 && size == 12) {
            std::uint32_t callback = 0;
            std::memcpy(&callback, pending.data() + 8, sizeof callback);
            // Each event is 12 bytes, an 8-byte header and one argument word, so its second word
            // is 12 << 16 plus the opcode: 0 for `done`, 1 for `delete_id`.
            const std::array<std::uint32_t, 6> answer{callback, 12u << 16,       serial++,
                                                      1,        (12u << 16) | 1, callback};
            if (::send(client, answer.data(), sizeof answer, MSG_NOSIGNAL) != sizeof answer) return false;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return true;
}

}  // namespace testsupport
