#include "Platform/Linux/UnixDaemonConnector.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <deque>

#include "Base/Task.hpp"

namespace platform {
namespace {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

// Longer lines than this are no reply of the daemon's; the connection ends.
constexpr std::size_t maximumLine = 64 * 1024;

class UnixDaemonConnection final : public DaemonConnection,
                                   public std::enable_shared_from_this<UnixDaemonConnection> {
public:
    UnixDaemonConnection(base::MainLoop& loop, std::function<void()> closed)
        : loop_(loop), socket_(loop.context()), closed_(std::move(closed)) {}

    // Checks the socket, connects and checks the peer. On any failure the connection ends on a
    // later turn, so that calls made meanwhile fail with the reason too.
    void open(const std::filesystem::path& path, uid_t user) {
        auto failure = UnixDaemonConnector::checkSocketPath(path, user);
        if (!failure) failure = connectTo(path, user);
        if (!failure) {
            base::spawn(loop_, [self = shared_from_this()]() -> base::Awaitable<void> {
                co_await self->readReplies();
            });
            return;
        }
        failure_ = failure;
        loop_.post([self = shared_from_this(), failure] { self->end(failure, true); });
    }

    void call(std::string_view selector, Completion completion) override {
        if (ended_) {
            loop_.post([completion = std::make_shared<Completion>(std::move(completion)), error = endError_] {
                (*completion)(std::unexpected(error));
            });
            return;
        }
        waiting_.push_back(std::move(completion));
        if (failure_) return;
        outbox_.push_back(std::string(selector) + "\n");
        if (outbox_.size() == 1) writeNext();
    }

    void invalidate() override { end(std::make_error_code(std::errc::operation_canceled), false); }

private:
    std::error_code connectTo(const std::filesystem::path& path, uid_t user) {
        boost::system::error_code error;
        socket_.connect(Protocol::endpoint(path.string()), error);
        if (error == asio::error::connection_refused) return DaemonConnectionError::notListening;
        if (error == asio::error::access_denied || error == asio::error::no_permission)
            return DaemonConnectionError::notPermitted;
        if (error.value() == ENOENT || error.value() == ENOTDIR) return DaemonConnectionError::socketMissing;
        if (error) return error;
        // The credentials the listener had when it began to listen: with socket activation those
        // of systemd, whose pid says nothing about the daemon (and may name a process long gone),
        // while its account does.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != user)
            return DaemonConnectionError::untrusted;
        return {};
    }

    // The daemon refuses a client by closing its connection unread: the kernel then resets the
    // connection (a call was waiting in it) or refuses the write (none had arrived yet). A plain
    // end before any answer, after a call went out, is the daemon closing once it had read that
    // call: it may have acted on it (and died before answering), so that is a lost connection,
    // not a refusal.
    std::error_code lostConnection(const boost::system::error_code& error) const {
        if (!answered_ && (error == asio::error::connection_reset || error == asio::error::broken_pipe ||
                           (error == asio::error::eof && !sent_)))
            return DaemonConnectionError::refusedByDaemon;
        if (error == asio::error::eof) return std::make_error_code(std::errc::connection_reset);
        return error;
    }

    void writeNext() {
        asio::async_write(socket_, asio::buffer(outbox_.front()),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                              if (self->ended_) return;
                              self->outbox_.pop_front();
                              if (!error) self->sent_ = true;
                              if (error) {
                                  self->end(self->lostConnection(error), true);
                              } else if (!self->outbox_.empty()) {
                                  self->writeNext();
                              }
                          });
    }

