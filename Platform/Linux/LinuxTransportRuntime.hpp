#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <vector>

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
class LinuxTransportRuntime {
public:
    LinuxTransportRuntime() : work_(boost::asio::make_work_guard(context_)) {}

    boost::asio::io_context& context() { return context_; }

    void track(std::weak_ptr<LinuxTransportObject> object);
    // Closes every live object and lets the context run out of work.
    void shutdown();

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<LinuxTransportObject>> objects_;
    // Dead entries are swept once the table has doubled since the last sweep, so tracking stays
    // constant time per object even while a flood of connections comes and goes.
    std::size_t sweepAt_ = 64;
};

}  // namespace platform
