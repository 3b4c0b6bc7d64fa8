/*
 * Carries one accepted socket from its first readable byte to an open WebSocket, then reads and
 * writes whole messages on it. Each handshake step starts one asynchronous wait and its completion
 * starts the next: peeking at the ClientHello, TLS, the HTTP upgrade, the WebSocket accept. The
 * socket may then change to another event loop, and receives, sends and closes run on whichever
 * loop owns it. The mutex guards just the state and its handler; the remaining flags rely on
 * running on the owning loop. Errors go through fail, which closes the socket unless the
 * connection has already ended.
 */
#include "Platform/Linux/LinuxTransportConnection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "Base/CommandStageTrace.hpp"
#include "Platform/Linux/PeerAddress.hpp"
#include "Platform/Linux/TransportErrorMapping.hpp"

namespace platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Collects the names in order across repeated header lines and comma-separated lists: one line "a,
// b" followed by another "c" gives a, b, c. The names are copied into strings, so the result does
// not depend on the request staying alive.
std::vector<std::string> offeredSubprotocols(const http::request<http::string_body>& request) {
    std::vector<std::string> offered;
    for (auto [field, end] = request.equal_range(http::field::sec_websocket_protocol); field != end;
         ++field) {
        std::string_view list(field->value().data(), field->value().size());
        while (!list.empty()) {
            const auto comma = list.find(',');
            std::string_view token = list.substr(0, comma);
            // Without a comma the token was the rest of the list, so the list becomes empty and
            // the loop ends.
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            // Empty entries, as in "a,,b" or after a trailing comma, are dropped rather than
            // offered as a name.
            if (!token.empty()) offered.emplace_back(token);
        }
    }
    return offered;
}

// A TLS record: content type, version, 16-bit length; a handshake record is type 22 and carries
// at most 2^14 bytes (a little more where compression was once allowed).
constexpr std::size_t kTlsRecordHeader = 5;
constexpr std::uint8_t kTlsHandshakeRecord = 22;
constexpr std::size_t kLargestTlsRecord = 16384 + 2048;

// Keeps fractions of a second: 1.5 becomes one and a half seconds in clock ticks, with anything
// below one tick cut off.
std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here. The
// address is read from socket_ and the timer and home_ use runtime_, so those two must stay
// declared before their users.
LinuxTransportConnection::LinuxTransportConnection(std::shared_ptr<LinuxTransportRuntime> runtime,
                                                   asio::ip::tcp::socket socket,
                                                   std::shared_ptr<PskTlsContext> tls,
                                                   const ListenerParameters& parameters)
    : runtime_(std::move(runtime)),
      tls_(std::move(tls)),
      tcpOptions_(parameters.tcp),
      webSocketOptions_(parameters.webSocket),
      socket_(std::move(socket)),
      source_(peerAddressText(socket_)),
      home_(&runtime_->context()),
      deadline_(std::in_place, runtime_->context()) {}

LinuxTransportConnection::~LinuxTransportConnection() = default;

void LinuxTransportConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

ConnectionState LinuxTransportConnection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool LinuxTransportConnection::isFinished() const {
    std::lock_guard lock(mutex_);
    return state_.kind == ConnectionState::Kind::failed || state_.kind == ConnectionState::Kind::cancelled;
}

// The final states win: once failed or cancelled, later changes are refused and the caller learns
// it from the false result. This decides which of several competing endings is the one reported.
bool LinuxTransportConnection::transition(ConnectionState next) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (state_.kind == ConnectionState::Kind::failed || state_.kind == ConnectionState::Kind::cancelled) {
            return false;
        }
        state_ = next;
        // The handler is copied under the lock but called after it is released, so it may call
        // state or setStateHandler without deadlocking on this non-recursive mutex.
        handler = stateHandler_;
    }
    if (handler) handler(next);
    return true;
}

// Runs once per connection. The deadline armed here covers everything up to the accepted
// WebSocket, so a peer that stalls in any later step is still dropped.
void LinuxTransportConnection::beginHandshake(HandshakeObserver observer) {
    if (handshakeBegun_ || isFinished()) return;
    handshakeBegun_ = true;
    handshakeObserver_ = std::move(observer);
    applySocketOptions();
    armDeadline(std::chrono::steady_clock::now() + toDuration(tcpOptions_.connectionTimeoutSeconds));
    awaitFirstBytes();
}

