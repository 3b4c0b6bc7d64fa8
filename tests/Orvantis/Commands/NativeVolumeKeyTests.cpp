// "volume_key": presses confirmed by the output changing and settling, bounded per press and
// per request, one request at a time.
#include <cstring>

#include "Orvantis/Commands/CommandControllerFixture.hpp"

namespace commandtest {
namespace {

using platform::ScriptedAudioProperties;
using Property = ScriptedAudioProperties::Property;

std::string volumeRequest(const char* direction, int steps, int version = 1) {
    return R"({"version":)" + std::to_string(version) + R"(,"direction":")" + direction + R"(","steps":)" +
           std::to_string(steps) + "}";
}

class NativeVolumeKeyTest : public CommandControllerTest {
protected:
    void setVolume(float volume) {
        audio.set(speakers, AudioPropertySelector::virtualMainVolume,
                  Property{ScriptedAudioProperties::bitsOf(volume)});
        audio.notifyChange();
    }
    float volume() const {
        float value = 0;
        auto word = audio.word(speakers, AudioPropertySelector::virtualMainVolume);
        std::memcpy(&value, &*word, sizeof value);
        return value;
    }
    // As the desktop does: each volume key moves the volume by a step, clamped.
    void desktopStepsBy(float step) {
        keys.onPress = [this, step](NamedKey key) {
            const float sign = key == NamedKey::volumeUp ? 1.0f : -1.0f;
            setVolume(std::clamp(volume() + sign * step, 0.0f, 1.0f));
        };
    }
    void expectIdle() {
        EXPECT_FALSE(controller->nativeVolumeKeys().isExecuting());
        EXPECT_EQ(audio.observers(), 0u);
    }
};

TEST_F(NativeVolumeKeyTest, PressesAreConfirmedByTheOutput) {
    audio.setDevice(speakers, 0.5f, 0);
    desktopStepsBy(0.0625f);
    auto up = run(command("volume_key", volumeRequest("up", 3)));
    ASSERT_TRUE(up && up->ok && up->data);
    EXPECT_EQ(keys.events().size(), 3u);
    EXPECT_EQ(up->data->volume, 69);
    EXPECT_EQ(up->data->muted, false);
    expectIdle();

    // At the end of the range a press changes nothing and counts once the output stayed quiet.
    setVolume(1.0f);
    const double start = v.clock.uptime();
    auto top = run(command("volume_key", volumeRequest("up", 2)));
    ASSERT_TRUE(top && top->ok);
    EXPECT_EQ(top->data->volume, 100);
    EXPECT_GE(v.clock.uptime() - start, 2 * NativeVolumeKeyController::rangeEndPause);
    setVolume(0.0f);
    auto bottom = run(command("volume_key", volumeRequest("down", 1)));
    ASSERT_TRUE(bottom && bottom->ok);
    EXPECT_EQ(bottom->data->volume, 0);

    // A key that only unmutes is confirmed by the mute state.
    setVolume(0.5f);
    audio.set(speakers, AudioPropertySelector::mute, Property{1});
    keys.onPress = [this](NamedKey) { audio.set(speakers, AudioPropertySelector::mute, Property{0}); };
    auto unmuted = run(command("volume_key", volumeRequest("up", 1)));
    ASSERT_TRUE(unmuted && unmuted->ok);
    EXPECT_EQ(unmuted->data->volume, 50);
    EXPECT_EQ(unmuted->data->muted, false);
    expectIdle();
}

TEST_F(NativeVolumeKeyTest, FailuresEndTheRequest) {
    struct Case {
        const char* name;
        std::function<void(NamedKey)> onPress;
        int steps;
        std::string error;
        std::size_t presses;
    };
    const Case cases[] = {
        {"nothing moves", [](NamedKey) {}, 1, "VOLUME_KEY_UNCONFIRMED", 1},
        {"headphones plugged in", [this](NamedKey) { audio.setDevice(7, 0.5f, 0); }, 2,
         "VOLUME_OUTPUT_CHANGED", 1},
        {"output gone",
         [this](NamedKey) {
             audio.set(platform::audioSystemObject, AudioPropertySelector::defaultOutputDevice, std::nullopt);
         },
         2, "VOLUME_OUTPUT_UNAVAILABLE", 1},
        {"posting withdrawn", [this](NamedKey) { keys.setCanPost(false); }, 2,
         std::string(NativeVolumeKeyController::permissionDenied), 1},
        {"phone gone", [this](NamedKey) { authorized = false; }, 2, "VOLUME_KEY_CANCELLED", 1},
        {"each change arrives late, past the request's bound",
         [this](NamedKey) { v.loop.callAfter(0.2, [this] { setVolume(volume() + 0.05f); }); }, 16,
         "VOLUME_KEY_UNCONFIRMED", 4},
    };
    for (const auto& c : cases) {
        audio.setDevice(speakers, 0.5f, 0);
        keys.setCanPost(true);
        authorized = true;
        keys.onPress = c.onPress;
        const auto before = keys.events().size();
        const double start = v.clock.uptime();
        auto result = run(command("volume_key", volumeRequest("up", c.steps)));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        EXPECT_FALSE(result->data) << c.name;
        EXPECT_EQ(keys.events().size() - before, c.presses) << c.name;
        EXPECT_LE(v.clock.uptime() - start, NativeVolumeKeyController::requestLimit + 0.05) << c.name;
        expectIdle();
    }
    keys.onPress = nullptr;
    keys.setCanPost(false);
    auto denied = run(command("volume_key", volumeRequest("up", 1)));
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->error, std::string(NativeVolumeKeyController::permissionDenied));
}

// On a busy machine the press itself, or the loop's next poll, may come after the press's time
// is up: a change the server made and told of by then still confirms the press.
TEST_F(NativeVolumeKeyTest, AChangeSeenOnlyWhenTimeIsUpStillCounts) {
    struct Case {
        const char* name;
        float from;
        const char* direction;
        std::function<void()> desktop;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"a step down", 0.5f, "down", [this] { setVolume(0.4375f); }, std::nullopt},
        {"a sink above full steps down and still reads full", 1.0f, "down", [this] { audio.notifyChange(); },
         std::nullopt},
        {"nothing moves", 0.5f, "down", [] {}, "VOLUME_KEY_UNCONFIRMED"},
    };
    for (const auto& c : cases) {
        audio.setDevice(speakers, c.from, 0);
        keys.onPress = [this, &c](NamedKey) {
            v.time->advanceAwake(0.3);
            c.desktop();
        };
        auto result = run(command("volume_key", volumeRequest(c.direction, 1)));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->ok, !c.error) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        expectIdle();
    }
    keys.onPress = nullptr;
}

