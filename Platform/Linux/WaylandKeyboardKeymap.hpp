#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Linux/XkbKeyboardLayout.hpp"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;

namespace platform {

// The keyboard layout a Wayland compositor maps key codes by: a client connection of our own, with
// no window, asks the seat for its keyboard, and the compositor hands that keyboard its keymap at
// once and again after every layout change. Each reading makes a round trip first, so a switch
// made since the last one is followed. The connection is made on first use and made again after
// it broke. Safe from any thread, one caller at a time.
class WaylandKeyboardKeymap {
public:
    // Empty: $WAYLAND_DISPLAY.
    explicit WaylandKeyboardKeymap(std::string displayName = {}) : displayName_(std::move(displayName)) {}
    ~WaylandKeyboardKeymap();
    WaylandKeyboardKeymap(const WaylandKeyboardKeymap&) = delete;
    WaylandKeyboardKeymap& operator=(const WaylandKeyboardKeymap&) = delete;

    // The compositor's current layout; none without a compositor or before its seat has a keyboard.
    std::shared_ptr<const XkbKeyboardLayout> current();

    // For the listeners.
    void seatAnnounced(wl_registry* registry, unsigned name, unsigned version);
    void seatCapabilities(unsigned capabilities);
    void keymapReceived(unsigned format, int fd, unsigned size);

private:
    bool connect();
    void disconnect();

    std::mutex lock_;
    std::string displayName_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    std::shared_ptr<const XkbKeyboardLayout> layout_;
};

}  // namespace platform
