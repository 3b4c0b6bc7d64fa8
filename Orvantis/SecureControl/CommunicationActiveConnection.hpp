#pragma once

#include <optional>
#include <string>

#include "Orvantis/SecureControl/ConnectionRouteState.hpp"

namespace orvanta {

// The facade's view of one live phone connection: the phone, the name it gave and where the
// connection stands.
struct CommunicationActiveConnection {
    std::string deviceID;
    std::optional<std::string> displayName;
    ConnectionRouteState state;

    bool operator==(const CommunicationActiveConnection&) const = default;
};

}  // namespace orvanta