void LinuxTransportConnection::armDeadline(asio::steady_timer::time_point at) {
    // Setting a new expiry cancels the wait already pending; its handler then sees an error and
    // returns, so rearming never reports a timeout for the old time.
    deadline_->expires_at(at);
    // The weak pointer keeps the timer from prolonging the connection's life. The check on
    // handshakeProven_ covers an expiry that was already queued when the timer was cancelled.
    deadline_->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->handshakeProven_) return;
        self->fail({TransportError::Domain::posix, ETIMEDOUT, "handshake timed out"});
    });
}

void LinuxTransportConnection::awaitFirstBytes() {
    socket_.async_wait(
        asio::socket_base::wait_read,
        [self = shared_from_this()](const boost::system::error_code& error) { self->onFirstBytes(error); });
}

void LinuxTransportConnection::endHandshake(HandshakeEvent event) {
    // Progress events copy the observer and final events take it out of the member, so a second
    // ending finds it empty. Calling through a local also lets the observer call abandon, which
    // clears the member, without destroying the function that is running.
    auto observer = event == HandshakeEvent::greeted || event == HandshakeEvent::spoke
                        ? handshakeObserver_
                        : std::exchange(handshakeObserver_, {});
    if (observer) observer(*this, event);
}

void LinuxTransportConnection::abandon() {
    // The observer goes first and the state is set without transition, so nobody is told.
    // Operations aborted by the closing socket then find the connection finished and return.
    handshakeObserver_ = nullptr;
    {
        std::lock_guard lock(mutex_);
        stateHandler_ = nullptr;
        if (state_.kind != ConnectionState::Kind::failed && state_.kind != ConnectionState::Kind::cancelled)
            state_ = {ConnectionState::Kind::failed,
                      TransportError{TransportError::Domain::posix, ECONNABORTED, "handshake pool full"}};
    }
    webSocketOpen_ = false;
    deadline_->cancel();
    closeSocket();
}

void LinuxTransportConnection::start() {
    // Posting orders this with the handshake on the same loop. If the proof is not there yet,
    // started_ is remembered and onWebSocketAccepted reports ready instead, provided the
    // connection stays on its loop.
    asio::post(home(), [self = shared_from_this()] {
        if (self->started_) return;
        self->started_ = true;
        if (self->handshakeProven_) self->transition({ConnectionState::Kind::ready, std::nullopt});
    });
}

