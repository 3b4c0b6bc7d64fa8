// Which key types a character, on keymaps compiled from the layouts' names as a desktop sets them.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "Platform/Linux/XkbKeyboardLayout.hpp"

namespace platform {
void PrintTo(const LayoutKeystroke& stroke, std::ostream* out) {
    *out << "key " << stroke.keycode;
    for (const auto modifier : stroke.modifiers) *out << " +" << modifier;
}
}  // namespace platform

namespace {

using platform::LayoutKeystroke;
using platform::XkbKeyboardLayout;

// X key codes of a pc105 evdev keymap (the kernel's code + 8).
constexpr std::uint32_t layoutTestShift = 50;
constexpr std::uint32_t layoutTestAltGr = 108;

struct KeystrokeCase {
    const char* layouts;
    char32_t character;
    std::optional<LayoutKeystroke> expected;
};

TEST(XkbKeyboardLayout, FindsEachCharactersKeyAndModifiersOnTheLayout) {
    const KeystrokeCase cases[] = {
        {"us", U'z', LayoutKeystroke{52, {}}},
        {"us", U'Z', LayoutKeystroke{52, {layoutTestShift}}},
        {"us", U'y', LayoutKeystroke{29, {}}},
        {"us", U'@', LayoutKeystroke{11, {layoutTestShift}}},
        {"us", U'\n', LayoutKeystroke{36, {}}},
        {"us", U' ', LayoutKeystroke{65, {}}},
        {"us", U'é', std::nullopt},
        // German: y and z change places, @ is AltGr and q, ß and ü have keys of their own, and the
        // circumflex is only a dead key.
        {"de", U'z', LayoutKeystroke{29, {}}},
        {"de", U'y', LayoutKeystroke{52, {}}},
        {"de", U'Y', LayoutKeystroke{52, {layoutTestShift}}},
        {"de", U'@', LayoutKeystroke{24, {layoutTestAltGr}}},
        {"de", U'ü', LayoutKeystroke{34, {}}},
        {"de", U'ß', LayoutKeystroke{20, {}}},
        {"de", U'€', LayoutKeystroke{26, {layoutTestAltGr}}},
        {"de", U'^', std::nullopt},
        // French: digits need Shift, @ is AltGr and the à key, é and à are plain keys.
        {"fr", U'a', LayoutKeystroke{24, {}}},
        {"fr", U'q', LayoutKeystroke{38, {}}},
        {"fr", U'1', LayoutKeystroke{10, {layoutTestShift}}},
        {"fr", U'&', LayoutKeystroke{10, {}}},
        {"fr", U'@', LayoutKeystroke{19, {layoutTestAltGr}}},
        {"fr", U'é', LayoutKeystroke{11, {}}},
        {"fr", U'à', LayoutKeystroke{19, {}}},
        {"fr", U'ê', std::nullopt},
        {"fr", U'\x01', std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layouts) + " U+" +
                     std::to_string(static_cast<std::uint32_t>(c.character)));
        const auto layout = XkbKeyboardLayout::fromNames(c.layouts);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->keystrokeFor(c.character), c.expected);
    }
}

TEST(XkbKeyboardLayout, TextWithACharacterWithoutAKeyHasNoKeystrokesAtAll) {
    const auto german = XkbKeyboardLayout::fromNames("de");
    ASSERT_TRUE(german);
    const auto strokes = german->keystrokesFor(U"zY");
    ASSERT_TRUE(strokes);
    EXPECT_EQ(*strokes, (std::vector<LayoutKeystroke>{{29, {}}, {52, {layoutTestShift}}}));
    EXPECT_FALSE(german->keystrokesFor(U"pass^word"));
    EXPECT_FALSE(german->keystrokesFor(U"日本"));
}

TEST(XkbKeyboardLayout, FollowsTheActiveLayoutOrWhatAllLayoutsShare) {
    const auto onGerman = XkbKeyboardLayout::fromNames("us,de", "", "", 1);
    ASSERT_TRUE(onGerman);
    EXPECT_EQ(onGerman->layoutCount(), 2U);
    EXPECT_EQ(onGerman->keystrokeFor(U'z'), (LayoutKeystroke{29, {}}));
    EXPECT_EQ(onGerman->keystrokeFor(U'ä'), (LayoutKeystroke{48, {}}));

    // Not knowing which is active, only presses that type the same on both count: a and Q do,
    // z and ä do not (on the US layout the key types y or an apostrophe).
    const auto unknown = XkbKeyboardLayout::fromNames("us,de", "", "", std::nullopt);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->keystrokeFor(U'a'), (LayoutKeystroke{38, {}}));
    EXPECT_EQ(unknown->keystrokeFor(U'Q'), (LayoutKeystroke{24, {layoutTestShift}}));
    EXPECT_FALSE(unknown->keystrokeFor(U'z'));
    EXPECT_FALSE(unknown->keystrokeFor(U'ä'));
}

TEST(XkbKeyboardLayout, ReadsAKeymapHandedOutAsText) {
    const auto french = XkbKeyboardLayout::fromNames("fr");
    ASSERT_TRUE(french);
    const auto copy = XkbKeyboardLayout::fromKeymapText(french->keymapText());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->keystrokeFor(U'@'), (LayoutKeystroke{19, {layoutTestAltGr}}));
    EXPECT_FALSE(XkbKeyboardLayout::fromKeymapText("xkb_keymap { nonsense"));
}

}  // namespace
