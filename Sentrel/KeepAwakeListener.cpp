#include "Sentrel/KeepAwakeListener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <deque>

#include "Base/Task.hpp"
#include "Platform/Linux/UnixPeerProcess.hpp"
#include "Sentrel/KeepAwakeEndpoint.hpp"

namespace sentrel {
namespace {

namespace asio = boost::asio;
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// One connection: its calls are read in order, each handled on a later turn of the loop (so a
// close noticed meanwhile is seen by the handler), and the replies written back in order.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(KeepAwakeListener::Socket socket, std::shared_ptr<KeepAwakeEndpoint> endpoint)
        : socket(std::move(socket)), endpoint(std::move(endpoint)) {}

    void send(std::string line) {
        outbox.push_back(std::move(line) + "\n");
        if (outbox.size() == 1) writeNext();
    }

    void writeNext() {
        asio::async_write(socket, asio::buffer(outbox.front()),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                              self->outbox.pop_front();
                              if (!error && !self->outbox.empty()) self->writeNext();
                          });
    }

    KeepAwakeListener::Socket socket;
    std::shared_ptr<KeepAwakeEndpoint> endpoint;
    std::deque<std::string> outbox;
};

base::Awaitable<void> serve(base::MainLoop& loop, std::shared_ptr<Connection> connection) {
    std::string buffer;
    for (;;) {
        auto [error, length] = co_await asio::async_read_until(
            connection->socket, asio::dynamic_buffer(buffer, maximumKeepAwakeLineLength), '\n', noThrow);
        if (error) break;
        const auto call = keepAwakeCallFromSelector(std::string_view(buffer).substr(0, length - 1));
        buffer.erase(0, length);
        // The interface has four calls and no others; anything else ends the connection.
        if (!call) break;
        loop.post(
            [connection, call = *call] { connection->send(connection->endpoint->handleRequest(call)); });
    }
    connection->endpoint->connectionClosed();
    // Replies still queued go out before the socket closes (the client may only have stopped
    // sending); the socket closes when the last handler lets the connection go.
    boost::system::error_code ignored;
    connection->socket.shutdown(asio::socket_base::shutdown_receive, ignored);
}

}  // namespace

KeepAwakeListener::KeepAwakeListener(base::MainLoop& loop, Acceptor acceptor,
                                     std::shared_ptr<KeepAwakeSession> engine,
                                     std::function<bool()> restartIfUpdated,
                                     std::filesystem::path clientExecutable)
    : loop_(loop),
      acceptor_(std::make_shared<Acceptor>(std::move(acceptor))),
      engine_(std::move(engine)),
      restartIfUpdated_(std::move(restartIfUpdated)),
      clientExecutable_(std::move(clientExecutable)) {}

bool KeepAwakeListener::shouldAcceptNewConnection(Socket& socket) const {
    const auto peer = platform::unixPeerProcess(socket.native_handle());
    if (peer && platform::runsExecutable(peer->pid, clientExecutable_)) return true;
    keepAwakeLogger().error("Refused a keep-awake connection from process {}",
                            base::pub(peer ? peer->pid : 0));
    return false;
}

void KeepAwakeListener::start() {
    base::spawn(loop_, [this, acceptor = acceptor_]() -> base::Awaitable<void> {
        for (;;) {
            auto [error, socket] = co_await acceptor->async_accept(noThrow);
            if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (error) continue;
            if (!shouldAcceptNewConnection(socket)) continue;
            auto endpoint = std::make_shared<KeepAwakeEndpoint>(loop_, engine_, restartIfUpdated_);
            base::spawn(loop_,
                        serve(loop_, std::make_shared<Connection>(std::move(socket), std::move(endpoint))));
        }
    });
}

void KeepAwakeListener::stop() {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
}

}  // namespace sentrel
