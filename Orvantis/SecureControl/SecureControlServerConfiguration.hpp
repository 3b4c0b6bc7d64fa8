#pragma once

#include <cstdint>

namespace orvanta {

// The settings of one server instance.
struct SecureControlServerConfiguration {
    std::uint16_t port = 0;  // 0: any port the system chooses
    bool advertisesBonjour = true;
    int maximumConcurrentClients = 8;  // admission uses max(1, value)
    // Connections still in their TCP, TLS or WebSocket handshake; the oldest gives way to a new one.
    // Sized so that a phone's handshake (a few milliseconds on a local network) finishes before
    // thousands of idle connections a second from a stranger push it out.
    int maximumPendingHandshakes = 256;                          // uses max(1, value)
    std::uint64_t listenerRebindGraceNanoseconds = 100'000'000;  // pause before a rebuilt listener binds

    static const SecureControlServerConfiguration& defaultConfiguration() {
        static const SecureControlServerConfiguration value{};
        return value;
    }
};

}  // namespace orvanta
