#pragma once

#include <expected>
#include <string_view>

namespace tarnwick {

// The one failure of the companion stack and the remote host. The order gives the codes 0 to 6.
enum class RemoteProtocolError {
    malformed,
    tooLarge,
    authentication,
    pairingClosed,
    invalidState,
    persistence,
    stopped
};

std::string_view toString(RemoteProtocolError error);

template <class T>
using RemoteResult = std::expected<T, RemoteProtocolError>;

inline std::unexpected<RemoteProtocolError> failure(RemoteProtocolError error) {
    return std::unexpected(error);
}

}  // namespace tarnwick
