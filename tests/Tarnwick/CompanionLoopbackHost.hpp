#pragma once

#include <boost/asio.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwick/CompanionFrame.hpp"
#include "Tarnwick/CompanionSession.hpp"
#include "Tarnwick/RemoteHostValues.hpp"

namespace tarnwicktest {

// Serves companion sessions over loopback TCP the simplest way a host can: one decoder and one
// session per accepted connection, the replies written in order, paired phones trusted at once.
// A refused frame is recorded and answered with nothing; the connection stays open.
class CompanionLoopbackHost {
public:
    explicit CompanionLoopbackHost(tarnwick::RemoteIdentity identity);

    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    void poll() { context_.poll(); }

    std::optional<tarnwick::RemotePairingWindow> window;
    std::vector<tarnwick::PairedRemoteController> controllers;
    tarnwick::RemoteTrackpadMode mode = tarnwick::RemoteTrackpadMode::mouse;
    double now = 1.8e9;

    std::vector<tarnwick::RemoteInput> inputs;
    std::vector<tarnwick::RemoteProtocolError> errors;
    int verifiedCount = 0;
    int endedCount = 0;

private:
    struct Connection;

    void accept();
    void read(const std::shared_ptr<Connection>& connection);
    void handle(Connection& connection, const tarnwick::CompanionFrame& frame);

    tarnwick::RemoteIdentity identity_;
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace tarnwicktest
