#pragma once

namespace orvanta {

// What kept the last call from reaching the closed-lid daemon, as the client measured it, so the
// user can be told what is wrong and what helps.
enum class KeepAwakeDaemonProblem {
    none,
    // Nothing at the socket's path: the socket unit is not running.
    socketMissing,
    // The socket is there but nothing listens: the socket unit stopped or failed.
    notListening,
    // The socket's permissions keep this account out (a daemon that serves a group).
    notPermitted,
    // The socket or what listens on it is not the system daemon's; it is not used.
    untrusted,
    // The daemon closed the connection unread: it does not serve this account or program.
    refusesClient,
    // The same, while the program file this process runs was replaced on disk (an upgrade or a
    // reinstall): the daemon serves only the program now installed, so this one must restart.
    programReplaced,
    // The daemon took the call but gave no answer in time.
    noAnswer,
    // The connection broke after the daemon had answered, or after it had read a call it did not
    // answer (it may have acted on it before it died).
    lost,
};

}  // namespace orvanta
