#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "Base/ControlTimeSource.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Core/ConnectionReliabilityEvent.hpp"

namespace orvanta {

// The newest reliability events of one owner (the server or the pointer controller), oldest
// first. Confined to the main loop.
class ConnectionEventRecorder {
public:
    static constexpr std::size_t capacity = 256;

    explicit ConnectionEventRecorder(const base::ControlTimeSource& clock) : clock_(clock) {}

    void record(ConnectionReliabilityEventKind kind, std::optional<base::Uuid> connectionID = std::nullopt,
                std::optional<std::string> detail = std::nullopt);

    const std::deque<ConnectionReliabilityEvent>& events() const { return events_; }

private:
    const base::ControlTimeSource& clock_;
    std::deque<ConnectionReliabilityEvent> events_;
};

}  // namespace orvanta
