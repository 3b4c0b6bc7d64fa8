#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Linux/EvdevKeyboardLayout.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Simulated/RecordingRemoteDesktopDevices.hpp"

namespace {

using platform::EvdevKeystroke;
using platform::NamedKey;
using platform::SystemKey;
using platform::SystemKeyPhase;

TEST(EvdevKeyboardLayout, MapsEveryPrintableAsciiCharacterAndNothingElse) {
    struct LayoutCase {
        char32_t character;
        std::optional<EvdevKeystroke> expected;
    };
    const LayoutCase cases[] = {
        {U'a', EvdevKeystroke{30, false}},
        {U'A', EvdevKeystroke{30, true}},
        {U'1', EvdevKeystroke{2, false}},
        {U'!', EvdevKeystroke{2, true}},
        {U'~', EvdevKeystroke{41, true}},
        {U'/', EvdevKeystroke{53, false}},
        {U'?', EvdevKeystroke{53, true}},
        {U' ', EvdevKeystroke{57, false}},
        {U'\n', EvdevKeystroke{28, false}},
        {U'é', std::nullopt},
        {U'\x7f', std::nullopt},
        {U'\x01', std::nullopt},
        {U'€', std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.character));
        EXPECT_EQ(platform::usKeystrokeFor(c.character), c.expected);
    }
    // Every printable character has a key of its own: two that shared one would type wrongly.
    std::vector<EvdevKeystroke> seen;
    for (char32_t character = 0x20; character <= 0x7E; ++character) {
        const auto stroke = platform::usKeystrokeFor(character);
        ASSERT_TRUE(stroke) << static_cast<char>(character);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), *stroke), 0) << static_cast<char>(character);
        seen.push_back(*stroke);
    }
}

struct PortalKeyEventPosterTest : ::testing::Test {
    platform::RecordingRemoteDesktopDevices devices;
    platform::PortalKeyEventPoster keys{devices};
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
