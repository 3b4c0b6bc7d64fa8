/*
 * Turns reliability events into JSON objects and back. Both directions use the same four keys, and
 * the kind travels as text through one table, so a name written by toJson is the name fromJson
 * looks up. Lookups scan that table from the front.
 */
#include "Orvantis/Core/ConnectionReliabilityEvent.hpp"

#include <array>
#include <utility>

namespace orvanta {
namespace {

using EventKind = ConnectionReliabilityEventKind;

// Each enumerator needs a row here. If the size were raised without a new row, the spare entry
// would pair listenerStarting, whose value is zero, with an empty name, and empty text would then
// parse as that kind.
constexpr std::array<std::pair<EventKind, std::string_view>, 13> kNames{{
    {EventKind::listenerStarting, "listenerStarting"},
    {EventKind::listenerReady, "listenerReady"},
    {EventKind::listenerFailed, "listenerFailed"},
    {EventKind::connectionAccepted, "connectionAccepted"},
    {EventKind::connectionRejectedCapacity, "connectionRejectedCapacity"},
    {EventKind::connectionWaiting, "connectionWaiting"},
    {EventKind::connectionReady, "connectionReady"},
    {EventKind::connectionClosed, "connectionClosed"},
    {EventKind::waitingRestartRequested, "waitingRestartRequested"},
    {EventKind::helloAccepted, "helloAccepted"},
    {EventKind::helloRejected, "helloRejected"},
    {EventKind::commandReceived, "commandReceived"},
    {EventKind::pointerReleased, "pointerReleased"},
}};

}  // namespace

std::string_view toString(ConnectionReliabilityEventKind kind) {
    for (const auto& [candidate, name] : kNames) {
        if (candidate == kind) return name;
    }
    // Reached for a value with no row; toJson would then write an empty kind, which the parser
    // below does not recognise.
    return {};
}

std::optional<ConnectionReliabilityEventKind> connectionReliabilityEventKindFromString(
    std::string_view text) {
    for (const auto& [kind, name] : kNames) {
        // The match is exact, so "helloaccepted" gives nullopt.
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
        .kind = reader.enumeration<EventKind>("kind", connectionReliabilityEventKindFromString),
        .monotonicTime = reader.number("monotonicTime"),
        .connectionID = reader.optionalString("connectionID"),
        .detail = reader.optionalString("detail"),
    };
    return reader.finish(std::move(event));
}

}  // namespace orvanta