bool LinuxTransportConnection::hasBytesWaiting() {
    if (isFinished() || !socket_.is_open()) return false;
    char first = 0;
    // Peeking leaves the byte for the handshake to read, and the call does not wait. A peer that
    // closed gives 0 and so counts as having nothing waiting.
    return ::recv(socket_.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

asio::ip::tcp::socket& LinuxTransportConnection::tcpSocket() {
    // The socket is moved into the stream when TLS begins, so from then on the live one is found
    // beneath the WebSocket and TLS layers and socket_ no longer holds a descriptor.
    return stream_ ? stream_->next_layer().next_layer() : socket_;
}

void LinuxTransportConnection::onFirstBytes(const boost::system::error_code& error) {
    if (isFinished()) return;
    if (error) return fail(transportErrorFrom(error));
    // Readable can also mean the peer already left: then no TLS object is ever made for it.
    std::array<std::uint8_t, kTlsRecordHeader> header{};
    // The header is only peeked at, because the TLS layer must later read the same bytes from the
    // socket itself.
    const auto peeked =
        ::recv(socket_.native_handle(), header.data(), header.size(), MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0)
        return fail({TransportError::Domain::posix, ECONNRESET, "peer closed before its handshake"});
    if (peeked < 0) {
        // A wake-up with nothing to read is no failure; the wait simply starts again under the
        // same deadline.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return awaitFirstBytes();
        return fail({TransportError::Domain::posix, errno, "receive failed before the handshake"});
    }
    // Until the ClientHello is whole the connection costs a socket and a timer; the TLS layer and
    // its buffers come only once the peer has shown it means to go on.
    int queued = 0;
    // FIONREAD counts all queued bytes, while the peek sees five at most. If it fails, the peeked
    // count is a lower bound that can still be used.
    if (::ioctl(socket_.native_handle(), FIONREAD, &queued) != 0) queued = static_cast<int>(peeked);
    const auto view = std::span<const std::uint8_t>(header.data(), static_cast<std::size_t>(peeked));
    if (const auto missing = helloBytesMissing(static_cast<std::size_t>(queued), view); missing > 0)
        return awaitWholeHello(static_cast<std::size_t>(queued) + missing);
    // The threshold raised for the ClientHello must come down before TLS reads: left at 517, say,
    // the socket would not report a later, shorter handshake record as readable.
    if (receiveLowWater_ != 1) {
        receiveLowWater_ = 1;
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &receiveLowWater_,
                     sizeof receiveLowWater_);
    }
    endHandshake(HandshakeEvent::spoke);
    // The observer and the state handler have run by now; if the connection ended in the meantime,
    // no TLS stream may be built on its closed socket.
    if (!transition({ConnectionState::Kind::preparing, std::nullopt})) return;
    stream_.emplace(std::move(socket_), tls_->context());
    stream_->next_layer().async_handshake(
        asio::ssl::stream_base::server,
        [self = shared_from_this()](const boost::system::error_code& error) { self->onTlsHandshake(error); });
}

// For a header of 22, 3, 1, 2, 0 the length is 2 * 256 + 0 = 512 and the whole record 517 bytes;
// with 100 queued, 417 are missing. The caller adds the queued 100 back and waits for 517.
std::size_t LinuxTransportConnection::helloBytesMissing(std::size_t queued,
                                                        std::span<const std::uint8_t> header) const {
    if (header.empty() || header[0] != kTlsHandshakeRecord) return 0;
    // With 3 bytes queued this asks for 2 more, just enough to learn the length on the next round.
    // The minimum keeps the unsigned subtraction from wrapping when more bytes arrived between the
    // peek and the count.
    if (header.size() < kTlsRecordHeader) return kTlsRecordHeader - std::min(queued, kTlsRecordHeader);
    const std::size_t length = (static_cast<std::size_t>(header[3]) << 8) | header[4];
    // An oversized length is not waited for, which bounds how much a peer can make the socket hold
    // back; TLS starts and judges the record itself.
    if (length > kLargestTlsRecord) return 0;
    const std::size_t whole = kTlsRecordHeader + length;
    return queued >= whole ? 0 : whole - queued;
}

void LinuxTransportConnection::awaitWholeHello(std::size_t wanted) {
    // A peer that hung up halfway through its ClientHello will never finish it.
    pollfd hangUp{socket_.native_handle(), POLLRDHUP, 0};
    if (::poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        return fail({TransportError::Domain::posix, ECONNRESET, "peer closed during its ClientHello"});
    // This method can run more than once for one hello, first for the header and then for the
    // body. The shorter deadline counts from the first time, so sending byte by byte does not
    // extend it.
    if (!greeted_) {
        greeted_ = true;
        endHandshake(HandshakeEvent::greeted);
        const auto helloDeadline =
            std::chrono::steady_clock::now() + toDuration(tcpOptions_.clientHelloTimeoutSeconds);
        // The deadline may only move closer. With 10 seconds overall and 3 for the hello, a hello
        // begun at second 8 would end at 11, so the limit of 10 stays.
        if (helloDeadline < deadline_->expiry()) armDeadline(helloDeadline);
    }
    // The bytes peeked at are still queued, so with the threshold at 1 the next wait would
    // complete at once and the loop would spin. Raised to the wanted total, the socket becomes
    // readable when the record is whole.
    receiveLowWater_ = static_cast<int>(wanted);
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &receiveLowWater_,
                 sizeof receiveLowWater_);
    awaitFirstBytes();
}

void LinuxTransportConnection::applySocketOptions() {
    auto& socket = socket_;
    // These options tune the connection but are not needed for it to work, so a refused one does
    // not end it.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(tcpOptions_.noDelay), ignored);
    socket.set_option(asio::socket_base::keep_alive(tcpOptions_.keepAlive), ignored);
    const int handle = socket.native_handle();
    // The kernel takes idle time and interval in whole seconds and the count as a number of
    // probes. The user timeout below is in milliseconds, hence the factor: 5 seconds become 5000.
    if (tcpOptions_.keepAlive) {
        ::setsockopt(handle, IPPROTO_TCP, TCP_KEEPIDLE, &tcpOptions_.keepAliveIdleSeconds, sizeof(int));
        ::setsockopt(handle, IPPROTO_TCP, TCP_KEEPINTVL, &tcpOptions_.keepAliveIntervalSeconds, sizeof(int));
        ::setsockopt(handle, IPPROTO_TCP, TCP_KEEPCNT, &tcpOptions_.keepAliveCount, sizeof(int));
    }
    // Unacknowledged data older than the drop time ends the connection.
    const unsigned int userTimeout = static_cast<unsigned int>(tcpOptions_.connectionDropTimeSeconds * 1000);
    ::setsockopt(handle, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout));
}

