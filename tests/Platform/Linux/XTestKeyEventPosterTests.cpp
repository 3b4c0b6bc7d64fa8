// Keys posted through XTEST into a private X session, read back by a window that has the focus.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Linux/XTestKeyEventPoster.hpp"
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

TEST(XTestKeyEventPoster, NoDisplayPostsNothing) {
    platform::XTestKeyEventPoster keys("/nonexistent/orvanta-display:0");
    EXPECT_FALSE(keys.canPostEvents());
    EXPECT_FALSE(keys.press(NamedKey::up));
    EXPECT_FALSE(keys.type("a"));
}

}  // namespace
