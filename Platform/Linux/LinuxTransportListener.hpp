#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <mutex>

#include "Platform/Linux/LinuxTransportRuntime.hpp"
#include "Platform/Linux/PskTlsContext.hpp"
#include "Platform/SecureTransport.hpp"

namespace platform {

// A TCP acceptor that hands each accepted socket over as a not yet started connection. It never
// waits: binding either succeeds (ready) or fails with the POSIX error, such as EADDRINUSE.
class LinuxTransportListener final : public TransportListener,
                                     public LinuxTransportObject,
                                     public std::enable_shared_from_this<LinuxTransportListener> {
public:
    LinuxTransportListener(std::shared_ptr<LinuxTransportRuntime> runtime, ListenerParameters parameters,
                           std::shared_ptr<PskTlsContext> tls, boost::asio::ip::address bindAddress);

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    std::optional<std::uint16_t> port() const override;
    void start() override;
    void cancel() override;

    void closeNow() override;

private:
    void bindAndListen();
    void acceptNext();
    void acceptQueued();
    bool transition(ListenerState next);

    std::shared_ptr<LinuxTransportRuntime> runtime_;
    ListenerParameters parameters_;
    std::shared_ptr<PskTlsContext> tls_;
    boost::asio::ip::address bindAddress_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();

    mutable std::mutex mutex_;
    ListenerState state_;
    std::optional<std::uint16_t> port_;
    bool started_ = false;
    StateHandler stateHandler_;
    NewConnectionHandler newConnectionHandler_;
};

}  // namespace platform
