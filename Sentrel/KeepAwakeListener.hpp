#pragma once

#include <boost/asio/local/stream_protocol.hpp>

#include <filesystem>
#include <functional>
#include <memory>

#include "Base/MainLoop.hpp"
#include "Sentrel/KeepAwakeSession.hpp"

namespace sentrel {

// Accepts connections on the daemon's socket and serves each one through its own endpoint.
// Only the installed application may call: a peer whose process does not run the expected
// program is disconnected before any of its calls is read.
class KeepAwakeListener {
public:
    using Socket = boost::asio::local::stream_protocol::socket;
    using Acceptor = boost::asio::local::stream_protocol::acceptor;

    KeepAwakeListener(base::MainLoop& loop, Acceptor acceptor, std::shared_ptr<KeepAwakeSession> engine,
                      std::function<bool()> restartIfUpdated, std::filesystem::path clientExecutable);

    void start();
    void stop();

    // Whether the process at the other end of `socket` may call the daemon.
    bool shouldAcceptNewConnection(Socket& socket) const;

private:
    base::MainLoop& loop_;
    std::shared_ptr<Acceptor> acceptor_;
    std::shared_ptr<KeepAwakeSession> engine_;
    std::function<bool()> restartIfUpdated_;
    std::filesystem::path clientExecutable_;
};

}  // namespace sentrel
