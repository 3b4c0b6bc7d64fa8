/*
 * Keeps a small Wayland client whose only purpose is to receive the keyboard's keymap. current()
 * drives everything: it connects if needed and makes round trips, during which the listeners pass
 * events to seatAnnounced, seatCapabilities and keymapReceived, each of which prepares the next
 * step. Those handlers run on the calling thread while current() holds lock_, so they must not
 * take it themselves.
 */
#include "Platform/Linux/WaylandKeyboardKeymap.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

void waylandKeymapRegistryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                 uint32_t version) {
    if (std::string_view(interface) == wl_seat_interface.name)
        static_cast<WaylandKeyboardKeymap*>(data)->seatAnnounced(registry, name, version);
}
void waylandKeymapRegistryGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener waylandKeymapRegistryListener{waylandKeymapRegistryGlobal,
                                                         waylandKeymapRegistryGlobalRemove};

void waylandKeymapSeatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    static_cast<WaylandKeyboardKeymap*>(data)->seatCapabilities(capabilities);
}
void waylandKeymapSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener waylandKeymapSeatListener{waylandKeymapSeatCapabilities, waylandKeymapSeatName};

void waylandKeymapKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    static_cast<WaylandKeyboardKeymap*>(data)->keymapReceived(format, fd, size);
}
// libwayland ends the process when an event arrives for which the listener has no function, so the
// events of no interest here still need empty handlers.
void waylandKeymapEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void waylandKeymapLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void waylandKeymapKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void waylandKeymapModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void waylandKeymapRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener waylandKeymapKeyboardListener{waylandKeymapKeymap,    waylandKeymapEnter,
                                                         waylandKeymapLeave,     waylandKeymapKey,
                                                         waylandKeymapModifiers, waylandKeymapRepeatInfo};

}  // namespace

WaylandKeyboardKeymap::~WaylandKeyboardKeymap() {
    disconnect();
}

void WaylandKeyboardKeymap::seatAnnounced(wl_registry* registry, unsigned name, unsigned version) {
    // The first seat announced is the one used; later ones are ignored.
    if (seat_) return;
    seat_ =
        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5U)));
    wl_seat_add_listener(seat_, &waylandKeymapSeatListener, this);
}

// A seat has a keyboard only while a device (a real keyboard, the portal's lent one) is there.
void WaylandKeyboardKeymap::seatCapabilities(unsigned capabilities) {
    const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    // Capabilities are sent again whenever they change, so an event that leaves the keyboard as it
    // was must neither request a second one nor drop the first.
    if (hasKeyboard && !keyboard_) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &waylandKeymapKeyboardListener, this);
    } else if (!hasKeyboard && keyboard_) {
        // The release request tells the compositor to drop its side too; older keyboards do not
        // know it, and there only the client's object can go.
        if (wl_keyboard_get_version(keyboard_) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(keyboard_);
        else
            wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
    }
}

void WaylandKeyboardKeymap::keymapReceived(unsigned format, int fd, unsigned size) {
    // A size of zero would make the length below wrap around.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            // The text ends with its terminating zero.
            const std::string_view text(static_cast<const char*>(mapped), size - 1);
            // Text that cannot be read leaves the previous layout in place. A new layout is a new
            // object, so callers holding the old one are not disturbed.
            if (auto layout = XkbKeyboardLayout::fromKeymapText(text)) layout_ = std::move(layout);
            munmap(mapped, size);
        }
    }
    // The descriptor belongs to the receiver of the event, whatever the format, and would leak
    // with each keymap if left open.
    close(fd);
}

bool WaylandKeyboardKeymap::connect() {
    if (display_) return true;
    display_ = wl_display_connect(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!display_) return false;
    registry_ = wl_display_get_registry(display_);
    // Nothing has been received yet at this point; the registry's answers arrive in the round
    // trips of current().
    wl_registry_add_listener(registry_, &waylandKeymapRegistryListener, this);
    return true;
}

void WaylandKeyboardKeymap::disconnect() {
    if (!display_) return;
    // The objects go before the display they belong to, and the cleared pointers let connect() and
    // the listeners start afresh. layout_ is left to the caller.
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    display_ = nullptr;
    registry_ = nullptr;
    seat_ = nullptr;
    keyboard_ = nullptr;
}

std::shared_ptr<const XkbKeyboardLayout> WaylandKeyboardKeymap::current() {
    std::lock_guard guard(lock_);
    if (!connect()) return nullptr;
    // The globals, then the seat's capabilities, then the keyboard's keymap: a round trip each at
    // most; once the keyboard is there one round trip reads whatever changed since.
    for (int step = 0; step < 3; ++step) {
        const bool hadKeyboard = keyboard_ != nullptr;
        if (wl_display_roundtrip(display_) < 0) {
            disconnect();
            layout_.reset();
            return nullptr;
        }
        // On a new connection the first trip binds the seat, the second gets the keyboard and the
        // third brings its keymap. Later calls start with a keyboard and a layout and stop after
        // one trip.
        if (hadKeyboard && layout_) break;
    }
    // The last keymap does not outlive its keyboard.
    if (!keyboard_) layout_.reset();
    return layout_;
}

}  // namespace platform
