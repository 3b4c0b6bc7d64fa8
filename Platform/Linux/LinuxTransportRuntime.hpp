#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Linux/RecentlyProvenPeers.hpp"

namespace platform {

// Something the transport must be able to close when it shuts down.
class LinuxTransportObject {
public:
    virtual ~LinuxTransportObject() = default;
    // Runs on the transport thread: close sockets and drop handlers, reporting nothing.
    virtual void closeNow() = 0;
};

// The transport's own io_context and the objects that live on it. Listeners and connections
// keep a reference to it; the transport closes them all before its thread ends.
//
// Handshakes always run here. A connection whose peer proved a key may move on to the loop of
// whoever takes its messages (`connectionHome`): every message then costs that loop one wake-up
// instead of a hop to this thread and another back.
class LinuxTransportRuntime {
public:
    explicit LinuxTransportRuntime(boost::asio::io_context* connectionHome = nullptr)
        : work_(boost::asio::make_work_guard(context_)), connectionHome_(connectionHome) {}

    boost::asio::io_context& context() { return context_; }
    // Where proven connections live; none keeps them on this thread.
    boost::asio::io_context* connectionHome() const { return connectionHome_; }

    // Where connections lately proved a key, for every listener's handshake pool; transport
    // thread only.
    const std::shared_ptr<RecentlyProvenPeers>& provenPeers() const { return provenPeers_; }

    void track(std::weak_ptr<LinuxTransportObject> object);
    // Closes every live object and lets the context run out of work.
    void shutdown();

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::io_context* const connectionHome_;
    const std::shared_ptr<RecentlyProvenPeers> provenPeers_ = std::make_shared<RecentlyProvenPeers>();
    std::mutex mutex_;
    std::vector<std::weak_ptr<LinuxTransportObject>> objects_;
    // Dead entries are swept once the table has doubled since the last sweep, so tracking stays
    // constant time per object even while a flood of connections comes and goes.
    std::size_t sweepAt_ = 64;
};

}  // namespace platform
