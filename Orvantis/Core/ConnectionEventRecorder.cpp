#include "Orvantis/Core/ConnectionEventRecorder.hpp"

namespace orvanta {

void ConnectionEventRecorder::record(ConnectionReliabilityEventKind kind,
                                     std::optional<base::Uuid> connectionID,
                                     std::optional<std::string> detail) {
    events_.push_back(ConnectionReliabilityEvent{
        .kind = kind,
        .monotonicTime = clock_.uptime(),
        .connectionID = connectionID ? std::optional(connectionID->upperText()) : std::nullopt,
        .detail = std::move(detail),
    });
    while (events_.size() > capacity) events_.pop_front();
}

}  // namespace orvanta
