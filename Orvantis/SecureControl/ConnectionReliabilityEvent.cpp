/*
 * Converts reliability events to and from JSON, with a table that pairs each event kind with its
 * wire name. Writing looks the name up by kind and reading looks the kind up by name, so both
 * directions share one spelling. An event carries its kind and time in every document, while the
 * connection identifier and detail go through the optional helpers.
 */
#include "Orvantis/SecureControl/ConnectionReliabilityEvent.hpp"

#include <array>
#include <utility>

namespace orvanta {
namespace {

using Kind = ConnectionReliabilityEventKind;

// The size is written out, so a new kind needs both a new row and a larger count. A count larger
// than the rows would leave value-initialised pairs whose empty name matches empty text.
constexpr std::array<std::pair<Kind, std::string_view>, 13> kNames{{
    {Kind::listenerStarting, "listenerStarting"},
    {Kind::listenerReady, "listenerReady"},
    {Kind::listenerFailed, "listenerFailed"},
    {Kind::connectionAccepted, "connectionAccepted"},
    {Kind::connectionRejectedCapacity, "connectionRejectedCapacity"},
    {Kind::connectionWaiting, "connectionWaiting"},
    {Kind::connectionReady, "connectionReady"},
    {Kind::connectionClosed, "connectionClosed"},
    {Kind::waitingRestartRequested, "waitingRestartRequested"},
    {Kind::helloAccepted, "helloAccepted"},
    {Kind::helloRejected, "helloRejected"},
    {Kind::commandReceived, "commandReceived"},
    {Kind::pointerReleased, "pointerReleased"},
}};

}  // namespace

std::string_view toString(ConnectionReliabilityEventKind kind) {
    for (const auto& [candidate, name] : kNames) {
        if (candidate == kind) return name;
    }
    // Reached only for a value without a row; toJson would then write an empty kind, which the
    // reverse lookup turns down.
    return {};
}

std::optional<ConnectionReliabilityEventKind> connectionReliabilityEventKindFromString(
    std::string_view text) {
    for (const auto& [kind, name] : kNames) {
        if (name == text) return kind;
    }
    return std::nullopt;
}

base::Json ConnectionReliabilityEvent::toJson() const {
    base::Json json = base::Json::object();
    json["kind"] = std::string(toString(kind));
    json["monotonicTime"] = monotonicTime;
    base::putOptional(json, "connectionID", connectionID);
    base::putOptional(json, "detail", detail);
    return json;
}

base::JsonResult<ConnectionReliabilityEvent> ConnectionReliabilityEvent::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    ConnectionReliabilityEvent event{
        .kind = reader.enumeration<Kind>("kind", connectionReliabilityEventKindFromString),
        .monotonicTime = reader.number("monotonicTime"),
        .connectionID = reader.optionalString("connectionID"),
        .detail = reader.optionalString("detail"),
    };
    // The reads above yield plain values, so the outcome is known only through this result.
    return reader.finish(std::move(event));
}

}  // namespace orvanta
