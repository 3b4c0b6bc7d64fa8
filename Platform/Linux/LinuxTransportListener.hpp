#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>

#include "Platform/Linux/LinuxHandshakePool.hpp"
#include "Platform/Linux/LinuxTransportConnection.hpp"
#include "Platform/Linux/LinuxTransportRuntime.hpp"
#include "Platform/Linux/PskTlsContext.hpp"
#include "Platform/SecureTransport.hpp"

namespace platform {

// A TCP acceptor that runs each accepted connection's handshakes in its own bounded pool and hands
// over, not yet started, only the connections whose peer proved a key. Everything a stranger does
// stays on the transport thread. When descriptors run out it gives a pooled connection's socket
// to the newcomer, or sheds the newcomer through a reserve descriptor and pauses briefly, so
// accepting never spins and never stops for good. It never waits: binding either succeeds
// (ready) or fails with the POSIX error, such as EADDRINUSE.
class LinuxTransportListener final : public TransportListener,
                                     public LinuxTransportObject,
                                     public std::enable_shared_from_this<LinuxTransportListener> {
public:
    LinuxTransportListener(std::shared_ptr<LinuxTransportRuntime> runtime, ListenerParameters parameters,
                           std::shared_ptr<PskTlsContext> tls, boost::asio::ip::address bindAddress);
    ~LinuxTransportListener() override;

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    std::optional<std::uint16_t> port() const override;
    void start() override;
    void cancel() override;

    void closeNow() override;

    // The pool size this listener settled on (the parameter, lowered where descriptors are few).
    static std::size_t handshakePoolLimit(std::size_t wanted);

private:
    void bindAndListen();
    void acceptNext();
    void acceptQueued();
    // Out of descriptors: frees one from the pool, else sheds the newcomer. False: pause.
    bool makeRoomForAccept();
    void pauseAccepting();
    void admit(int descriptor);
    void onHandshakeEvent(LinuxTransportConnection& connection,
                          LinuxTransportConnection::HandshakeEvent event);
    void trimAfterCrowd();
    void closePool();
    void openReserve();
    void closeReserve();
    bool transition(ListenerState next);

    std::shared_ptr<LinuxTransportRuntime> runtime_;
    ListenerParameters parameters_;
    std::shared_ptr<PskTlsContext> tls_;
    boost::asio::ip::address bindAddress_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();
    // Transport thread only.
    LinuxHandshakePool pool_;
    std::size_t admittedSinceTrim_ = 0;
    boost::asio::steady_timer acceptPause_;
    // Held open so that one connection can still be taken (and closed) when descriptors run out.
    int reserveDescriptor_ = -1;

    mutable std::mutex mutex_;
    ListenerState state_;
    std::optional<std::uint16_t> port_;
    bool started_ = false;
    StateHandler stateHandler_;
    NewConnectionHandler newConnectionHandler_;
};

}  // namespace platform
