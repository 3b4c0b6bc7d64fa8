#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/AccessibleText.hpp"

using Display = struct _XDisplay;

namespace platform {

// Types text through the X test extension into whatever window has keyboard focus. A character
// the keyboard map has unshifted is pressed as it is; any other goes in as one press of a spare
// key code mapped to its key symbol, so any text can be typed whatever the layout. Spare codes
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

private:
    bool press(unsigned long keySymbol);
    bool pressCode(int keyCode);

    Display* display_ = nullptr;
    std::vector<int> spareKeyCodes_;
    std::size_t nextSpare_ = 0;
};

}  // namespace platform
