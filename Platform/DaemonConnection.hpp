#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Why a connection to the daemon ended before or instead of an answer, as far as the client can
// measure it. Other errors (the daemon went away after answering, a reply that was no reply) come
// as the system's own codes.
enum class DaemonConnectionError {
    // Nothing at the socket's path: the daemon's socket is not set up.
    socketMissing = 1,
    // The socket is there but nothing listens on it.
    notListening,
    // The socket's own permissions, or a folder on its path this account may not search, keep
    // this account out.
    notPermitted,
    // What answers is not the system's daemon: the socket or its folder is not the daemon account's
    // alone, or the peer does not run as that account.
    untrusted,
    // The daemon closed the connection without reading a call: it refuses this client. (A daemon
    // that read a call and closed unanswered may have acted on it: that connection was lost.)
    refusedByDaemon,
};

const std::error_category& daemonConnectionCategory();
std::error_code make_error_code(DaemonConnectionError error);

// A connection to a privileged daemon that answers each call with one reply, in order. Lives on
// the main loop; every completion and the closed handler run there, never inline.
class DaemonConnection {
public:
    using Reply = std::expected<std::string, std::error_code>;
    using Completion = std::move_only_function<void(Reply)>;

    virtual ~DaemonConnection() = default;

    // Sends one call; `completion` gets the reply's bytes, or an error when the connection ends
    // first (every waiting call fails then).
    virtual void call(std::string_view selector, Completion completion) = 0;
    // Ends the connection; calls still waiting fail with operation_aborted. The closed handler
    // does not run for an invalidation asked for here.
    virtual void invalidate() = 0;
};

class DaemonConnector {
public:
    virtual ~DaemonConnector() = default;

    // A new connection. `closed` runs once when the daemon ends it or the connection is lost;
    // a daemon that cannot be reached, or is not the expected one, closes at once.
    virtual std::shared_ptr<DaemonConnection> connect(std::function<void()> closed) = 0;
};

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::DaemonConnectionError> : std::true_type {};
