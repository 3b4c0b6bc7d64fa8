#pragma once

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "Platform/Linux/LinuxTransportRuntime.hpp"
#include "Platform/Linux/PskTlsContext.hpp"
#include "Platform/SecureTransport.hpp"

namespace platform {

// One accepted connection: TLS-PSK handshake, then the WebSocket upgrade with the subprotocol
// check, then whole binary messages. Everything touching the socket runs on the transport thread.
// The listener runs the handshakes itself (`beginHandshake`) and hands the connection over only
// once the peer proved a key; until then nothing about it reaches another thread, and every way
// it can end (deadline, refusal, the peer closing, eviction) closes its socket at once. The TLS
// and WebSocket layers are only built once the peer's first bytes arrive: a connection that never
// says anything costs a socket and a timer, nothing more. A handed-over connection stays in
// `setup` until started, then reports `ready`. Where the runtime names a home for proven
// connections, the socket moves there when the handshake succeeds, before the hand-over; from
// then on everything touching it, handlers included, runs on the home loop.
class LinuxTransportConnection final : public TransportConnection,
                                       public LinuxTransportObject,
                                       public std::enable_shared_from_this<LinuxTransportConnection> {
public:
    LinuxTransportConnection(std::shared_ptr<LinuxTransportRuntime> runtime,
                             boost::asio::ip::tcp::socket socket, std::shared_ptr<PskTlsContext> tls,
                             const ListenerParameters& parameters);
    ~LinuxTransportConnection() override;

    // How the handshake went, told to the listener on the transport thread: the first bytes of a
    // ClientHello came (`greeted`), the whole of it came and TLS began (`spoke`), then `proven`
    // or `ended`.
    enum class HandshakeEvent { greeted, spoke, proven, ended };
    using HandshakeObserver = std::function<void(LinuxTransportConnection&, HandshakeEvent)>;

    // Transport thread: runs the TCP options, TLS and WebSocket handshakes under the connection
    // timeout, the ClientHello under its own shorter one once it began.
    void beginHandshake(HandshakeObserver observer);
    // Transport thread: ends a connection still in its handshake at once, reporting nothing.
    void abandon();
    // Transport thread: whether the peer's first bytes wait in the socket, though not read yet.
    // A busy transport thread can be slow to notice them; a peer that spoke must not be taken
    // for a silent one then.
    bool hasBytesWaiting();
    // The peer's address without its port, fixed at acceptance; empty when unknown.
    const std::string& source() const { return source_; }

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void restart() override {}
    void cancel() override;
    ConnectionState state() const override;
    void receiveMessage(ReceiveHandler handler) override;
    void send(std::vector<std::uint8_t> message, SendCompletion completion) override;

    void closeNow() override;

private:
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    using WebSocket = boost::beast::websocket::stream<TlsStream>;
    struct PendingSend {
        std::vector<std::uint8_t> message;
        SendCompletion completion;
    };

    void applySocketOptions();
    void awaitFirstBytes();
    void onFirstBytes(const boost::system::error_code& error);
    // Bytes of the peer that must be queued before TLS starts: the whole first record when it is
    // a handshake record, else none (TLS refuses whatever it is). Zero when they are all there.
    std::size_t helloBytesMissing(std::size_t queued, std::span<const std::uint8_t> header) const;
    // The ClientHello began but is not whole: wake only once it is, under its own deadline.
    void awaitWholeHello(std::size_t wanted);
    void armDeadline(boost::asio::steady_timer::time_point at);
    void endHandshake(HandshakeEvent event);
    void onTlsHandshake(const boost::system::error_code& error);
    void onUpgradeRequest(const boost::system::error_code& error);
    void refuseUpgrade(TransportError reason);
    void onWebSocketAccepted(const boost::system::error_code& error);
    // Transport thread, right after the handshake: re-registers the socket with the home loop.
    // Nothing is pending on it then, and the TLS and WebSocket state stays as it is.
    bool moveHome();
    // The io_context that owns the socket now: the transport's until the move.
    boost::asio::io_context& home() const { return *home_.load(std::memory_order_acquire); }
    // A completion handler that runs at home, even when an inner step waits on a timer the TLS
    // layer made before the move.
    template <typename Handler>
    auto atHome(Handler&& handler) const {
        return boost::asio::bind_executor(home().get_executor(), std::forward<Handler>(handler));
    }
    void closeNowAtHome();
    // Runs `work` at once when called on the home loop's thread (a proven phone's connection is
    // read and written by the loop that handles its messages: a hop through the loop's queue would
    // cost every message another turn of the loop); else queues it there. Either way it never
    // runs a caller's handler inside the call: reads and writes complete later.
    template <typename Work>
    void atHomeNowOrLater(Work&& work) {
        auto executor = home().get_executor();
        if (executor.running_in_this_thread()) {
            std::forward<Work>(work)();
            return;
        }
        boost::asio::post(executor, std::forward<Work>(work));
    }
    void writeNext();
    void closeGracefully();
    void fail(TransportError error);
    void closeSocket();
    // Moves to `next` unless the connection already ended; reports the change.
    bool transition(ConnectionState next);
    bool isFinished() const;
    boost::asio::ip::tcp::socket& tcpSocket();

    std::shared_ptr<LinuxTransportRuntime> runtime_;
    std::shared_ptr<PskTlsContext> tls_;
    TcpOptions tcpOptions_;
    WebSocketOptions webSocketOptions_;
    // Holds the connection until the peer speaks; then moved into the stream.
    boost::asio::ip::tcp::socket socket_;
    std::optional<WebSocket> stream_;
    std::string source_;
    bool handshakeBegun_ = false;
    // The ClientHello began to arrive; the socket wakes only once this many bytes are queued.
    bool greeted_ = false;
    int receiveLowWater_ = 1;
    bool started_ = false;
    // Set while the handshake runs; cleared when it ends, so the listener hears the end once.
    HandshakeObserver handshakeObserver_;
    bool handshakeProven_ = false;
    std::atomic<boost::asio::io_context*> home_;
    // On the home loop: the handshake's deadline, then the bound on a goodbye.
    std::optional<boost::asio::steady_timer> deadline_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::request<boost::beast::http::string_body> upgradeRequest_;
    boost::beast::http::response<boost::beast::http::string_body> refusal_;
    std::deque<PendingSend> sends_;
    bool writing_ = false;
    bool reading_ = false;
    bool webSocketOpen_ = false;
    // Set by cancel: what is queued still goes out, then the WebSocket and TLS close follow.
    bool closeAfterSends_ = false;

    mutable std::mutex mutex_;
    ConnectionState state_;
    StateHandler stateHandler_;
};

}  // namespace platform
