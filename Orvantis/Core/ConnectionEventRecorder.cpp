#include "Orvantis/Core/ConnectionEventRecorder.hpp"

namespace orvanta {

void ConnectionEventRecorder::record(ConnectionReliabilityEventKind kind,
                                     std::optional<base::Uuid> connectionID,
                                     std::optional<std::string> detail) {
    // Every command is recorded, so once full the oldest event's identifier text is written over
    // instead of a new one being made.
    std::optional<std::string> connectionText;
    if (events_.size() >= capacity) {
        connectionText = std::move(events_.front().connectionID);
        events_.pop_front();
    }
    if (connectionID) {
        if (!connectionText) connectionText.emplace();
        connectionID->assignUpperText(*connectionText);
    } else {
        connectionText.reset();
    }
    events_.push_back(ConnectionReliabilityEvent{
        .kind = kind,
        .monotonicTime = clock_.uptime(),
        .connectionID = std::move(connectionText),
        .detail = std::move(detail),
    });
}

}  // namespace orvanta
