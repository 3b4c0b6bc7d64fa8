#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Linux/LinuxTransportRuntime.hpp"
#include "Platform/Linux/PskTlsContext.hpp"
#include "Platform/SecureTransport.hpp"

namespace platform {

// One accepted connection: TLS-PSK handshake, then the WebSocket upgrade with the subprotocol
// check, then whole binary messages. Everything touching the socket runs on the transport thread.
// The TLS and WebSocket layers are only built once the peer's first bytes arrive: a connection
// that never says anything costs a socket and a timer, nothing more. It stays in `setup` until
// then, and `preparing` means the peer has begun its handshake.
class LinuxTransportConnection final : public TransportConnection,
                                       public LinuxTransportObject,
                                       public std::enable_shared_from_this<LinuxTransportConnection> {
public:
    LinuxTransportConnection(std::shared_ptr<LinuxTransportRuntime> runtime,
                             boost::asio::ip::tcp::socket socket, std::shared_ptr<PskTlsContext> tls,
                             const ListenerParameters& parameters);
    ~LinuxTransportConnection() override;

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
    void onFirstBytes(const boost::system::error_code& error);
    void onTlsHandshake(const boost::system::error_code& error);
    void onUpgradeRequest(const boost::system::error_code& error);
    void refuseUpgrade(TransportError reason);
    void onWebSocketAccepted(const boost::system::error_code& error);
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
    bool started_ = false;
    boost::asio::steady_timer deadline_;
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
