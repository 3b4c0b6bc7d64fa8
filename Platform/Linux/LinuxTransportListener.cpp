#include "Platform/Linux/LinuxTransportListener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/post.hpp>

#include "Platform/Linux/LinuxTransportConnection.hpp"
#include "Platform/Linux/TransportErrorMapping.hpp"

namespace platform {

namespace {

constexpr int kAcceptBatch = 256;

// Asio opens its sockets inheritable. A child process started later (a browser, a helper, a test
// peer) would keep the listening socket alive in its own table: the port could not be bound
// again, and connections would queue on a socket nobody accepts from.
void closeOnExec(int descriptor, boost::system::error_code& error) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) < 0) {
        error = boost::system::error_code(errno, boost::system::system_category());
    }
}

}  // namespace

namespace asio = boost::asio;

LinuxTransportListener::LinuxTransportListener(std::shared_ptr<LinuxTransportRuntime> runtime,
                                               ListenerParameters parameters,
                                               std::shared_ptr<PskTlsContext> tls,
                                               asio::ip::address bindAddress)
    : runtime_(std::move(runtime)),
      parameters_(std::move(parameters)),
      tls_(std::move(tls)),
      bindAddress_(bindAddress),
      acceptor_(runtime_->context()) {
    // The keys live on in the TLS context only.
    parameters_.identities.clear();
}

void LinuxTransportListener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void LinuxTransportListener::setNewConnectionHandler(NewConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    newConnectionHandler_ = std::move(handler);
}

std::optional<std::uint16_t> LinuxTransportListener::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool LinuxTransportListener::transition(ListenerState next) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (state_.kind == ListenerState::Kind::cancelled) return false;
        if (state_.kind == ListenerState::Kind::failed && next.kind != ListenerState::Kind::cancelled)
            return false;
        state_ = next;
        handler = stateHandler_;
    }
    if (handler) handler(next);
    return true;
}

void LinuxTransportListener::start() {
    asio::post(runtime_->context(), [self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            if (self->started_ || self->state_.kind != ListenerState::Kind::setup) return;
            self->started_ = true;
        }
        self->bindAndListen();
    });
}

void LinuxTransportListener::bindAndListen() {
    const asio::ip::tcp::endpoint endpoint(bindAddress_, parameters_.port);
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) closeOnExec(acceptor_.native_handle(), error);
    if (!error && endpoint.protocol() == asio::ip::tcp::v6()) {
        acceptor_.set_option(asio::ip::v6_only(false), error);
    }
    if (!error && parameters_.reuseLocalAddress) {
        acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    // Connections are taken with accept4 until the queue is empty, which must not block.
    if (!error) acceptor_.non_blocking(true, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        transition({ListenerState::Kind::failed, transportErrorFrom(error)});
        return;
    }
    protocol_ = endpoint.protocol();
    {
        std::lock_guard lock(mutex_);
        port_ = acceptor_.local_endpoint(error).port();
    }
    if (transition({ListenerState::Kind::ready, std::nullopt})) acceptNext();
}

// Waits until connections are queued, then takes them all: a burst costs one wake-up, and the
// kernel's accept queue empties as fast as this thread can take connections from it.
void LinuxTransportListener::acceptNext() {
    acceptor_.async_wait(asio::socket_base::wait_read,
                         [self = shared_from_this()](const boost::system::error_code& error) {
                             if (!self->acceptor_.is_open()) return;
                             if (error == asio::error::operation_aborted) return;
                             if (!error) self->acceptQueued();
                             self->acceptNext();
                         });
}

void LinuxTransportListener::acceptQueued() {
    NewConnectionHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = newConnectionHandler_;
    }
    // Bounded, so a steady stream of connections cannot keep the transport from its other work.
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
        const int descriptor =
            ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            // A connection that died before it was accepted is no reason to stop listening.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        asio::ip::tcp::socket socket(runtime_->context());
        boost::system::error_code error;
        socket.assign(protocol_, descriptor, error);
        if (error) {
            ::close(descriptor);
            continue;
        }
        auto connection =
            std::make_shared<LinuxTransportConnection>(runtime_, std::move(socket), tls_, parameters_);
        runtime_->track(connection);
        if (handler) {
            handler(connection);
        } else {
            connection->cancel();
        }
    }
}

void LinuxTransportListener::cancel() {
    asio::post(runtime_->context(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->transition({ListenerState::Kind::cancelled, std::nullopt});
    });
}

void LinuxTransportListener::closeNow() {
    {
        std::lock_guard lock(mutex_);
        stateHandler_ = nullptr;
        newConnectionHandler_ = nullptr;
        state_ = {ListenerState::Kind::cancelled, std::nullopt};
    }
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

}  // namespace platform
