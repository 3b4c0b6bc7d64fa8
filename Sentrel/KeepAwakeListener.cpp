/*
 * Accepts connections in one coroutine and serves each admitted one in a coroutine of its own. An
 * accepted socket goes through `admit`, where `refusal` either names a reason and the socket is
 * closed, or lets it become a counted connection with its own endpoint. The shared books carry the
 * counts that `refusal` reads back for the next peer. Stopping ends only the accepting; served
 * connections hold shares of their endpoint and the books and run on.
 */
#include "Sentrel/KeepAwakeListener.hpp"

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "Base/Task.hpp"
#include "Sentrel/KeepAwakeEndpoint.hpp"

namespace sentrel {
namespace {

namespace asio = boost::asio;
// Completion errors come back as the first tuple value instead of being thrown, so each await
// below must look at it.
constexpr auto listenerNoThrow = asio::as_tuple(asio::use_awaitable);

// Whether the peer has closed its end (or at least stopped sending): its connection counts as
// closed from then on, so a call it sent just before is answered `unavailable`.
bool peerHungUp(int socket) {
    // A timeout of 0 only samples the state and does not block the loop; POLLHUP and POLLERR are
    // reported without being asked for.
    pollfd state{socket, POLLRDHUP, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One admitted connection, counted against its account until it ends.
struct ServedConnection {
    ServedConnection(KeepAwakeListener::Socket socket, std::shared_ptr<KeepAwakeEndpoint> endpoint,
                     uid_t user, std::shared_ptr<KeepAwakeListener::Books> books)
        : socket(std::move(socket)), endpoint(std::move(endpoint)), user(user), books(std::move(books)) {
        // `this->` matters: the parameter of the same name was moved from and is now null. A new
        // account's count starts at 0.
        ++this->books->connectionsPerUser[user];
    }
    ~ServedConnection() {
        auto found = books->connectionsPerUser.find(user);
        // An account with no connection left keeps no entry, so the map does not grow with every
        // account ever seen.
        if (found != books->connectionsPerUser.end() && --found->second == 0) {
            books->connectionsPerUser.erase(found);
        }
    }
    ServedConnection(const ServedConnection&) = delete;
    ServedConnection& operator=(const ServedConnection&) = delete;

    KeepAwakeListener::Socket socket;
    std::shared_ptr<KeepAwakeEndpoint> endpoint;
    uid_t user;
    std::shared_ptr<KeepAwakeListener::Books> books;
};

base::Awaitable<void> serveConnection(std::shared_ptr<ServedConnection> connection) {
    std::string buffer;
    for (;;) {
        // The buffer limit bounds what a peer can make the daemon store: a line that reaches it
        // without a newline fails the read and ends the connection.
        auto [error, length] = co_await asio::async_read_until(
            connection->socket, asio::dynamic_buffer(buffer, maximumKeepAwakeLineLength), '\n',
            listenerNoThrow);
        if (error) break;
        // `length` counts the newline: for "abc\n" it is 4 and the call is the first 3 characters.
        // The read may have taken in bytes of the next line too, so only `length` bytes are
        // erased.
        const auto call = keepAwakeCallFromSelector(std::string_view(buffer).substr(0, length - 1));
        buffer.erase(0, length);
        // The interface has four calls and no others; anything else ends the connection.
        if (!call) break;
        // Must come before the call is handled: it makes `handleRequest` refuse, and the closing
        // call after the loop then does nothing.
        if (peerHungUp(connection->socket.native_handle())) connection->endpoint->connectionClosed();
        const std::string reply = connection->endpoint->handleRequest(*call) + "\n";
        // Nothing more is read until this reply has gone out.
        connection->books->queuedReplyBytes += reply.size();
        auto [writeError, written] =
            co_await asio::async_write(connection->socket, asio::buffer(reply), listenerNoThrow);
        // Taken off before the error check, so a failed write leaves nothing counted.
        connection->books->queuedReplyBytes -= reply.size();
        if (writeError) break;
    }
    connection->endpoint->connectionClosed();
    boost::system::error_code ignored;
    connection->socket.close(ignored);
}

}  // namespace

KeepAwakeListener::KeepAwakeListener(base::MainLoop& loop, Acceptor acceptor,
                                     std::shared_ptr<KeepAwakeSession> engine,
                                     std::function<bool()> restartIfUpdated,
                                     KeepAwakeCallerAuthorization callers,
                                     std::filesystem::path clientExecutable)
    : loop_(loop),
      acceptor_(std::make_shared<Acceptor>(std::move(acceptor))),
      engine_(std::move(engine)),
      restartIfUpdated_(std::move(restartIfUpdated)),
      callers_(std::move(callers)),
      clientExecutable_(std::move(clientExecutable)) {}

KeepAwakeListener::~KeepAwakeListener() {
    stop();
}

std::size_t KeepAwakeListener::connectionCount() const {
    std::size_t count = 0;
    for (const auto& [user, connections] : books_->connectionsPerUser) count += connections;
    return count;
}

std::optional<std::string> KeepAwakeListener::refusal(
    const std::optional<platform::UnixPeerProcess>& peer) const {
    if (!peer) return "its credentials cannot be read";
    // The account first: it is what the kernel vouches for. The program it runs is a second
    // filter only, since a process of the right account may run anything.
    if (auto reason = callers_.refusal(*peer)) return reason;
    // The new connection is not counted yet: with 3 open it becomes the fourth, with 4 open it is
    // refused.
    const auto open = books_->connectionsPerUser.find(peer->uid);
    if (open != books_->connectionsPerUser.end() && open->second >= maximumConnectionsPerUser) {
        return "too many connections of this account";
    }
    if (!platform::runsExecutable(peer->pid, clientExecutable_)) return "it does not run the client program";
    return std::nullopt;
}

void KeepAwakeListener::admit(Socket socket) {
    const auto peer = platform::unixPeerProcess(socket.native_handle());
    if (const auto reason = refusal(peer)) {
        const long user = peer ? static_cast<long>(peer->uid) : -1L;
        // One line per account every few seconds at most, counting those left out in between.
        if (const auto leftOut = refusals_.refused(user, loop_.time().uptime())) {
            const long process = peer ? static_cast<long>(peer->pid) : 0L;
            if (*leftOut == 0) {
                keepAwakeLogger().error("Refused a keep-awake connection from user {} (process {}): {}",
                                        base::pub(user), base::pub(process), base::pub(*reason));
            } else {
                keepAwakeLogger().error(
                    "Refused a keep-awake connection from user {} (process {}): {} ({} more since the last "
                    "report)",
                    base::pub(user), base::pub(process), base::pub(*reason), base::pub(*leftOut));
            }
        }
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    // `peer` is present from here on, since `refusal` gives a reason for an absent one.
    auto endpoint = std::make_shared<KeepAwakeEndpoint>(loop_, engine_, restartIfUpdated_);
    auto connection =
        std::make_shared<ServedConnection>(std::move(socket), std::move(endpoint), peer->uid, books_);
    base::spawn(loop_, serveConnection(std::move(connection)));
}

void KeepAwakeListener::start() {
    base::spawn(loop_, [this, acceptor = acceptor_]() -> base::Awaitable<void> {
        for (;;) {
            auto [error, socket] = co_await acceptor->async_accept(listenerNoThrow);
            // A successful accept can still resume after `stop`; the captured acceptor shows that
            // it is closed, and the loop ends without touching a listener that may be gone.
            if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (error) continue;
            admit(std::move(socket));
        }
    });
}

void KeepAwakeListener::stop() {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
}

}  // namespace sentrel