TEST_F(NativeVolumeKeyTest, MalformedRequestsPressNothing) {
    const CommandMessage cases[] = {
        command("volume_key", volumeRequest("up", 0)),
        command("volume_key", volumeRequest("up", 17)),
        command("volume_key", volumeRequest("up", 1, 2)),
        command("volume_key", volumeRequest("left", 1)),
        command("volume_key", std::string(R"({"version":1,"direction":"up"})")),
        command("volume_key", std::string(R"({"version":1,"direction":"up","steps":"2"})")),
        command("volume_key", std::string("not json")),
        command("volume_key", volumeRequest("up", 1) + std::string(1100, ' ')),
        command("volume_key", std::int64_t{1}),
        command("volume_key", volumeRequest("up", 1), std::nullopt),
        command("volume_key", volumeRequest("up", 1), ""),
    };
    for (const auto& c : cases) {
        auto result = run(c);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->error, "INVALID_VOLUME_KEY");
    }
    EXPECT_TRUE(keys.events().empty());
}

TEST_F(NativeVolumeKeyTest, ASecondRequestWhileOneRunsIsBusy) {
    audio.setDevice(speakers, 0.5f, 0);
    desktopStepsBy(0.0625f);
    std::optional<CommandResult> first;
    executeByOwner(
        v.clock, *controller, command("volume_key", volumeRequest("up", 2)), InboundCommandContext{},
        [] { return true; }, [&](CommandResult result) { first = std::move(result); });
    v.poll();
    EXPECT_TRUE(controller->nativeVolumeKeys().isExecuting());
    auto second = run(command("volume_key", volumeRequest("down", 1)), 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error, "VOLUME_KEY_BUSY");
    v.advance(1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ok);
    EXPECT_EQ(keys.events().size(), 2u) << "the busy request pressed nothing";
    expectIdle();
}

// The program's end cancels a press that waits for its confirmation, but the loop may never turn
// again to let it finish: its watcher on the audio output must go with the controller, so that no
// notice reaches a press whose clock and owner are gone.
TEST_F(NativeVolumeKeyTest, AShutdownDuringAPressLeavesNoWatcherBehind) {
    audio.setDevice(speakers, 0.5f, 0);
    keys.onPress = [](NamedKey) {};  // the output never moves: the press keeps waiting
    std::optional<CommandResult> answer;
    executeByOwner(
        v.clock, *controller, command("volume_key", volumeRequest("up", 1)), InboundCommandContext{},
        [] { return true; }, [&](CommandResult result) { answer = std::move(result); });
    v.poll();
    ASSERT_TRUE(controller->nativeVolumeKeys().isExecuting());
    ASSERT_EQ(audio.observers(), 1u);
    controller.reset();
    EXPECT_EQ(audio.observers(), 0u) << "the watcher outlived its press";
    setVolume(0.75f);  // a change heard now finds no one to tell
    v.advance(1);
    EXPECT_FALSE(answer) << "an answer came after the controller was gone";
}

}  // namespace
}  // namespace commandtest
