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