    base::Awaitable<void> readReplies() {
        std::string buffer;
        for (;;) {
            auto [error, length] =
                co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer, maximumLine), '\n',
                                                asio::as_tuple(asio::use_awaitable));
            if (ended_) co_return;
            if (error) {
                end(lostConnection(error), true);
                co_return;
            }
            answered_ = true;
            std::string line = buffer.substr(0, length - 1);
            buffer.erase(0, length);
            if (waiting_.empty()) {
                // A reply nobody asked for: this is not the daemon's protocol.
                end(std::make_error_code(std::errc::protocol_error), true);
                co_return;
            }
            auto completion = std::move(waiting_.front());
            waiting_.pop_front();
            completion(std::move(line));
        }
    }

    // Fails everything still waiting (on a later turn) and tells the owner when asked to.
    void end(std::error_code error, bool notify) {
        if (ended_) return;
        ended_ = true;
        endError_ = error;
        boost::system::error_code ignored;
        socket_.close(ignored);
        auto waiting = std::make_shared<std::deque<Completion>>(std::move(waiting_));
        waiting_.clear();
        outbox_.clear();
        auto closed = notify ? std::move(closed_) : std::function<void()>{};
        loop_.post([waiting, error, closed] {
            for (auto& completion : *waiting) completion(std::unexpected(error));
            if (closed) closed();
        });
    }

    base::MainLoop& loop_;
    Protocol::socket socket_;
    std::function<void()> closed_;
    std::deque<Completion> waiting_;
    std::deque<std::string> outbox_;
    // Why the connection could not be opened, until it ends for it.
    std::error_code failure_;
    std::error_code endError_;
    bool answered_ = false;
    // A call went out whole, into the daemon's side of the connection.
    bool sent_ = false;
    bool ended_ = false;
};

// Whether a folder on the socket's path may be changed by an account other than `user`: owned by
// another account, or writable by group or others without the sticky bit (which keeps others from
// moving what they do not own, as in /tmp).
bool daemonFolderOpenToOthers(const struct stat& folder, uid_t user) {
    if (folder.st_uid != user && folder.st_uid != 0) return true;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

// Why a path to the socket could not be examined: a folder on it this account may not search
// keeps it out as much as the socket's own permissions would.
std::error_code socketPathProblem(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return DaemonConnectionError::socketMissing;
        case EACCES:
        case EPERM: return DaemonConnectionError::notPermitted;
        default: return {error, std::generic_category()};
    }
}

}  // namespace

UnixDaemonConnector::UnixDaemonConnector(base::MainLoop& loop, std::filesystem::path socketPath,
                                         uid_t daemonUser)
    : loop_(loop), socketPath_(std::move(socketPath)), daemonUser_(daemonUser) {}

std::shared_ptr<DaemonConnection> UnixDaemonConnector::connect(std::function<void()> closed) {
    auto connection = std::make_shared<UnixDaemonConnection>(loop_, std::move(closed));
    connection->open(socketPath_, daemonUser_);
    return connection;
}

std::error_code UnixDaemonConnector::checkSocketPath(const std::filesystem::path& socketPath,
                                                     uid_t daemonUser) {
    if (!socketPath.is_absolute() || !socketPath.has_parent_path()) return DaemonConnectionError::untrusted;
    const auto folder = socketPath.parent_path();
    struct stat status {};
    // The socket's own folder must be a folder, not a link somebody could point elsewhere, and
    // the daemon account's alone.
    if (::lstat(folder.c_str(), &status) != 0) return socketPathProblem(errno);
    if (!S_ISDIR(status.st_mode) || status.st_uid != daemonUser ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return DaemonConnectionError::untrusted;
    // Nobody else may move the folders above it either.
    for (auto above = folder.parent_path();; above = above.parent_path()) {
        if (::stat(above.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            daemonFolderOpenToOthers(status, daemonUser))
            return DaemonConnectionError::untrusted;
        if (above == above.root_path()) break;
    }
    if (::lstat(socketPath.c_str(), &status) != 0) return socketPathProblem(errno);
    if (!S_ISSOCK(status.st_mode) || status.st_uid != daemonUser) return DaemonConnectionError::untrusted;
    return {};
}

}  // namespace platform
