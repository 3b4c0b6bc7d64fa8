#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Environment.hpp"

namespace platform {

// Whether the Wayland compositor the session names answers at all. The GUI toolkit connects to it
// and waits for its first round trip without a limit, and ends the process when the compositor
// hangs up; asking first, with a limit of our own, lets the program choose another way to show
// its windows (or none) instead of hanging or ending before its services run.
class WaylandDisplayProbe {
public:
    enum class Outcome {
        // The compositor answered a round trip.
        answered,
        // No socket by that name, or nobody listening on it.
        unreachable,
        // The compositor took the connection and closed it, or sent something that is not Wayland.
        hungUp,
        // The compositor took the connection and said nothing within the limit.
        silent,
    };

    // The socket a Wayland client connects to: the one WAYLAND_DISPLAY names (a name in
    // XDG_RUNTIME_DIR, or an absolute path), "wayland-0" when it names none; empty when no runtime
    // folder is known. None when the session hands the connection over ready-made (WAYLAND_SOCKET).
    static std::optional<std::string> socketPath(const Environment& environment);

    // Connects to `socketPath`, asks for one round trip and waits at most `limit` for its answer.
    static Outcome probe(const std::string& socketPath, std::chrono::milliseconds limit);

    static const char* describe(Outcome outcome);
};

}  // namespace platform