void LinuxTransportConnection::onTlsHandshake(const boost::system::error_code& error) {
    if (isFinished()) return;
    if (error) return fail(transportErrorFrom(error));
    upgradeRequest_ = {};
    // The request is read through the TLS layer as plain HTTP, so the subprotocol can be judged
    // before the WebSocket layer answers.
    http::async_read(stream_->next_layer(), buffer_, upgradeRequest_,
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                         self->onUpgradeRequest(error);
                     });
}

void LinuxTransportConnection::onUpgradeRequest(const boost::system::error_code& error) {
    if (isFinished()) return;
    if (error) return fail(transportErrorFrom(error));
    if (!websocket::is_upgrade(upgradeRequest_)) {
        return refuseUpgrade({TransportError::Domain::network, EPROTO, "not a WebSocket upgrade"});
    }
    // Stays empty when no selector is configured or the selector declines, and both refuse the
    // upgrade; a connection never opens without an agreed subprotocol.
    std::optional<std::string> chosen;
    if (webSocketOptions_.selectSubprotocol)
        chosen = webSocketOptions_.selectSubprotocol(offeredSubprotocols(upgradeRequest_));
    if (!chosen)
        return refuseUpgrade({TransportError::Domain::network, EPROTO, "WebSocket subprotocol refused"});

    stream_->read_message_max(webSocketOptions_.maximumMessageSize);
    // Each message goes out as a single frame, not split by the write buffer's size.
    stream_->auto_fragment(false);
    websocket::permessage_deflate noCompression;
    noCompression.server_enable = false;
    noCompression.client_enable = false;
    stream_->set_option(noCompression);
    // The stream's own timeouts and pings are off; the handshake and the goodbye are bounded by
    // deadline_ instead.
    stream_->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                        websocket::stream_base::none(), false});
    // The accept builds its response later, so the decorator holds its own copy of the chosen
    // name, which the local variable would not outlive.
    stream_->set_option(
        websocket::stream_base::decorator([protocol = *chosen](websocket::response_type& response) {
            response.set(http::field::sec_websocket_protocol, protocol);
        }));
    stream_->async_accept(upgradeRequest_,
                          [self = shared_from_this()](const boost::system::error_code& error) {
                              self->onWebSocketAccepted(error);
                          });
}

// Answers 400 with a closing header, then fails with the given reason whether or not the write
// succeeded. The response is a member because it must stay alive until the asynchronous write
// completes.
void LinuxTransportConnection::refuseUpgrade(TransportError reason) {
    refusal_ = {http::status::bad_request, upgradeRequest_.version()};
    refusal_.set(http::field::connection, "close");
    refusal_.prepare_payload();
    http::async_write(stream_->next_layer(), refusal_,
                      [self = shared_from_this(), reason](const boost::system::error_code&, std::size_t) {
                          self->fail(reason);
                      });
}

void LinuxTransportConnection::onWebSocketAccepted(const boost::system::error_code& error) {
    if (isFinished()) return;
    if (error) return fail(transportErrorFrom(error));
    deadline_->cancel();
    // Worked out before the move, because afterwards home() already names the new loop and the
    // comparison would say that nothing moved.
    const bool movesHome = &home() != runtime_->connectionHome() && runtime_->connectionHome() != nullptr;
    if (!moveHome())
        return fail({TransportError::Domain::posix, EBADF, "the connection could not move to its loop"});
    webSocketOpen_ = true;
    handshakeProven_ = true;
    // The buffer that held the HTTP request is reused for messages. It is emptied, and the flags
    // above are set, before the observer runs, since handing over may let another thread start
    // reading.
    buffer_.consume(buffer_.size());
    endHandshake(HandshakeEvent::proven);
    // Once handed over, a connection that moved home belongs to that loop alone: its `start`
    // reports it ready there.
    if (!movesHome && started_) transition({ConnectionState::Kind::ready, std::nullopt});
}

