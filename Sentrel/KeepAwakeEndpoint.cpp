/*
 * Answers one connection's calls by passing them to the shared engine under the connection's own
 * identifier. The closed flag is tested before the restart check, so a closed connection does not
 * trigger that check.
 */
#include "Sentrel/KeepAwakeEndpoint.hpp"

namespace sentrel {

std::string KeepAwakeEndpoint::handleRequest(KeepAwakeCall call) {
    KeepAwakeReply reply;
    if (closed_) {
        reply = KeepAwakeReply::refused(KeepAwakeFailure::unavailable);
    } else if (restartIfUpdated_()) {
        reply = KeepAwakeReply::refused(KeepAwakeFailure::incompatible);
    } else {
        switch (call) {
            case KeepAwakeCall::activate: reply = engine_->activate(identifier_); break;
            case KeepAwakeCall::deactivate: reply = engine_->deactivate(identifier_); break;
            case KeepAwakeCall::renew: reply = engine_->renew(identifier_); break;
            case KeepAwakeCall::status: reply = engine_->status(identifier_); break;
        }
    }
    reply.helperBuild = std::string(keepAwakeHelperBuild);
    return reply.encode();
}

void KeepAwakeEndpoint::connectionClosed() {
    if (closed_) return;
    closed_ = true;
    // The task holds its own engine pointer and identifier, so it may run after this endpoint is
    // gone.
    loop_.post([engine = engine_, id = identifier_] { engine->endpointClosed(id); });
}

}  // namespace sentrel
