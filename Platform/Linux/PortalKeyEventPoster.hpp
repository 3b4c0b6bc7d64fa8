#pragma once

#include <string_view>

#include "Platform/AccessibleText.hpp"
#include "Platform/KeyEvents.hpp"
#include "Platform/MediaKeyEvents.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// Keys through the devices a Wayland desktop lends (the RemoteDesktop portal), by kernel key code:
// named keys, the media and volume row phase by phase (a repeat is a release and a press, as a
// keyboard's own repeat arrives), and text by the keys of a US layout. A character without a key
// there is refused, never typed by its symbol: the desktop answers such a request with success
// and types nothing. Nothing is posted until the user has allowed it; the first need asks.
class PortalKeyEventPoster final : public KeyEventPosting, public SystemKeyPosting, public TextTyping {
public:
    explicit PortalKeyEventPoster(RemoteDesktopDevices& devices) : devices_(devices) {}

    bool canPostEvents() override;
    bool press(NamedKey key) override;
    // False, with nothing typed, when any character of it has no key.
    bool type(std::string_view character) override;
    bool post(SystemKey key, SystemKeyPhase phase) override;
    bool typeChunk(int processID, std::u16string_view chunk) override;
    bool pressDelete(int processID) override;

    // Types the text by keys, or nothing when a character has no key; false then, or when a key
    // could not be posted.
    bool typeText(std::u32string_view text);

private:
    bool tap(int code, bool shift = false);

    RemoteDesktopDevices& devices_;
};

}  // namespace platform
