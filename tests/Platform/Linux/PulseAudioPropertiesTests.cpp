// The audio properties against a private PulseAudio server with a null sink.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Linux/PulseAudioProperties.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::AudioPropertyAddress;
using platform::AudioPropertyScope;
using platform::AudioPropertySelector;

constexpr AudioPropertyAddress defaultOutput{AudioPropertySelector::defaultOutputDevice,
                                             AudioPropertyScope::global};
constexpr AudioPropertyAddress mainVolume{AudioPropertySelector::virtualMainVolume,
                                          AudioPropertyScope::output};
// Used only to show that the sink does not offer this selector; volume goes through mainVolume.
constexpr AudioPropertyAddress scalarVolume{AudioPropertySelector::volumeScalar, AudioPropertyScope::output};
constexpr AudioPropertyAddress mute{AudioPropertySelector::mute, AudioPropertyScope::output};

// Reads a four-byte property as raw bits. An error status or any other size gives nullopt, so a
// test cannot mistake a short read for a value. Volumes still need scalar() to become a number.
std::optional<std::uint32_t> word(platform::AudioPropertyAccess& audio, platform::AudioObjectID object,
                                  AudioPropertyAddress address) {
    std::array<std::byte, 4> buffer{};
    auto read = audio.getPropertyData(object, address, buffer);
    if (read.status != platform::audioNoError || read.bytes != 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, buffer.data(), 4);
    return value;
}

// Copies the bits instead of converting the number: 0x3F000000 becomes 0.5, not about a billion.
// bitsOf() is the reverse.
float scalar(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// False stands for every status other than audioNoError, so a refused value and a lost server look
// the same here.
bool writeProperty(platform::AudioPropertyAccess& audio, platform::AudioObjectID object,
                   AudioPropertyAddress address, std::uint32_t bits) {
    std::array<std::byte, 4> data{};
    std::memcpy(data.data(), &bits, 4);
    return audio.setPropertyData(object, address, data) == platform::audioNoError;
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Asks the same server through a separate client, so what the class reports is checked against an
// independent view. Error output is dropped and a failed command gives empty text, which makes the
// searches for an expected value fail.
std::string pactl(const testsupport::Rig& rig, const std::string& arguments) {
    const std::string command = "PULSE_SERVER=" + rig.value("PULSE_SERVER") +
                                " HOME=" + (rig.workFolder() / "home").string() + " pactl " + arguments +
                                " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

TEST(PulseAudioProperties, ReadsAndSetsTheDefaultSink) {
    testsupport::Rig rig("pulse.sh");
    ORVANTA_REQUIRE_RIG(rig);
    platform::PulseAudioProperties audio(rig.value("PULSE_SERVER"));

    ASSERT_TRUE(audio.hasProperty(platform::audioSystemObject, defaultOutput));
    const auto device = word(audio, platform::audioSystemObject, defaultOutput);
    ASSERT_TRUE(device);
    // The device number must differ from the system object's, since both are passed in the same
    // parameter.
    EXPECT_GT(*device, platform::audioSystemObject);
    EXPECT_TRUE(audio.hasProperty(*device, mainVolume));
    EXPECT_FALSE(audio.hasProperty(*device, scalarVolume)) << "the server has one volume per sink";
    EXPECT_TRUE(audio.isPropertySettable(*device, mainVolume).settable);

    ASSERT_TRUE(writeProperty(audio, *device, mainVolume, bitsOf(0.35f)));
    // The server keeps volume in whole steps, so the value read back may be off by a rounding
    // error. pactl showing 35% for 0.35 also shows that the scale is the server's own percentage,
    // with no curve between them.
    EXPECT_NEAR(scalar(*word(audio, *device, mainVolume)), 0.35f, 0.001f);
    EXPECT_NE(pactl(rig, "get-sink-volume @DEFAULT_SINK@").find("35%"), std::string::npos);

    ASSERT_TRUE(writeProperty(audio, *device, mute, 1));
    EXPECT_EQ(word(audio, *device, mute), 1u);
    EXPECT_NE(pactl(rig, "get-sink-mute @DEFAULT_SINK@").find("yes"), std::string::npos);
    ASSERT_TRUE(writeProperty(audio, *device, mute, 0));
    EXPECT_EQ(word(audio, *device, mute), 0u);
    // Mute takes 0 or 1 and volume ends at 1.0; values outside are refused rather than clamped.
    EXPECT_FALSE(writeProperty(audio, *device, mute, 2));
    EXPECT_FALSE(writeProperty(audio, *device, mainVolume, bitsOf(1.5f)));

    // A change made by someone else reaches the observer while the properties are used.
    std::atomic<int> changes = 0;
    // The counter is atomic because the callback may run on another thread. It is also destroyed
    // before `audio`, so remove() has to end the observation while the counter still exists.
    auto remove = audio.observe(*device, [&] { ++changes; });
    pactl(rig, "set-sink-volume @DEFAULT_SINK@ 60%");
    testsupport::pollUntil(
        [&] {
            EXPECT_TRUE(word(audio, *device, mainVolume));
            return changes > 0;
        },
        std::chrono::seconds(2));
    EXPECT_GT(changes, 0);
    // The new value is read through the same object, so a volume remembered from the 0.35 write
    // would show up here.
    EXPECT_NEAR(scalar(*word(audio, *device, mainVolume)), 0.60f, 0.001f);
    remove();

    // A number that belongs to no sink has no properties.
    EXPECT_FALSE(audio.hasProperty(*device + 100, mainVolume));

    // The server allows amplification above 100 %: that reads as full volume, and a write
    // brings it back down.
    pactl(rig, "set-sink-volume @DEFAULT_SINK@ 150%");
    // Makes sure the server really went above 100 %; otherwise reading 1.0 below would prove
    // nothing about the limit.
    ASSERT_NE(pactl(rig, "get-sink-volume @DEFAULT_SINK@").find("150%"), std::string::npos);
    EXPECT_EQ(scalar(*word(audio, *device, mainVolume)), 1.0f);
    ASSERT_TRUE(writeProperty(audio, *device, mainVolume, bitsOf(0.9f)));
    // The space before 90% keeps a figure such as 190% from matching.
    EXPECT_NE(pactl(rig, "get-sink-volume @DEFAULT_SINK@").find(" 90%"), std::string::npos);
}

TEST(PulseAudioProperties, NoServerIsNoOutput) {
    platform::PulseAudioProperties audio("unix:/nonexistent/orvanta-test-socket", 0.5);
    // An unreachable server shows up as a missing property and an empty read, not as an exception
    // or an endless wait.
    EXPECT_FALSE(audio.hasProperty(platform::audioSystemObject, defaultOutput));
    EXPECT_FALSE(word(audio, platform::audioSystemObject, defaultOutput));
}

}  // namespace
