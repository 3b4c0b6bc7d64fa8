/*
 * Builds a keep-awake session over the power tool and a root-owned journal, then runs it from a
 * single loop. Startup goes in a fixed order: restore leftover state, fingerprint the program,
 * decide who may call, open the socket, then listen. Choosing the callers has to precede opening
 * the socket because it fills in `group_`, which the socket's permissions depend on. SIGTERM, a
 * replaced program and a failed startup all end in `exitHelper`, which lets go of the lease owner,
 * restores and sets the exit status.
 */
#include "Sentrel/SentrelDaemon.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Sentrel/NativeKeepAwakePower.hpp"
#include "Sentrel/RootKeepAwakeJournal.hpp"

namespace sentrel {

SentrelDaemon::SentrelDaemon(SentrelSettings settings, std::filesystem::path executable)
    : settings_(std::move(settings)), executable_(std::move(executable)) {
    auto power = std::make_shared<NativeKeepAwakePower>(
        NativeKeepAwakePower::Settings{settings_.powerTool, settings_.systemBus, defaultPowerToolTimeout});
    auto journal = std::make_shared<RootKeepAwakeJournal>(settings_.journalRoot);
    engine_ = std::make_shared<KeepAwakeSession>(std::move(power), std::move(journal),
                                                 [this] { return loop_.time().uptime(); });
}

bool SentrelDaemon::restartIfUpdated() {
    // Later calls stop here, so the exit is put on the loop once, however often the tick and the
    // listener ask.
    if (updateScheduled_) return true;
    if (!fingerprint_ || !fingerprint_->changed()) return false;
    updateScheduled_ = true;
    keepAwakeLogger().notice("Closed-lid helper was replaced on disk; restoring and exiting");
    loop_.callAfter(0.15, [this] { exitHelper(); });
    return true;
}

std::optional<KeepAwakeListener::Acceptor> SentrelDaemon::openAcceptor() {
    using Protocol = boost::asio::local::stream_protocol;
    boost::system::error_code error;
    // Started by its socket unit, the daemon is handed the listening socket as descriptor 3.
    const char* listenPid = std::getenv("LISTEN_PID");
    const char* listenFds = std::getenv("LISTEN_FDS");
    // `LISTEN_PID` has to be this process: the variables are inherited, so a child of the process
    // they were meant for would otherwise take its own descriptor 3 for a listening socket. They
    // are then cleared for the same reason.
    if (listenPid != nullptr && listenFds != nullptr && std::atol(listenPid) == ::getpid() &&
        std::atoi(listenFds) >= 1) {
        ::unsetenv("LISTEN_PID"), ::unsetenv("LISTEN_FDS"), ::unsetenv("LISTEN_FDNAMES");
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        KeepAwakeListener::Acceptor acceptor(loop_.context());
        acceptor.assign(Protocol(), 3, error);
        if (error) return std::nullopt;
        return acceptor;
    }
    const auto folder = settings_.socketPath.parent_path();
    std::filesystem::create_directories(folder, error);
    // A socket left by an earlier run is replaced; anything else at the path is left alone.
    struct stat status {};
    // `lstat` looks at the path itself, so a symbolic link is not taken for a socket even when it
    // points to one; it stays, and `bind` then fails on the occupied path.
    if (::lstat(settings_.socketPath.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        ::unlink(settings_.socketPath.c_str());
    }
    KeepAwakeListener::Acceptor acceptor(loop_.context());
    acceptor.open(Protocol(), error);
    if (!error) acceptor.bind(Protocol::endpoint(settings_.socketPath.string()), error);
    if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) {
        keepAwakeLogger().error("Closed-lid helper cannot listen on {}: {}",
                                base::pub(settings_.socketPath.string()), base::pub(error.message()));
        return std::nullopt;
    }
    // Installed with a group, only its members may even connect; otherwise any account may, and
    // the check of each peer's account decides who is served.
    if (group_) {
        if (::chown(settings_.socketPath.c_str(), 0, *group_) != 0 ||
            ::chmod(settings_.socketPath.c_str(), 0660) != 0) {
            keepAwakeLogger().error("Closed-lid helper cannot give its socket to group {}",
                                    base::pub(settings_.group));
            return std::nullopt;
        }
    } else {
        ::chmod(settings_.socketPath.c_str(), 0666);
    }
    return acceptor;
}

std::optional<KeepAwakeCallerAuthorization> SentrelDaemon::callerAuthorization() {
    if (!settings_.group.empty()) {
        const group* entry = ::getgrnam(settings_.group.c_str());
        if (entry == nullptr) {
            keepAwakeLogger().error("Closed-lid helper group {} does not exist", base::pub(settings_.group));
            return std::nullopt;
        }
        group_ = entry->gr_gid;
        return KeepAwakeCallerAuthorization::groupMembers(*group_);
    }
    seatSessions_ = std::make_shared<platform::LogindSeatSessions>(settings_.systemBus);
    return KeepAwakeCallerAuthorization::seatUsers(
        [sessions = seatSessions_](uid_t user) { return sessions->hasActiveLocalSeatSession(user); },
        [this] { return loop_.time().uptime(); });
}

void SentrelDaemon::tick() {
    // Once an exit is due the lease is left alone, since `exitHelper` drops the owner anyway.
    if (!restartIfUpdated()) engine_->expireLease();
    loop_.callAfter(1.0, [this] { tick(); });
}

void SentrelDaemon::exitHelper() {
    engine_->dropOwner();
    engine_->reconcile();
    // With the attempt above this makes at most three: at once, after 0.15 s and after a further
    // 0.35 s, so a failing restore holds the exit up by half a second of waiting.
    for (const double wait : {0.15, 0.35}) {
        if (!engine_->lastFailure()) break;
        // Blocking on purpose: no new lease may start between the last attempt and the exit.
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        engine_->reconcile();
    }
    if (engine_->lastFailure()) {
        keepAwakeLogger().fault("Closed-lid helper is exiting with a pending power recovery journal");
        exitStatus_ = 1;
    } else {
        exitStatus_ = 0;
    }
    if (listener_) listener_->stop();
    loop_.stop();
}

int SentrelDaemon::run() {
    keepAwakeLogger().notice("Starting closed-lid helper build {}", base::pub(keepAwakeHelperBuild));
    // Comes before the socket is served, so that state left by an earlier run is dealt with before
    // a caller can ask for a new lease.
    engine_->reconcile();
    fingerprint_.emplace(executable_);
    auto callers = callerAuthorization();
    auto acceptor = callers ? openAcceptor() : std::nullopt;
    if (!acceptor) {
        // No caller was served, but the restore above may have failed; this gives it further
        // attempts. The status is 1 even when they succeed.
        exitHelper();
        return 1;
    }
    listener_ = std::make_unique<KeepAwakeListener>(
        loop_, std::move(*acceptor), engine_, [this] { return restartIfUpdated(); }, std::move(*callers),
        settings_.clientExecutable);
    boost::asio::signal_set termination(loop_.context(), SIGTERM);
    // The wait also completes with an error when the set is cancelled or destroyed; that is no
    // request to exit.
    termination.async_wait([this](boost::system::error_code error, int) {
        if (!error) exitHelper();
    });
    loop_.callAfter(1.0, [this] { tick(); });
    listener_->start();
    loop_.run();
    return exitStatus_;
}

}  // namespace sentrel