bool LinuxTransportConnection::moveHome() {
    auto* target = runtime_->connectionHome();
    if (!target || target == &home()) return true;
    auto& socket = tcpSocket();
    boost::system::error_code error;
    // The protocol is needed to register the descriptor again and can only be asked while the
    // socket still owns it.
    const auto protocol = socket.local_endpoint(error).protocol();
    if (error) return false;
    // Releasing takes the descriptor off the old loop and makes this method its owner, which is
    // why a failed assign must close it by hand.
    const auto handle = socket.release(error);
    if (error) return false;
    asio::ip::tcp::socket moved(*target);
    moved.assign(protocol, handle, error);
    if (error) {
        ::close(handle);
        return false;
    }
    // Move-assigning takes the other loop's registration along: the TLS and WebSocket layers
    // keep their state and read from the same descriptor, now watched by the home loop.
    socket = std::move(moved);
    // A timer is bound to the loop it was made on, so a new one replaces it; otherwise the
    // goodbye's timeout would run on the old thread.
    deadline_.emplace(*target);
    // Stored last with release order, paired with the acquire in home(): a thread that sees the
    // new loop also sees the moved socket and timer.
    home_.store(target, std::memory_order_release);
    return true;
}

void LinuxTransportConnection::receiveMessage(ReceiveHandler handler) {
    atHomeNowOrLater([self = shared_from_this(), handler = std::move(handler)]() mutable {
        // The stream allows one read at a time, so a second request during a pending one is
        // refused rather than queued.
        if (!self->webSocketOpen_ || self->reading_) {
            handler(
                {std::nullopt, false, false,
                 TransportError{TransportError::Domain::posix, ENOTCONN, "no open WebSocket to read from"}});
            return;
        }
        self->reading_ = true;
        self->stream_->async_read(self->buffer_,
                                  self->atHome([self, handler = std::move(handler)](
                                                   const boost::system::error_code& error, std::size_t) {
                                      // Cleared before the handler runs, so the handler can ask
                                      // for the next message straight away.
                                      self->reading_ = false;
                                      ReceivedMessage received;
                                      // A clean close is no error: the owner gets a complete
                                      // result without content, and the state stays as it is until
                                      // it cancels.
                                      if (error == websocket::error::closed) {
                                          received.isComplete = true;
                                      } else if (error) {
                                          received.error = transportErrorFrom(error);
                                      } else {
                                          base::CommandStageTrace::mark(base::CommandStage::read);
                                          const auto data = self->buffer_.cdata();
                                          const auto* begin = static_cast<const std::uint8_t*>(data.data());
                                          // The bytes are copied out before the buffer is emptied,
                                          // so the message stays valid while the next one is read
                                          // into the same storage.
                                          received.content.emplace(begin, begin + data.size());
                                          received.isBinary = self->stream_->got_binary();
                                          received.isComplete = true;
                                          self->buffer_.consume(self->buffer_.size());
                                      }
                                      // Copied now, because received is moved into the handler
                                      // before the failure is reported.
                                      std::optional<TransportError> broken = received.error;
                                      // The peer said goodbye and the closing handshake is done: nothing more
                                      // can come or go, so the socket is not kept waiting for the owner's
                                      // cancel.
                                      const bool closedByPeer = error == websocket::error::closed;
                                      // Cleared ahead of the handler, so that a send or receive
                                      // made from inside it is refused instead of using a dead
                                      // stream.
                                      if (broken || closedByPeer) self->webSocketOpen_ = false;
                                      handler(std::move(received));
                                      if (broken) self->fail(std::move(*broken));
                                      if (closedByPeer) self->closeSocket();
                                  }));
    });
}

void LinuxTransportConnection::send(std::vector<std::uint8_t> message, SendCompletion completion) {
    atHomeNowOrLater([self = shared_from_this(), message = std::move(message),
                      completion = std::move(completion)]() mutable {
        if (!self->webSocketOpen_ || self->closeAfterSends_) {
            if (completion)
                completion(TransportError{TransportError::Domain::posix, ENOTCONN, "not connected"});
            return;
        }
        self->sends_.push_back({std::move(message), std::move(completion)});
        // One write runs at a time; while it does, new messages just join the queue and its
        // completion picks them up.
        if (!self->writing_) self->writeNext();
    });
}

