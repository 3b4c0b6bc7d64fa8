#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct xkb_keymap;

namespace platform {

// One press that types a character: the key, with the modifier keys held down around it in this
// order (Shift, AltGr, ...) and let go in the reverse order. Key codes are the keymap's own (X key
// codes: the kernel's code + 8).
struct LayoutKeystroke {
    std::uint32_t keycode = 0;
    std::vector<std::uint32_t> modifiers{};
    bool operator==(const LayoutKeystroke&) const = default;
};

// Which key and modifiers type each character on a desktop's keyboard layout, read from its XKB
// keymap. A character counts only where a plain press gives it: a character that exists only as
// a dead key's result has no key, and so does a character the layout lacks. Whoever types text
// asks for the whole of it first and types nothing when any character has no key: a password
// typed in part, or with one character replaced by another, is worse than none.
class XkbKeyboardLayout {
public:
    // Takes over one reference to the keymap. `activeLayout`: the layout (XKB group) the desktop
    // has switched to; none when it is not known, and then a character has a key only where the
    // same press types it whichever of the keymap's layouts is active.
    XkbKeyboardLayout(xkb_keymap* keymap, std::optional<std::uint32_t> activeLayout);
    ~XkbKeyboardLayout();
    XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
    XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

    // The keymap a desktop hands out as text (a Wayland compositor's); none when it does not compile.
    static std::shared_ptr<const XkbKeyboardLayout> fromKeymapText(std::string_view text);
    // The keymap of the rules, model, layouts ("us,de"), variants and options, as setxkbmap names them.
    static std::shared_ptr<const XkbKeyboardLayout> fromNames(const std::string& layouts,
                                                              const std::string& variants = {},
                                                              const std::string& options = {},
                                                              std::optional<std::uint32_t> activeLayout = 0);

    std::optional<LayoutKeystroke> keystrokeFor(char32_t character) const;
    // Every character's press in order, or none when any character has none.
    std::optional<std::vector<LayoutKeystroke>> keystrokesFor(std::u32string_view text) const;
    // Whether every layout of the keymap has a press for the character, one key or another: a
    // desktop that knows which is active can then find it by its key symbol.
    bool typesOnEveryLayout(char32_t character) const;
    // The key symbol of a character (Return for a line feed).
    static std::uint32_t keysymOf(char32_t character);

    std::uint32_t layoutCount() const;
    // The layout's name in the keymap ("German"); empty where it has none.
    std::string layoutName(std::uint32_t layout) const;
    std::optional<std::uint32_t> activeLayout() const { return activeLayout_; }
    // The keymap's text, to tell one keymap from the next.
    const std::string& keymapText() const { return text_; }

private:
    void build();

    xkb_keymap* keymap_;
    std::optional<std::uint32_t> activeLayout_;
    std::string text_;
    std::unordered_map<char32_t, LayoutKeystroke> strokes_;
    std::unordered_set<char32_t> everywhere_;
};

// The desktop's layout as it stands now (read afresh, so a switch is followed); none where it cannot
// be read, and then nothing is typed.
using KeyboardLayoutSource = std::function<std::shared_ptr<const XkbKeyboardLayout>()>;

}  // namespace platform
