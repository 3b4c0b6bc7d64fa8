#pragma once

#include <string>

namespace orvanta {

// Where one phone connection stands; only `failed` carries a reason.
struct ConnectionRouteState {
    enum class Kind { failed, idle, discovering, connecting, authenticating, waiting, ready };

    Kind kind = Kind::idle;
    std::string reason;

    static ConnectionRouteState failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
    static ConnectionRouteState of(Kind kind) { return {kind, {}}; }

    bool operator==(const ConnectionRouteState& other) const {
        return kind == other.kind && (kind != Kind::failed || reason == other.reason);
    }
};

}  // namespace orvanta
