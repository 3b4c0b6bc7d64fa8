#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/Rig.hpp"

namespace testsupport {

// The Wayland rig (wayland-session.sh) as a user would work it: the portal's consent dialog
// answered through the accessibility bus as a screen reader would, the user's own mouse (the rig's
// stand-in), what the probe windows got, and the desktop portal going away under its clients.
class WaylandDesktop {
public:
    explicit WaylandDesktop(const Rig& rig) : rig_(rig) {}

    // Allows remote interaction in the portal's dialog, or cancels it, once it shows.
    bool allow() const;
    bool refuse() const;

    // The probe windows' events from line `from` on.
    std::vector<nlohmann::json> probeEvents(std::size_t from = 0) const;
    std::size_t probeLines() const;
    // Waits until the windows log nothing new for a moment (a dialog's closing, a priming event
    // reach them late on a busy machine).
    void settle() const;
    // The last place the Wayland window saw the pointer, in its coordinates.
    std::optional<std::pair<double, double>> lastPointer() const;
    // Waits until the Wayland window saw the pointer at that place last.
    bool pointerComesTo(std::pair<double, double> place) const;

    // Lines for the stand-in mouse and keyboard ("rel DX DY", "btn CODE 1|0", ...).
    void userInput(const std::string& lines) const;
    // Puts the real pointer at the place with the user's own mouse: into the bottom left corner,
    // where the compositor stops it, and from there.
    bool putPointer(double x, double y) const;

    // Stops the session's desktop portal (the front end every client talks to), as when it
    // crashes or is restarted: the bus starts a new one on the next call, which knows none of the
    // old one's sessions. False when none ran.
    bool withdrawPortal() const;

private:
    std::string sessionEnvironment() const;
    bool dialog(const std::string& verb, const std::string& label) const;

    const Rig& rig_;
};

}  // namespace testsupport
