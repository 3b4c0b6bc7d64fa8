/*
 * Accepts TCP connections and moves their bytes, reporting through handlers. A listener's start()
 * binds a port the system picks and posts the outcome; once ready, accept() re-arms itself after
 * each connection and hands it to the connection handler. Set the handlers before start(), since
 * an event without a handler is dropped. Pending operations hold a shared_ptr to their object, so
 * listeners and connections must be owned by one. No lock guards their state, so calls belong on
 * the executor's thread.
 */
#include "Platform/Linux/AsioStreamTransport.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>

#include <cerrno>

#include <chrono>
#include <deque>

#include "Platform/Linux/PeerAddress.hpp"

namespace platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A child process must never inherit a listener or a phone's connection.
void closeSocketOnExec(int descriptor) {
    // The flags are read first so that setting close-on-exec keeps the others; if they cannot be
    // read, the descriptor is left as it is.
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

// Out of descriptors (or kernel memory) the queued connection stays queued, so accepting again at
// once fails at once: accepting rests this long instead of spinning.
constexpr auto kStreamAcceptPause = std::chrono::milliseconds(100);

bool isStreamDescriptorExhaustion(const boost::system::error_code& error) {
    return error == asio::error::no_descriptors || error.value() == ENFILE ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

TransportError posixError(const boost::system::error_code& error) {
    return TransportError{TransportError::Domain::posix, error.value(), error.message()};
}

class AsioStreamConnection final : public StreamConnection,
                                   public std::enable_shared_from_this<AsioStreamConnection> {
public:
    // The address text is taken while the socket is connected, as a closed socket can no longer
    // name its peer. socket_ is declared before remoteAddress_ and is therefore ready when the
    // text is made.
    explicit AsioStreamConnection(tcp::socket socket)
        : socket_(std::move(socket)), remoteAddress_(peerAddressText(socket_)) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }

    void start() override {
        boost::system::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        report({ConnectionState::Kind::ready, std::nullopt});
    }

    void cancel() override {
        if (cancelled_) return;
        // Set before the report, so a handler that calls cancel() again returns at once. Closing
        // the socket ends a pending read with an error, which its handler still receives.
        cancelled_ = true;
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        report({ConnectionState::Kind::cancelled, std::nullopt});
    }

    void receive(std::size_t maximum, ReceiveHandler handler) override {
        // At least one byte, because a read into an empty buffer completes at once with nothing.
        // The lambda's shared_ptr keeps the storage alive until the read ends.
        auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::max<std::size_t>(maximum, 1));
        socket_.async_read_some(
            asio::buffer(*buffer), [self = shared_from_this(), buffer, handler = std::move(handler)](
                                       boost::system::error_code error, std::size_t count) {
                ReceivedMessage message;
                if (count > 0)
                    message.content = std::vector<std::uint8_t>(buffer->begin(), buffer->begin() + count);
                // The peer closing its side is not an error: isComplete is set and error stays
                // empty.
                if (error == asio::error::eof) {
                    message.isComplete = true;
                } else if (error) {
                    message.error = posixError(error);
                }
                handler(std::move(message));
            });
    }

    std::string remoteAddress() const override { return remoteAddress_; }

    void send(std::vector<std::uint8_t> bytes, SendCompletion completion) override {
        queue_.push_back({std::move(bytes), std::move(completion)});
        if (queue_.size() == 1) writeNext();
    }

private:
    struct Pending {
        std::vector<std::uint8_t> bytes;
        SendCompletion completion;
    };

    // One write at a time keeps the byte order of the sends.
    void writeNext() {
        if (queue_.empty()) return;
        // The buffer only points at the front entry's bytes, so that entry stays queued until the
        // write ends. Appending to a deque does not move the elements already in it.
        asio::async_write(socket_, asio::buffer(queue_.front().bytes),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                              auto done = std::move(self->queue_.front());
                              self->queue_.pop_front();
                              if (done.completion) {
                                  done.completion(error ? std::optional(posixError(error)) : std::nullopt);
                              }
                              self->writeNext();
                          });
    }

    void report(const ConnectionState& state) {
        // Called through a copy, so a handler that replaces stateHandler_ does not destroy itself
        // while it runs.
        if (auto handler = stateHandler_) handler(state);
    }

    tcp::socket socket_;
    std::string remoteAddress_;
    StateHandler stateHandler_;
    std::deque<Pending> queue_;
    bool cancelled_ = false;
};

