// Keys posted through XTEST into a private X session, read back by a window that has the focus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Platform/Linux/XTestTextTyping.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/Rig.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace {

using platform::NamedKey;
using KeySym = unsigned long;

TEST(XTestKeyEventPoster, TheFocusedWindowSeesNamedKeysAndCharacters) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    // The poster is connected first: it keeps X errors from ending the process.
    platform::XTestKeyEventPoster keys(rig.value("DISPLAY"));
    ASSERT_TRUE(keys.canPostEvents());
    testsupport::FocusedWindow capture(rig.value("DISPLAY"));
    ASSERT_TRUE(capture);

    EXPECT_TRUE(keys.press(NamedKey::returnKey));
    EXPECT_TRUE(keys.type("a"));
    EXPECT_TRUE(keys.type("A"));
    EXPECT_TRUE(keys.type("\""));
    EXPECT_TRUE(keys.type("é"));
    EXPECT_TRUE(keys.press(NamedKey::escape));
    EXPECT_TRUE(keys.press(NamedKey::volumeUp));
    EXPECT_FALSE(keys.type("\xff")) << "not UTF-8";
    const std::vector<KeySym> expected{
        XK_Return, XK_a, XK_A, XK_quotedbl, XK_eacute, XK_Escape, XF86XK_AudioRaiseVolume};
    std::vector<KeySym> seen;
    // Shift is pressed around the characters that need it; only the characters are compared.
    while (auto key = capture.nextKeyPress(2000)) {
        if (*key != XK_Shift_L) seen.push_back(*key);
    }
    EXPECT_EQ(seen, expected);
}

// The characters the focused window sees, without the modifier keys pressed around them.
std::vector<KeySym> typedCharacters(testsupport::FocusedWindow& capture) {
    std::vector<KeySym> seen;
    while (auto key = capture.nextKeyPress(1500)) {
        if (*key != XK_Shift_L && *key != XK_ISO_Level3_Shift) seen.push_back(*key);
    }
    return seen;
}

TEST(XTestKeyEventPoster, CharactersFollowTheServersLayoutAsItIsSwitched) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    platform::XTestKeyEventPoster keys(rig.value("DISPLAY"));
    ASSERT_TRUE(keys.canPostEvents());
    platform::XTestTextTyping typing(rig.value("DISPLAY"));
    ASSERT_TRUE(typing.canPostEvents());
    testsupport::FocusedWindow capture(rig.value("DISPLAY"));
    ASSERT_TRUE(capture);

    // z and y change places on a German keyboard, @ is AltGr there and on a French one, a French
    // keyboard has é on a key of its own and its digits need Shift; the layout is switched under
    // the running posters, as a user switches it.
    for (const char* layout : {"de", "fr", "us"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(std::system(("setxkbmap -display '" + rig.value("DISPLAY") + "' " + layout).c_str()), 0);
        for (const char* character : {"z", "Y", "@", "1", "é"})
            EXPECT_TRUE(keys.type(character)) << character;
        EXPECT_TRUE(typing.typeChunk(0, u"y@1é"));
        EXPECT_EQ(typedCharacters(capture),
                  (std::vector<KeySym>{XK_z, XK_Y, XK_at, XK_1, XK_eacute, XK_y, XK_at, XK_1, XK_eacute}));
    }
}

TEST(XTestKeyEventPoster, NoDisplayPostsNothing) {
    platform::XTestKeyEventPoster keys("/nonexistent/orvanta-display:0");
    EXPECT_FALSE(keys.canPostEvents());
    EXPECT_FALSE(keys.press(NamedKey::up));
    EXPECT_FALSE(keys.type("a"));
}

}  // namespace
