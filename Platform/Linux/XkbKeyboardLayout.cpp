#include "Platform/Linux/XkbKeyboardLayout.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace platform {

namespace {

struct XkbContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbStateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

std::unique_ptr<xkb_context, XkbContextDeleter> newXkbLayoutContext() {
    return std::unique_ptr<xkb_context, XkbContextDeleter>(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
}

// The modifier keys a press may be wrapped in, fewest first: Shift, AltGr (level 3), level 5.
constexpr std::array<xkb_keysym_t, 3> xkbLayoutModifierSymbols{XKB_KEY_Shift_L, XKB_KEY_ISO_Level3_Shift,
                                                               XKB_KEY_ISO_Level5_Shift};
constexpr std::array<unsigned, 8> xkbLayoutModifierSets{0b000, 0b001, 0b010, 0b100,
                                                        0b011, 0b101, 0b110, 0b111};

// The character a key symbol types, or none: keypad keys, control keys and symbols that are
// no character are never chosen to type one (the keypad's digits depend on Num Lock).
char32_t xkbLayoutCharacterOf(xkb_keysym_t symbol) {
    if (symbol == XKB_KEY_Return) return U'\n';
    if (symbol == XKB_KEY_Tab) return U'\t';
    if (symbol >= XKB_KEY_KP_Space && symbol <= XKB_KEY_KP_Equal) return 0;
    const char32_t character = xkb_keysym_to_utf32(symbol);
    if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return 0;
    return character;
}

// Key codes above this exist in a keymap for the keyboards' rare keys; X key events cannot carry them.
constexpr xkb_keycode_t xkbLayoutHighestKey = 255;

// The key whose plain press gives the modifier symbol on the layout; 0 when none does. A key a
// keyboard has (the right Alt key for AltGr) comes before the keymap's virtual ones ("LVL3").
xkb_keycode_t xkbLayoutModifierKeyFor(xkb_keymap* keymap, xkb_layout_index_t layout, xkb_keysym_t wanted) {
    xkb_keycode_t found = 0;
    const xkb_keycode_t highest = std::min(xkb_keymap_max_keycode(keymap), xkbLayoutHighestKey);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= highest; ++code) {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &symbols) != 1 || symbols[0] != wanted)
            continue;
        const char* name = xkb_keymap_key_get_name(keymap, code);
        const bool virtualKey =
            name && (std::string_view(name) == "LVL3" || std::string_view(name) == "LVL5" ||
                     std::string_view(name) == "MDSW");
        if (!virtualKey) return code;
        if (found == 0) found = code;
    }
    return found;
}

}  // namespace

XkbKeyboardLayout::XkbKeyboardLayout(xkb_keymap* keymap, std::optional<std::uint32_t> activeLayout)
    : keymap_(keymap), activeLayout_(activeLayout) {
    if (char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1)) {
        text_ = text;
        free(text);
    }
    build();
}

XkbKeyboardLayout::~XkbKeyboardLayout() {
    xkb_keymap_unref(keymap_);
}

std::shared_ptr<const XkbKeyboardLayout> XkbKeyboardLayout::fromKeymapText(std::string_view text) {
    const auto context = newXkbLayoutContext();
    if (!context) return nullptr;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return nullptr;
    // A compositor does not tell a client without a window which layout is active.
    return std::make_shared<const XkbKeyboardLayout>(keymap, std::nullopt);
}

std::shared_ptr<const XkbKeyboardLayout> XkbKeyboardLayout::fromNames(
    const std::string& layouts, const std::string& variants, const std::string& options,
    std::optional<std::uint32_t> activeLayout) {
    const auto context = newXkbLayoutContext();
    if (!context) return nullptr;
    const xkb_rule_names names{.rules = "evdev",
                               .model = "pc105",
                               .layout = layouts.c_str(),
                               .variant = variants.c_str(),
                               .options = options.c_str()};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return nullptr;
    return std::make_shared<const XkbKeyboardLayout>(keymap, activeLayout);
}

std::string XkbKeyboardLayout::layoutName(std::uint32_t layout) const {
    const char* name = xkb_keymap_layout_get_name(keymap_, layout);
    return name ? name : "";
}

std::uint32_t XkbKeyboardLayout::layoutCount() const {
    return xkb_keymap_num_layouts(keymap_);
}