class AsioStreamListener final : public StreamListener,
                                 public std::enable_shared_from_this<AsioStreamListener> {
public:
    AsioStreamListener(asio::any_io_executor executor, asio::ip::address address)
        : executor_(executor), address_(address), acceptor_(executor), pause_(executor) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(NewConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }

    std::optional<std::uint16_t> port() const override { return port_; }

    void start() override {
        boost::system::error_code error;
        auto address = address_;
        acceptor_.open(address.is_v6() ? tcp::v6() : tcp::v4(), error);
        // Only the unspecified address falls back to IPv4. For a specific one such as ::1 the
        // error stands and is reported as failed.
        if (error && address.is_v6() && address.to_v6().is_unspecified()) {
            // A system without IPv6 still serves every IPv4 address.
            error.clear();
            address = asio::ip::address_v4::any();
            acceptor_.open(tcp::v4(), error);
        }
        // Port 0 lets the system choose a free port. The endpoint is built after the fallback so
        // that it matches the family that was opened.
        const tcp::endpoint endpoint(address, 0);
        if (!error) closeSocketOnExec(acceptor_.native_handle());
        // Turned off so that one socket bound to :: also takes IPv4 peers; this has to be settled
        // before bind.
        if (!error && address.is_v6()) acceptor_.set_option(asio::ip::v6_only(false), error);
        if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        if (!error) port_ = acceptor_.local_endpoint(error).port();
        // Reported on a later turn, as a network stack would.
        asio::post(executor_, [self = shared_from_this(), error] {
            // cancel() may have run between start() and this turn. Its cancelled report is then
            // the last one, and neither ready nor failed follows it.
            if (self->cancelled_) return;
            if (error) {
                self->report({ListenerState::Kind::failed, posixError(error)});
                return;
            }
            self->report({ListenerState::Kind::ready, std::nullopt});
            self->accept();
        });
    }

    void cancel() override {
        if (cancelled_) return;
        cancelled_ = true;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // During a rest no accept is pending, so closing the acceptor alone would leave the timer
        // holding this object until it expires.
        pause_.cancel();
        report({ListenerState::Kind::cancelled, std::nullopt});
    }

private:
    void accept() {
        acceptor_.async_accept(
            [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
                // cancel() can run after a connection was accepted but before this handler does;
                // the socket then closes as it goes out of scope.
                if (self->cancelled_) return;
                if (error) {
                    if (error == asio::error::operation_aborted) return;
                    if (isStreamDescriptorExhaustion(error)) return self->acceptAfterPause();
                    // A connection that died in the queue and the like: keep listening.
                    self->accept();
                    return;
                }
                closeSocketOnExec(socket.native_handle());
                if (auto handler = self->connectionHandler_) {
                    handler(std::make_shared<AsioStreamConnection>(std::move(socket)));
                }
                self->accept();
            });
    }

    void acceptAfterPause() {
        pause_.expires_after(kStreamAcceptPause);
        pause_.async_wait([self = shared_from_this()](boost::system::error_code error) {
            // A wait that has already expired arrives without an error even if cancel() ran
            // meanwhile, so the flag is checked too.
            if (!error && !self->cancelled_) self->accept();
        });
    }

    void report(const ListenerState& state) {
        if (auto handler = stateHandler_) handler(state);
    }

    asio::any_io_executor executor_;
    asio::ip::address address_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    StateHandler stateHandler_;
    NewConnectionHandler connectionHandler_;
    std::optional<std::uint16_t> port_;
    bool cancelled_ = false;
};

}  // namespace

AsioStreamTransport::AsioStreamTransport(asio::any_io_executor executor, asio::ip::address address)
    : executor_(std::move(executor)), address_(address) {}

std::expected<std::shared_ptr<StreamListener>, TransportError> AsioStreamTransport::makeListener() {
    // Gives no error here: trouble with the socket shows up later, as the failed state after
    // start().
    return std::make_shared<AsioStreamListener>(executor_, address_);
}

}  // namespace platform
