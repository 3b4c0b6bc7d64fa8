#include "Platform/Linux/LinuxTransportListener.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "Platform/Linux/LinuxTransportConnection.hpp"
#include "Platform/Linux/TransportErrorMapping.hpp"

namespace platform {

namespace {

constexpr int kAcceptBatch = 256;
// How long accepting rests when descriptors ran out and nothing of ours could be given up.
constexpr auto kAcceptPauseOnExhaustion = std::chrono::milliseconds(50);
// Handshakes admitted since the memory was last given back before a drained pool gives it back.
constexpr std::size_t kHandshakesBeforeTrim = 256;

bool isDescriptorExhaustion(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Asio opens its sockets inheritable. A child process started later (a browser, a helper, a test
// peer) would keep the listening socket alive in its own table: the port could not be bound
// again, and connections would queue on a socket nobody accepts from.
void closeListenerOnExec(int descriptor, boost::system::error_code& error) {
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
      acceptor_(runtime_->context()),
      pool_(handshakePoolLimit(parameters_.maximumPendingHandshakes),
            parameters_.maximumPendingHandshakesPerSource, runtime_->provenPeers()),
      acceptPause_(runtime_->context()) {
    // The keys live on in the TLS context only.
    parameters_.identities.clear();
}

LinuxTransportListener::~LinuxTransportListener() {
    closeReserve();
}

// A quarter of the descriptor limit at most, so that a flood never takes the descriptors the rest
// of the program (files, buses, phones) needs.
std::size_t LinuxTransportListener::handshakePoolLimit(std::size_t wanted) {
    wanted = std::max<std::size_t>(1, wanted);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 1, wanted);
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
    if (!error) closeListenerOnExec(acceptor_.native_handle(), error);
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
    openReserve();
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
                             // Whatever went wrong, listening goes on, without spinning.
                             if (error) return self->pauseAccepting();
                             self->acceptQueued();
                         });
}

void LinuxTransportListener::acceptQueued() {
    // Bounded, so a steady stream of connections cannot keep the transport from its other work.
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
        const int descriptor =
            ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            admit(descriptor);
            continue;
        }
        // A connection that died before it was accepted is no reason to stop listening.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (isDescriptorExhaustion(errno)) {
            if (makeRoomForAccept()) continue;
            // Waiting for the socket to become readable again would return at once: rest instead.
            return pauseAccepting();
        }
        break;
    }
    acceptNext();
}

bool LinuxTransportListener::makeRoomForAccept() {
    if (auto victim = pool_.takeVictim()) {
        victim->abandon();
        return true;
    }
    // Nothing of ours to give up: take the newcomer with the reserve descriptor and close it at
    // once, so that its peer hears at once and the queue keeps moving.
    if (reserveDescriptor_ >= 0) {
        closeReserve();
        const int descriptor = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) ::close(descriptor);
        openReserve();
    }
    return false;
}

void LinuxTransportListener::pauseAccepting() {
    acceptPause_.expires_after(kAcceptPauseOnExhaustion);
    acceptPause_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || !self->acceptor_.is_open()) return;
        self->acceptQueued();
    });
}

void LinuxTransportListener::admit(int descriptor) {
    bool hasHandler = false;
    {
        std::lock_guard lock(mutex_);
        hasHandler = static_cast<bool>(newConnectionHandler_);
    }
    asio::ip::tcp::socket socket(runtime_->context());
    boost::system::error_code error;
    socket.assign(protocol_, descriptor, error);
    if (error) {
        ::close(descriptor);
        return;
    }
    // Nobody would take it: closing now costs less than a handshake.
    if (!hasHandler) return;
    auto connection =
        std::make_shared<LinuxTransportConnection>(runtime_, std::move(socket), tls_, parameters_);
    std::shared_ptr<LinuxTransportConnection> victim;
    if (!pool_.makeRoom(connection->source(), victim)) {
        // Everything its address (or the pool) holds is further along than a newcomer.
        connection->abandon();
        return;
    }
    if (victim) victim->abandon();
    runtime_->track(connection);
    pool_.add(connection);
    ++admittedSinceTrim_;
    connection->beginHandshake([weak = weak_from_this()](LinuxTransportConnection& handshaking,
                                                         LinuxTransportConnection::HandshakeEvent event) {
        if (auto self = weak.lock()) {
            self->onHandshakeEvent(handshaking, event);
        } else if (event == LinuxTransportConnection::HandshakeEvent::proven) {
            handshaking.cancel();
        }
    });
}

void LinuxTransportListener::onHandshakeEvent(LinuxTransportConnection& connection,
                                              LinuxTransportConnection::HandshakeEvent event) {
    using Event = LinuxTransportConnection::HandshakeEvent;
    switch (event) {
        case Event::greeted: pool_.advance(connection, LinuxHandshakePool::Progress::greeting); return;
        case Event::spoke: pool_.advance(connection, LinuxHandshakePool::Progress::shakingHands); return;
        case Event::ended:
            pool_.remove(connection);
            trimAfterCrowd();
            return;
        case Event::proven: break;
    }
    pool_.noteProven(connection);
    pool_.remove(connection);
    trimAfterCrowd();
    NewConnectionHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = newConnectionHandler_;
    }
    auto proven = connection.shared_from_this();
    if (handler && acceptor_.is_open()) {
        handler(std::move(proven));
    } else {
        proven->cancel();
    }
}

// A flood leaves the allocator holding the memory its connections used; once the pool has
// drained after many handshakes, it goes back to the system.
void LinuxTransportListener::trimAfterCrowd() {
    if (pool_.size() > 0 || admittedSinceTrim_ < kHandshakesBeforeTrim) return;
    admittedSinceTrim_ = 0;
    ::malloc_trim(0);
}

void LinuxTransportListener::closePool() {
    for (auto& connection : pool_.takeAll()) connection->abandon();
}

void LinuxTransportListener::openReserve() {
    if (reserveDescriptor_ < 0) reserveDescriptor_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void LinuxTransportListener::closeReserve() {
    if (reserveDescriptor_ >= 0) ::close(reserveDescriptor_);
    reserveDescriptor_ = -1;
}

void LinuxTransportListener::cancel() {
    asio::post(runtime_->context(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->acceptPause_.cancel();
        self->closePool();
        self->closeReserve();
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
    acceptPause_.cancel();
    closePool();
    closeReserve();
}

}  // namespace platform
