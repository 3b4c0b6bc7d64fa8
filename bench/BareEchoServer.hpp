#pragma once

// The floor a phone's command is measured against: a TLS-PSK WebSocket server on the same stack
// as the application's listener (Boost.Beast over OpenSSL, TLS 1.2, the same single PSK suite, no
// compression, TCP_NODELAY) that sends every binary message straight back and does nothing else.
// It runs one I/O thread of its own, as the application's transport does.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Linux/PskTlsContext.hpp"

namespace bench {

class BareEchoServer {
public:
    // Accepts the phones' own identities and keys, so the same client connects to both servers.
    explicit BareEchoServer(const std::vector<platform::TlsPskIdentity>& identities)
        : tls_(*platform::PskTlsContext::make(identities)),
          acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }

    ~BareEchoServer() {
        context_.stop();
        thread_.join();
    }

    BareEchoServer(const BareEchoServer&) = delete;
    BareEchoServer& operator=(const BareEchoServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    using tcp = boost::asio::ip::tcp;

    class Session : public std::enable_shared_from_this<Session> {
    public:
        Session(tcp::socket socket, boost::asio::ssl::context& tls) : stream_(std::move(socket), tls) {}

        void start() {
            stream_.next_layer().next_layer().set_option(tcp::no_delay(true));
            stream_.next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                                 [self = shared_from_this()](const auto& error) {
                                                     if (!error) self->readUpgrade();
                                                 });
        }

    private:
        void readUpgrade() {
            boost::beast::http::async_read(stream_.next_layer(), buffer_, request_,
                                           [self = shared_from_this()](const auto& error, std::size_t) {
                                               if (!error) self->accept();
                                           });
        }

        void accept() {
            namespace websocket = boost::beast::websocket;
            // Answer with the first subprotocol offered; the client insists on one.
            std::string offered(request_[boost::beast::http::field::sec_websocket_protocol]);
            offered = offered.substr(0, offered.find(','));
            stream_.auto_fragment(false);
            stream_.set_option(
                websocket::stream_base::decorator([offered](websocket::response_type& response) {
                    if (!offered.empty())
                        response.set(boost::beast::http::field::sec_websocket_protocol, offered);
                }));
            stream_.async_accept(request_, [self = shared_from_this()](const auto& error) {
                if (error) return;
                self->buffer_.consume(self->buffer_.size());
                self->read();
            });
        }

        void read() {
            stream_.async_read(buffer_, [self = shared_from_this()](const auto& error, std::size_t) {
                if (error) return;
                self->stream_.binary(self->stream_.got_binary());
                self->stream_.async_write(self->buffer_.data(), [self](const auto& error, std::size_t) {
                    if (error) return;
                    self->buffer_.consume(self->buffer_.size());
                    self->read();
                });
            });
        }

        boost::beast::websocket::stream<boost::asio::ssl::stream<tcp::socket>> stream_;
        boost::beast::flat_buffer buffer_;
        boost::beast::http::request<boost::beast::http::string_body> request_;
    };

    void accept() {
        acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (error) return;
            std::make_shared<Session>(std::move(socket), tls_->context())->start();
            accept();
        });
    }

    std::shared_ptr<platform::PskTlsContext> tls_;
    boost::asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace bench