// Every key is pressed, in a model of the keyboard's state, under each set of modifier keys on
// every layout that counts, and each character takes the first press (fewest modifiers, lowest
// key) that types it on all of them. This is what the receiving program works out from the same
// keymap, so no reading of key types and level masks can disagree with it.
void XkbKeyboardLayout::build() {
    const std::uint32_t layouts = layoutCount();
    if (layouts == 0) return;
    std::vector<xkb_layout_index_t> checked;
    if (activeLayout_) {
        checked.push_back(*activeLayout_ % layouts);
    } else {
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) checked.push_back(layout);
    }
    std::array<xkb_keycode_t, xkbLayoutModifierSymbols.size()> modifierKeys{};
    for (std::size_t index = 0; index < modifierKeys.size(); ++index)
        modifierKeys[index] =
            xkbLayoutModifierKeyFor(keymap_, checked.front(), xkbLayoutModifierSymbols[index]);

    const xkb_keycode_t lowest = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t highest = std::min(xkb_keymap_max_keycode(keymap_), xkbLayoutHighestKey);
    const std::size_t keys = highest - lowest + 1;
    // typed[layout][set][key]: the character the press types there, 0 for none.
    std::vector<std::vector<std::vector<char32_t>>> typed(checked.size());
    for (std::size_t which = 0; which < checked.size(); ++which) {
        typed[which].assign(xkbLayoutModifierSets.size(), std::vector<char32_t>(keys, 0));
        for (std::size_t set = 0; set < xkbLayoutModifierSets.size(); ++set) {
            std::unique_ptr<xkb_state, XkbStateDeleter> state(xkb_state_new(keymap_));
            if (!state) return;
            xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, checked[which]);
            bool available = true;
            for (std::size_t index = 0; index < modifierKeys.size(); ++index) {
                if (!(xkbLayoutModifierSets[set] & (1U << index))) continue;
                if (modifierKeys[index] == 0)
                    available = false;
                else
                    xkb_state_update_key(state.get(), modifierKeys[index], XKB_KEY_DOWN);
            }
            if (!available) continue;
            for (xkb_keycode_t code = lowest; code <= highest; ++code) {
                if (std::find(modifierKeys.begin(), modifierKeys.end(), code) != modifierKeys.end()) continue;
                typed[which][set][code - lowest] =
                    xkbLayoutCharacterOf(xkb_state_key_get_one_sym(state.get(), code));
            }
        }
    }
    std::vector<std::unordered_set<char32_t>> present(checked.size());
    for (std::size_t which = 0; which < checked.size(); ++which)
        for (const auto& row : typed[which]) present[which].insert(row.begin(), row.end());
    for (const char32_t character : present[0]) {
        bool everywhere = character != 0;
        for (std::size_t which = 1; which < checked.size(); ++which)
            everywhere = everywhere && present[which].contains(character);
        if (everywhere) everywhere_.insert(character);
    }
    for (std::size_t set = 0; set < xkbLayoutModifierSets.size(); ++set) {
        for (std::size_t key = 0; key < keys; ++key) {
            const char32_t character = typed[0][set][key];
            if (character == 0 || strokes_.contains(character)) continue;
            bool everywhere = true;
            for (std::size_t which = 1; which < checked.size(); ++which)
                everywhere = everywhere && typed[which][set][key] == character;
            if (!everywhere) continue;
            LayoutKeystroke stroke{.keycode = static_cast<std::uint32_t>(lowest + key)};
            for (std::size_t index = 0; index < modifierKeys.size(); ++index) {
                if (xkbLayoutModifierSets[set] & (1U << index))
                    stroke.modifiers.push_back(modifierKeys[index]);
            }
            strokes_.emplace(character, std::move(stroke));
        }
    }
}

bool XkbKeyboardLayout::typesOnEveryLayout(char32_t character) const {
    return everywhere_.contains(character);
}

std::uint32_t XkbKeyboardLayout::keysymOf(char32_t character) {
    if (character == U'\n') return XKB_KEY_Return;
    if (character == U'\t') return XKB_KEY_Tab;
    return xkb_utf32_to_keysym(character);
}

std::optional<LayoutKeystroke> XkbKeyboardLayout::keystrokeFor(char32_t character) const {
    const auto found = strokes_.find(character);
    if (found == strokes_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::vector<LayoutKeystroke>> XkbKeyboardLayout::keystrokesFor(std::u32string_view text) const {
    std::vector<LayoutKeystroke> strokes;
    strokes.reserve(text.size());
    for (const char32_t character : text) {
        auto stroke = keystrokeFor(character);
        if (!stroke) return std::nullopt;
        strokes.push_back(std::move(*stroke));
    }
    return strokes;
}

}  // namespace platform
