#pragma once

// The Wayland rig (tests/fixtures/wayland-session.sh) as a test meets it: commands run inside its
// session, the portal's consent dialog answered through the accessibility bus as a screen reader
// would, the probe windows' logged input, gnome-shell's lock-screen fields and the stand-in for
// the user's own mouse and keyboard, and the desktop portal going away under its clients.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Linux/RemoteDesktopPortal.hpp"
#include "Support/Rig.hpp"

namespace testsupport {

class WaylandDesktop {
public:
    explicit WaylandDesktop(const std::vector<std::string>& arguments = {},
                            std::chrono::seconds timeout = std::chrono::seconds(60));

    Rig rig;

    // "env NAME='value' ... " naming the session's buses, display and accessibility bus, for a
    // command line run inside it. Every one is given: whatever the test process holds in its own
    // environment (another session's accessibility bus, left there by a library) is not this one.
    std::string environment() const;
    // What a python script of tests/fixtures/wayland printed (standard output and error).
    std::string fixture(const std::string& script, const std::string& arguments = {}) const;

    // Works a control of the portal's dialog ("press" or "toggle" its label) once it shows.
    bool dialog(const std::string& verb, const std::string& label) const;
    bool allowRemoteInput() const;
    bool refuseRemoteInput() const;
    // Gives `portal` the user's consent as a program's first need asks for it: once the portal
    // answers, its dialog is allowed, and consent is reported as given. False at the first step
    // that did not come.
    bool grantRemoteInput(platform::RemoteDesktopPortal& portal) const;

    // The probe windows' events ("win": "wl" or "x11") from line `from` on.
    std::vector<nlohmann::json> probeEvents(std::size_t from = 0) const;
    std::size_t probeLines() const;
    // Whether `window` got an event of `kind` whose fields include `fields`, after line `from`.
    bool got(std::size_t from, const std::string& window, const std::string& kind,
             const nlohmann::json& fields = nlohmann::json::object()) const;
    bool waitFor(std::size_t from, const std::string& window, const std::string& kind,
                 const nlohmann::json& fields = nlohmann::json::object(),
                 std::chrono::seconds limit = std::chrono::seconds(5)) const;
    // The last place the Wayland window saw the pointer, in screen coordinates.
    std::optional<std::pair<double, double>> lastPointer() const;
    // Waits until the windows log nothing new for a moment (a dialog's closing, the rig's own
    // clicks), so that what comes after is what the test sent.
    void letEventsSettle() const;

    // Lines for the stand-in mouse and keyboard ("rel DX DY", "btn CODE 1|0", "key CODE 1|0").
    void userInput(const std::string& lines) const;
    // Presses and releases a key of the user's own keyboard and waits until the Wayland window
    // logged it: everything the desktop got before it has reached the windows by then.
    bool userMarker(int evdevCode, const std::string& keyName, std::size_t from) const;
    // Waits until the Wayland window saw the pointer at that place last.
    bool pointerComesTo(std::pair<double, double> place) const;
    // Puts the real pointer at the place with the user's own mouse: into the bottom left corner,
    // where the compositor stops it, and from there.
    bool putPointer(double x, double y) const;

    // Stops the session's desktop portal (the front end every client talks to), as when it
    // crashes or is restarted: the bus starts a new one on the next call, which knows none of the
    // old one's sessions. False when none ran.
    bool withdrawPortal() const;

    // gnome-shell's showing password field as the accessibility bus reads it (--shell), or none.
    std::optional<std::string> passwordField() const;
};

}  // namespace testsupport