void LinuxTransportConnection::writeNext() {
    if (sends_.empty() || !webSocketOpen_) {
        writing_ = false;
        // Reached when the queue has drained: a cancel that arrived during the writes left its
        // goodbye to this point.
        if (closeAfterSends_ && webSocketOpen_) closeGracefully();
        return;
    }
    writing_ = true;
    base::CommandStageTrace::mark(base::CommandStage::writing);
    stream_->binary(true);
    // The buffer points into the front entry of the queue. Appending to a deque does not move its
    // elements, so later sends leave the bytes in place until the write is done.
    stream_->async_write(
        asio::buffer(sends_.front().message),
        atHome([self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            if (!error) base::CommandStageTrace::mark(base::CommandStage::written);
            // The entry leaves the queue before its completion runs, while writing_ is still true.
            // A send made from the completion is therefore queued, not started as a second write
            // beside this chain.
            auto done = std::move(self->sends_.front());
            self->sends_.pop_front();
            if (done.completion) {
                done.completion(error ? std::optional(transportErrorFrom(error)) : std::nullopt);
            }
            if (error) {
                self->webSocketOpen_ = false;
                self->writing_ = false;
                self->fail(transportErrorFrom(error));
                return;
            }
            self->writeNext();
        }));
}

void LinuxTransportConnection::cancel() {
    asio::post(home(), [self = shared_from_this()] {
        // The state changes first, so a repeated cancel or one after a failure stops here.
        if (!self->transition({ConnectionState::Kind::cancelled, std::nullopt})) return;
        self->deadline_->cancel();
        // Without an open WebSocket there is nobody to say goodbye to: the handshake is unfinished
        // or the stream has already ended.
        if (!self->webSocketOpen_) return self->closeSocket();
        // A result or notice queued just before the close must still reach the phone.
        self->closeAfterSends_ = true;
        if (!self->writing_) self->closeGracefully();
    });
}

void LinuxTransportConnection::closeGracefully() {
    // Say goodbye properly (WebSocket close, then the TLS close_notify of the stream's teardown),
    // but never wait on the peer for long.
    webSocketOpen_ = false;
    deadline_->expires_after(std::chrono::seconds(1));
    // When the closing handshake finishes first, it cancels this timer, whose handler then gets an
    // error and does nothing. When the peer stays silent, closing the socket here aborts the
    // pending close.
    deadline_->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) self->closeSocket();
    });
    stream_->async_close(websocket::close_code::normal,
                         atHome([self = shared_from_this()](const boost::system::error_code&) {
                             self->deadline_->cancel();
                             self->closeSocket();
                         }));
}

void LinuxTransportConnection::fail(TransportError error) {
    webSocketOpen_ = false;
    // Only the first ending closes the socket here. After a cancel the transition is refused, so a
    // late error does not replace the cancelled state.
    if (transition({ConnectionState::Kind::failed, std::move(error)})) {
        deadline_->cancel();
        closeSocket();
    }
    if (!handshakeProven_) endHandshake(HandshakeEvent::ended);
}

void LinuxTransportConnection::closeSocket() {
    // Errors are ignored because the peer may be gone or the socket closed already, which makes
    // repeated calls harmless. Closing also completes whatever is still pending with an abort
    // error.
    boost::system::error_code ignored;
    auto& socket = tcpSocket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void LinuxTransportConnection::closeNow() {
    {
        std::lock_guard lock(mutex_);
        // Dropping the handler makes this ending silent, and a failure already recorded is kept as
        // the reason.
        stateHandler_ = nullptr;
        if (state_.kind != ConnectionState::Kind::failed)
            state_ = {ConnectionState::Kind::cancelled, std::nullopt};
    }
    // The transport thread calls this; a connection that moved home is closed there, the only
    // thread that touches its socket now.
    if (&home() != &runtime_->context()) {
        // The posted task holds a reference, so the connection lives until its own loop has closed
        // it.
        asio::post(home(), [self = shared_from_this()] { self->closeNowAtHome(); });
        return;
    }
    closeNowAtHome();
}

void LinuxTransportConnection::closeNowAtHome() {
    handshakeObserver_ = nullptr;
    webSocketOpen_ = false;
    deadline_->cancel();
    closeSocket();
}

}  // namespace platform
