#include "Platform/Linux/UnixDaemonConnector.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <deque>

#include "Base/Task.hpp"
#include "Platform/Linux/UnixPeerProcess.hpp"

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

    // Connects and checks the peer; on any failure the connection ends on a later turn.
    void open(const std::filesystem::path& path, const std::filesystem::path& executable, uid_t user) {
        boost::system::error_code error;
        socket_.connect(Protocol::endpoint(path.string()), error);
        if (!error) {
            const auto peer = unixPeerProcess(socket_.native_handle());
            if (!peer || peer->uid != user || !runsExecutable(peer->pid, executable)) {
                error = asio::error::access_denied;
            }
        }
        if (error) {
            end(std::make_error_code(std::errc::connection_refused), true);
            return;
        }
        base::spawn(loop_,
                    [self = shared_from_this()]() -> base::Awaitable<void> { co_await self->readReplies(); });
    }

    void call(std::string_view selector, Completion completion) override {
        if (ended_) {
            loop_.post([completion = std::make_shared<Completion>(std::move(completion))] {
                (*completion)(std::unexpected(std::make_error_code(std::errc::not_connected)));
            });
            return;
        }
        waiting_.push_back(std::move(completion));
        outbox_.push_back(std::string(selector) + "\n");
        if (outbox_.size() == 1) writeNext();
    }

    void invalidate() override { end(std::make_error_code(std::errc::operation_canceled), false); }

private:
    void writeNext() {
        asio::async_write(socket_, asio::buffer(outbox_.front()),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                              if (self->ended_) return;
                              self->outbox_.pop_front();
                              if (error) {
                                  self->end(error, true);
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
                end(error == asio::error::eof ? std::make_error_code(std::errc::connection_reset)
                                              : std::error_code(error),
                    true);
                co_return;
            }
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
    bool ended_ = false;
};

}  // namespace

UnixDaemonConnector::UnixDaemonConnector(base::MainLoop& loop, std::filesystem::path socketPath,
                                         std::filesystem::path daemonExecutable, uid_t daemonUser)
    : loop_(loop),
      socketPath_(std::move(socketPath)),
      daemonExecutable_(std::move(daemonExecutable)),
      daemonUser_(daemonUser) {}

std::shared_ptr<DaemonConnection> UnixDaemonConnector::connect(std::function<void()> closed) {
    auto connection = std::make_shared<UnixDaemonConnection>(loop_, std::move(closed));
    connection->open(socketPath_, daemonExecutable_, daemonUser_);
    return connection;
}

}  // namespace platform
