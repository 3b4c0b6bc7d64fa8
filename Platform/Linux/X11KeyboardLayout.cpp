/*
 * Reads an X server's keymap through xkbcommon and keeps the result until it is out of date. The
 * constructor sets up XKB and subscribes to keymap changes; current() first drains the event queue
 * to learn of such changes, then asks for the active group, and rebuilds the layout when either
 * differs. If the set-up stops early, context_ stays null and current() returns nothing.
 */
#include "Platform/Linux/X11KeyboardLayout.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace platform {

X11KeyboardLayout::X11KeyboardLayout(Display* display) : display_(display) {
    if (!display_) return;
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &eventBase_, &errorBase, &major, &minor)) {
        // No event type is negative, so this value matches none.
        eventBase_ = -1;
        return;
    }
    xcb_connection_t* connection = XGetXCBConnection(display_);
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                     nullptr))
        return;
    deviceId_ = xkb_x11_get_core_keyboard_device_id(connection);
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const unsigned changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
}

X11KeyboardLayout::~X11KeyboardLayout() {
    layout_.reset();
    // Keymaps hold references of their own to the context; this gives back the one taken in the
    // constructor.
    if (context_) xkb_context_unref(context_);
}

std::shared_ptr<const XkbKeyboardLayout> X11KeyboardLayout::current() {
    if (!context_ || deviceId_ < 0) return nullptr;
    // What the server announced since the last reading: a new keymap makes this one stale.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) stale_ = true;
        // All XKB events share one event type; the kind is in xkb_type.
        if (event.type == eventBase_) {
            const int kind = reinterpret_cast<XkbAnyEvent&>(event).xkb_type;
            if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) stale_ = true;
        }
    }
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return nullptr;
    const auto group = static_cast<std::uint32_t>(state.group);
    // A layout object is made for one group, so switching from group 0 to 1 builds a new one even
    // when the keymap is unchanged.
    if (stale_ || !layout_ || layout_->activeLayout() != group) {
        xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, XGetXCBConnection(display_), deviceId_,
                                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) {
            // stale_ keeps its value and layout_ is empty, so the next call tries again.
            layout_.reset();
            return nullptr;
        }
        layout_ = std::make_shared<const XkbKeyboardLayout>(keymap, group);
        stale_ = false;
    }
    return layout_;
}

}  // namespace platform
