#pragma once

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <thread>

#include "Platform/SecureTransport.hpp"

namespace platform {

class LinuxTransportRuntime;

// The phone-facing transport on asio, OpenSSL and Beast. It runs its own io_context on its own
// thread; every handler of its listeners and connections is called on that thread.
class LinuxSecureTransport final : public SecureTransport {
public:
    // Production listens on every interface; tests pass the loopback address.
    explicit LinuxSecureTransport(boost::asio::ip::address bindAddress = boost::asio::ip::address_v6::any());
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
