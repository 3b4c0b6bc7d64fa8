#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AccessibleText.hpp"
#include "Platform/Linux/X11KeyboardLayout.hpp"

using Display = struct _XDisplay;

namespace platform {

// Types text through the X test extension into whatever window has keyboard focus. A character
// the server's layout types (on its active group, with Shift or AltGr as it needs) is pressed as
// the layout has it; any other goes in as one press of a spare key code mapped to its key symbol,
// so any text can be typed whatever the layout. Spare codes
// are used in turn, so a mapping is not changed again while the window may still be reading the
// press before it. The mappings are undone when this goes away.
class XTestTextTyping final : public TextTyping {
public:
    // `display`: the X display name; none uses $DISPLAY.
    explicit XTestTextTyping(std::optional<std::string> display = std::nullopt);
    ~XTestTextTyping() override;
    XTestTextTyping(const XTestTextTyping&) = delete;
    XTestTextTyping& operator=(const XTestTextTyping&) = delete;

    bool canPostEvents() override { return display_ != nullptr && !spareKeyCodes_.empty(); }
    bool typeChunk(int processID, std::u16string_view chunk) override;
    bool pressDelete(int processID) override;
    bool canType(std::u16string_view text) override;
    // Whether every character of `text` has a key on the server's layout, so that none would go
    // in through a lent key code.
    bool typesOnLayout(std::u16string_view text);

private:
    // Each character's press on the layout, or none (a spare key code then); none at all when a
    // character has neither.
    std::optional<std::vector<std::optional<LayoutKeystroke>>> plan(std::u16string_view text);
    bool press(unsigned long keySymbol);
    bool pressCode(int keyCode);
    bool press(const LayoutKeystroke& stroke);

    Display* display_ = nullptr;
    std::unique_ptr<X11KeyboardLayout> layout_;
    std::vector<int> spareKeyCodes_;
    std::size_t nextSpare_ = 0;
};

}  // namespace platform
