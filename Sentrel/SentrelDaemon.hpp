#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/LogindSeatSessions.hpp"
#include "Sentrel/ExecutableFingerprint.hpp"
#include "Sentrel/KeepAwakeListener.hpp"
#include "Sentrel/KeepAwakeSession.hpp"
#include "Sentrel/SentrelSettings.hpp"

namespace sentrel {

// The daemon's life: restore what an earlier run left, serve the socket, tick once a second,
// and on SIGTERM or when its own program is replaced on disk, restore and exit.
class SentrelDaemon {
public:
    SentrelDaemon(SentrelSettings settings, std::filesystem::path executable);

    // Runs until the orderly exit; returns the process's exit status.
    int run();

    // True once the program on disk differs from the one that started; the daemon then exits
    // shortly after, answering every call meanwhile `incompatible`.
    bool restartIfUpdated();

private:
    std::optional<KeepAwakeListener::Acceptor> openAcceptor();
    // Who may call, from the settings; absent (after a log line) when the group does not exist.
    std::optional<KeepAwakeCallerAuthorization> callerAuthorization();
    void tick();
    void exitHelper();

    SentrelSettings settings_;
    base::MainLoop loop_;
    std::shared_ptr<KeepAwakeSession> engine_;
    std::unique_ptr<KeepAwakeListener> listener_;
    std::shared_ptr<platform::LogindSeatSessions> seatSessions_;
    std::optional<gid_t> group_;
    std::filesystem::path executable_;
    std::optional<ExecutableFingerprint> fingerprint_;
    bool updateScheduled_ = false;
    int exitStatus_ = 0;
};

}  // namespace sentrel
