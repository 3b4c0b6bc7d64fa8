#pragma once

#include <sys/types.h>

#include <boost/asio/local/stream_protocol.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/UnixPeerProcess.hpp"
#include "Sentrel/KeepAwakeCallerAuthorization.hpp"
#include "Sentrel/KeepAwakeSession.hpp"
#include "Sentrel/RefusalReport.hpp"

namespace sentrel {

// Accepts connections on the daemon's socket and serves each one through its own endpoint.
// A peer is admitted only when its account may call (`KeepAwakeCallerAuthorization`), its
// account has fewer than `maximumConnectionsPerUser` connections open, and its process runs the
// installed client program; anyone else is disconnected before any of its calls is read.
// Each connection is served one call at a time: the next call is read only once the previous
// reply has been written, so a caller that never reads its replies stalls only itself and the
// daemon holds at most one reply for it.
class KeepAwakeListener {
public:
    using Socket = boost::asio::local::stream_protocol::socket;
    using Acceptor = boost::asio::local::stream_protocol::acceptor;

    // The application needs one connection; a few more cover a reconnect racing the old close.
    static constexpr std::size_t maximumConnectionsPerUser = 4;

    KeepAwakeListener(base::MainLoop& loop, Acceptor acceptor, std::shared_ptr<KeepAwakeSession> engine,
                      std::function<bool()> restartIfUpdated, KeepAwakeCallerAuthorization callers,
                      std::filesystem::path clientExecutable);
    ~KeepAwakeListener();
    KeepAwakeListener(const KeepAwakeListener&) = delete;
    KeepAwakeListener& operator=(const KeepAwakeListener&) = delete;

    void start();
    void stop();

    // Why the process at the other end of a new connection may not call; absent when it may.
    std::optional<std::string> refusal(const std::optional<platform::UnixPeerProcess>& peer) const;

    // Connections being served, and the reply bytes written to them but not yet taken by the
    // kernel (at most one reply each).
    std::size_t connectionCount() const;
    std::size_t queuedReplyBytes() const { return books_->queuedReplyBytes; }

    // What the served connections hold; shared with them, so it outlives the listener.
    struct Books {
        std::map<uid_t, std::size_t> connectionsPerUser;
        std::size_t queuedReplyBytes = 0;
    };

private:
    void admit(Socket socket);

    base::MainLoop& loop_;
    std::shared_ptr<Acceptor> acceptor_;
    std::shared_ptr<KeepAwakeSession> engine_;
    std::function<bool()> restartIfUpdated_;
    KeepAwakeCallerAuthorization callers_;
    std::filesystem::path clientExecutable_;
    RefusalReport refusals_;
    std::shared_ptr<Books> books_ = std::make_shared<Books>();
};

}  // namespace sentrel
