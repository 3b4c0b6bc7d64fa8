#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace orvanta {

enum class ConnectionReliabilityEventKind {
    listenerStarting,
    listenerReady,
    listenerFailed,
    connectionAccepted,
    connectionRejectedCapacity,
    connectionWaiting,
    connectionReady,
    connectionClosed,
    waitingRestartRequested,
    helloAccepted,
    helloRejected,
    commandReceived,
    pointerReleased,
};

std::string_view toString(ConnectionReliabilityEventKind kind);
std::optional<ConnectionReliabilityEventKind> connectionReliabilityEventKindFromString(std::string_view text);

// One thing that happened to the listener or a connection, kept for diagnosis.
struct ConnectionReliabilityEvent {
    ConnectionReliabilityEventKind kind;
    double monotonicTime;                     // system uptime when recorded
    std::optional<std::string> connectionID;  // upper-case UUID text
    std::optional<std::string> detail;

    bool operator==(const ConnectionReliabilityEvent&) const = default;

    base::Json toJson() const;
    static base::JsonResult<ConnectionReliabilityEvent> fromJson(const base::Json& json);
};

}  // namespace orvanta
