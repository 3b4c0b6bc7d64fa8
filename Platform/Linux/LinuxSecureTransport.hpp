#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <memory>
#include <thread>

#include "Platform/SecureTransport.hpp"

namespace platform {

class LinuxTransportRuntime;

// The phone-facing transport on asio, OpenSSL and Beast. It runs its own io_context on its own
// thread, where listeners and every handshake live. A proven connection stays there too, unless
// the transport was given the io_context of the loop that consumes the messages: then it moves
// there once its handshake is done, and its reads, writes and handlers run on that loop. A
// command's answer then goes out from the thread that made it, with no thread hop either way.
class LinuxSecureTransport final : public SecureTransport {
public:
    // Production listens on every interface; tests pass the loopback address. The connections'
    // home must outlive the transport.
    explicit LinuxSecureTransport(boost::asio::ip::address bindAddress = boost::asio::ip::address_v6::any(),
                                  boost::asio::io_context* connectionHome = nullptr);
    ~LinuxSecureTransport() override;

    LinuxSecureTransport(const LinuxSecureTransport&) = delete;
    LinuxSecureTransport& operator=(const LinuxSecureTransport&) = delete;

    std::expected<std::shared_ptr<TransportListener>, TransportError> makeListener(
        const ListenerParameters& parameters) override;

private:
    boost::asio::ip::address bindAddress_;
    std::shared_ptr<LinuxTransportRuntime> runtime_;
    std::thread thread_;
};

}  // namespace platform
