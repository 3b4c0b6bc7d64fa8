#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Simulated/RecordingRemoteDesktopDevices.hpp"

namespace {

using platform::NamedKey;
using platform::SystemKey;
using platform::SystemKeyPhase;

struct PortalKeyEventPosterTest : ::testing::Test {
    platform::RecordingRemoteDesktopDevices devices;
    std::shared_ptr<const platform::XkbKeyboardLayout> layout = platform::XkbKeyboardLayout::fromNames("us");
    platform::PortalKeyEventPoster keys{devices, [this] { return layout; }};
};

TEST_F(PortalKeyEventPosterTest, NamedKeysAndTypedCharactersGoOutByKeyCode) {
    ASSERT_TRUE(keys.press(NamedKey::returnKey));
    ASSERT_TRUE(keys.press(NamedKey::left));
    ASSERT_TRUE(keys.type("R"));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"key 28 1", "key 28 0", "key 105 1", "key 105 0",
                                                        "key 42 1", "key 19 1", "key 19 0", "key 42 0"}));
}

TEST_F(PortalKeyEventPosterTest, TextWithACharacterWithoutAKeyIsRefusedWhole) {
    EXPECT_FALSE(keys.type("é"));
    EXPECT_FALSE(keys.typeChunk(0, u"abcé"));
    EXPECT_TRUE(devices.events.empty());
    ASSERT_TRUE(keys.typeChunk(0, u"a b"));
    ASSERT_TRUE(keys.pressDelete(0));
    EXPECT_EQ(devices.events, (std::vector<std::string>{"key 30 1", "key 30 0", "key 57 1", "key 57 0",
                                                        "key 48 1", "key 48 0", "key 14 1", "key 14 0"}));
}

TEST_F(PortalKeyEventPosterTest, TextGoesByTheKeysOfTheCompositorsLayoutAsItIsNow) {
    // Kernel codes: Shift 42, AltGr 100; z is 44 on a US keyboard and 21 on a German one, where @
    // is AltGr and q (16); on a French one @ is AltGr and the à key (11), and 1 needs Shift.
    const std::pair<const char*, std::vector<std::string>> layouts[] = {
        {"us", {"key 44 1", "key 44 0", "key 42 1", "key 3 1", "key 3 0", "key 42 0", "key 2 1", "key 2 0"}},
        {"de",
         {"key 21 1", "key 21 0", "key 100 1", "key 16 1", "key 16 0", "key 100 0", "key 2 1", "key 2 0"}},
        {"fr",
         {"key 17 1", "key 17 0", "key 100 1", "key 11 1", "key 11 0", "key 100 0", "key 42 1", "key 2 1",
          "key 2 0", "key 42 0"}},
    };
    for (const auto& [name, expected] : layouts) {
        SCOPED_TRACE(name);
        layout = platform::XkbKeyboardLayout::fromKeymapText(
            platform::XkbKeyboardLayout::fromNames(name)->keymapText());
        devices.events.clear();
        ASSERT_TRUE(keys.typeChunk(0, u"z@1"));
        EXPECT_EQ(devices.events, expected);
    }
    // What the layout cannot type (a dead key's circumflex on a German keyboard) is refused whole,
    // and so is everything while the compositor's keymap cannot be read.
    layout = platform::XkbKeyboardLayout::fromNames("de");
    devices.events.clear();
    EXPECT_FALSE(keys.typeChunk(0, u"pass^"));
    layout = nullptr;
    EXPECT_FALSE(keys.type("a"));
    EXPECT_TRUE(devices.events.empty());
}

TEST_F(PortalKeyEventPosterTest, WhereTheActiveLayoutIsNotKnownTheDesktopFindsTheKeyBySymbol) {
    // A keymap of a German and a US layout, as a desktop hands it to a program without a window:
    // a goes by its key, which both share; z by its symbol (122), which the desktop maps by its
    // active layout; ä, which the US layout lacks, not at all.
    layout = platform::XkbKeyboardLayout::fromNames("de,us", "", "", std::nullopt);
    ASSERT_TRUE(keys.typeChunk(0, u"az"));
    EXPECT_EQ(devices.events,
              (std::vector<std::string>{"key 30 1", "key 30 0", "keysym 122 1", "keysym 122 0"}));
    devices.events.clear();
    EXPECT_FALSE(keys.typeChunk(0, u"z\u00E4"));
    EXPECT_TRUE(devices.events.empty());
}

TEST_F(PortalKeyEventPosterTest, SystemKeysGoPhaseByPhase) {
    ASSERT_TRUE(keys.post(SystemKey::volumeUp, SystemKeyPhase::keyDown));
    ASSERT_TRUE(keys.post(SystemKey::volumeUp, SystemKeyPhase::keyRepeat));
    ASSERT_TRUE(keys.post(SystemKey::volumeUp, SystemKeyPhase::keyUp));
    ASSERT_TRUE(keys.post(SystemKey::fastForward, SystemKeyPhase::keyDown));
    EXPECT_EQ(devices.events,
              (std::vector<std::string>{"key 115 1", "key 115 0", "key 115 1", "key 115 0", "key 208 1"}));
}

TEST_F(PortalKeyEventPosterTest, NothingIsPostedWithoutConsent) {
    devices.state = platform::RemoteInputConsent::refused;
    EXPECT_FALSE(keys.canPostEvents());
    EXPECT_FALSE(keys.press(NamedKey::space));
    EXPECT_FALSE(keys.type("a"));
    EXPECT_FALSE(keys.post(SystemKey::mute, SystemKeyPhase::keyDown));
    EXPECT_TRUE(devices.events.empty());
    EXPECT_EQ(devices.firstNeedAsks, 0);
}

}  // namespace
