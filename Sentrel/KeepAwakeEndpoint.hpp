#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Base/MainLoop.hpp"
#include "Base/Uuid.hpp"
#include "Sentrel/KeepAwakeSession.hpp"
#include "Sentrel/KeepAwakeXPCProtocol.hpp"

namespace sentrel {

// One accepted connection's view of the lease engine: the connection's identity in the engine,
// and whether the connection has closed. Lives on the main loop, as the engine does.
class KeepAwakeEndpoint {
public:
    KeepAwakeEndpoint(base::MainLoop& loop, std::shared_ptr<KeepAwakeSession> engine,
                      std::function<bool()> restartIfUpdated)
        : loop_(loop), engine_(std::move(engine)), restartIfUpdated_(std::move(restartIfUpdated)) {}

    // The reply line's text for one call (without the newline): a closed connection is answered
    // `unavailable` and a daemon about to make way for a new build `incompatible`, in both cases
    // without calling the engine.
    std::string handleRequest(KeepAwakeCall call);
    // The connection ended: the lease it held (if any) ends too, on a later turn of the loop.
    void connectionClosed();

    const base::Uuid& identifier() const { return identifier_; }
    bool isClosed() const { return closed_; }

private:
    base::MainLoop& loop_;
    const base::Uuid identifier_ = base::Uuid::random();
    bool closed_ = false;
    std::shared_ptr<KeepAwakeSession> engine_;
    std::function<bool()> restartIfUpdated_;
};

}  // namespace sentrel
