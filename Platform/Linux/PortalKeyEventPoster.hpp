#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Platform/AccessibleText.hpp"
#include "Platform/KeyEvents.hpp"
#include "Platform/Linux/XkbKeyboardLayout.hpp"
#include "Platform/MediaKeyEvents.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// Keys through the devices a Wayland desktop lends (the RemoteDesktop portal), by kernel key code:
// named keys, the media and volume row phase by phase (a repeat is a release and a press, as a
// keyboard's own repeat arrives), and text by the keys of the layout the compositor maps key codes
// by, with Shift or AltGr where the layout needs them (see `plan` for a keymap of several layouts).
// Text with a character that has no key there is refused whole: typed by its symbol, it would be
// answered with success and type nothing. Nothing is posted until the user has allowed it; the
// first need asks.
class PortalKeyEventPoster final : public KeyEventPosting, public SystemKeyPosting, public TextTyping {
public:
    PortalKeyEventPoster(RemoteDesktopDevices& devices, KeyboardLayoutSource layout)
        : devices_(devices), layout_(std::move(layout)) {}

    bool canPostEvents() override;
    bool press(NamedKey key) override;
    // False, with nothing typed, when any character of it has no key.
    bool type(std::string_view character) override;
    bool post(SystemKey key, SystemKeyPhase phase) override;
    bool canType(std::u16string_view text) override;
    bool typeChunk(int processID, std::u16string_view chunk) override;
    bool pressDelete(int processID) override;

    // Types the text by keys, or nothing when a character has no key; false then, or when a key
    // could not be posted.
    bool typeText(std::u32string_view text);

    // One character's press: by key code where every layout of the compositor's keymap types it with
    // the same key, else by key symbol where every layout has it somewhere (the compositor knows which
    // layout is active; a client without a window is not told).
    struct Press {
        std::optional<LayoutKeystroke> stroke;
        std::uint32_t keysym = 0;
    };
    // Every character's press, or none when any character has none: nothing is typed then.
    static std::optional<std::vector<Press>> plan(const XkbKeyboardLayout& layout, std::u32string_view text);
    // One press on the lent keyboard, its modifiers held around it.
    static bool tap(RemoteDesktopDevices& devices, const Press& press);

private:
    bool tap(int code);

    RemoteDesktopDevices& devices_;
    KeyboardLayoutSource layout_;
};

}  // namespace platform
