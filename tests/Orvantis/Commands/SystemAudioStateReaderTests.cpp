// The native read and write over the two volume candidates, and the reader's queue and helper.
#include <cmath>
#include <limits>

#include "Orvantis/Commands/CommandControllerFixture.hpp"

namespace commandtest {
namespace {

using platform::ScriptedAudioProperties;
using Property = ScriptedAudioProperties::Property;
// Main is tried first; the scalar is used when main is missing or gives no usable value, for
// reading and writing alike.
constexpr auto mainVolume = AudioPropertySelector::virtualMainVolume;
constexpr auto scalarVolume = AudioPropertySelector::volumeScalar;

TEST(SystemAudioHardware, VolumeCandidatesAreTriedInOrder) {
    struct Case {
        const char* name;
        std::optional<Property> main;
        std::optional<Property> scalar;
        // Empty means that readOutput gives no output at all, not an output without a volume.
        std::optional<std::int64_t> readVolume;
        // Empty means that setVolume has to return false.
        std::optional<AudioPropertySelector> writtenTo;
    };
    const auto bits = ScriptedAudioProperties::bitsOf;
    // Volumes are scaled to percent and rounded: 0.505 reads as 51 and 0.004 as 0, which still
    // counts as a valid volume. A value outside 0 to 1, a NaN or a wrong size disqualifies a
    // candidate for writing too, so with main at -0.1 and no scalar the write is refused. A
    // readable main that cannot be set is skipped only for writing.
    const Case cases[] = {
        {"only the scalar", std::nullopt, Property{bits(0.505f)}, 51, scalarVolume},
        {"main above 1 falls to the scalar", Property{bits(1.5f)}, Property{bits(0.4f)}, 40, scalarVolume},
        {"main NaN falls to the scalar", Property{bits(std::numeric_limits<float>::quiet_NaN())},
         Property{bits(0.4f)}, 40, scalarVolume},
        {"main negative, no scalar", Property{bits(-0.1f)}, std::nullopt, std::nullopt, std::nullopt},
        {"main of the wrong size", Property{bits(0.4f), true, 8}, std::nullopt, std::nullopt, std::nullopt},
        {"main not settable, scalar settable", Property{bits(0.6f), false}, Property{bits(0.6f)}, 60,
         scalarVolume},
        {"neither settable", Property{bits(0.6f), false}, Property{bits(0.6f), false}, 60, std::nullopt},
        {"tiny volume", Property{bits(0.004f)}, std::nullopt, 0, mainVolume},
    };
    for (const auto& c : cases) {
        ScriptedAudioProperties audio;
        audio.setDevice(speakers, 0, 1);
        // These two calls replace whatever volume setDevice gave the device, so the row alone
        // decides which candidates exist. An empty property stands for a candidate the device does
        // not have.
        audio.set(speakers, mainVolume, c.main);
        audio.set(speakers, scalarVolume, c.scalar);
        SystemAudioHardware hardware(audio);
        auto output = hardware.readOutput();
        EXPECT_EQ(output ? std::optional(output->volume) : std::nullopt, c.readVolume) << c.name;
        // 150 is clamped to 100 percent, which reaches the device as 1.0.
        EXPECT_EQ(hardware.setVolume(150), c.writtenTo.has_value()) << c.name;
        if (c.writtenTo) {
            // Exactly one write is allowed: the second candidate must not be written as well once
            // the first has taken the value.
            ASSERT_EQ(audio.writes().size(), 1u) << c.name;
            EXPECT_EQ(audio.writes().front().selector, *c.writtenTo) << c.name;
            EXPECT_EQ(audio.writes().front().value, 1.0f) << c.name;
        }
    }
}

TEST(SystemAudioHardware, MuteAndDeviceChanges) {
    ScriptedAudioProperties audio;
    audio.setDevice(speakers, 0.5f, 2);
    SystemAudioHardware hardware(audio);
    auto output = hardware.readOutput();
    ASSERT_TRUE(output);
    // The output stays readable with its volume of 50 while the mute is left empty, so a bad mute
    // value does not cost the caller the volume.
    EXPECT_EQ(*output, (SystemAudioOutput{speakers, 50, std::nullopt})) << "a mute of 2 is no mute state";
    EXPECT_FALSE(hardware.readState()) << "a state needs a known mute";

    // Values below the range are clamped as well: -5 is written as 0.0 and the call succeeds.
    ASSERT_TRUE(hardware.setVolume(-5));
    EXPECT_EQ(audio.writes().back().value, 0.0f);

    audio.set(platform::audioSystemObject, AudioPropertySelector::defaultOutputDevice, std::nullopt);
    EXPECT_FALSE(hardware.readOutput());

    // The default output switches to headphones between the two reads of one operation; each
    // operation reads the default output first and last, counted from the first read.
    ScriptedAudioProperties switching;
    // Speakers must be the default output when the first read happens, because the later switch to
    // device 7 has to be a real change.
    switching.setDevice(7, 0.2f, 0);
    switching.setDevice(speakers, 0.5f, 0);
    const auto switchToHeadphones = [&] {
        switching.set(platform::audioSystemObject, AudioPropertySelector::defaultOutputDevice, Property{7});
    };
    // Read 1 opens readOutput and read 2 closes it, so the switch lands between them and the
    // mismatch makes the result empty.
    switching.beforeDefaultOutputRead(2, switchToHeadphones);
    SystemAudioHardware switched(switching);
    EXPECT_FALSE(switched.readOutput());
    switching.set(platform::audioSystemObject, AudioPropertySelector::defaultOutputDevice,
                  Property{speakers});
    // The count runs on from the first operation: setVolume makes reads 3 and 4, so the switch
    // comes before its closing read.
    switching.beforeDefaultOutputRead(4, switchToHeadphones);
    EXPECT_FALSE(switched.setVolume(40));
    // The closing check comes before the write, so a device that changed midway is never set.
    EXPECT_TRUE(switching.writes().empty());
    audio.set(platform::audioSystemObject, AudioPropertySelector::defaultOutputDevice, Property{0});
    EXPECT_FALSE(hardware.readOutput()) << "device 0 is no device";
}

TEST(SystemAudioStateReader, HelperOutputFormat) {
    struct Case {
        const char* output;
        std::optional<SystemAudioState> state;
    };
    // White space around the whole output is trimmed and empty fields are dropped, so ",35,,false"
    // leaves 35 and false. After that there must be exactly two fields: a whole number from 0 to
    // 100, with an optional sign, and the lower-case word true or false. A space inside a field, a
    // third field, a number too large to hold or a stray byte after the word rejects the whole
    // output.
    const Case cases[] = {
        {" 35,true\n", SystemAudioState{35, true}},
        {",35,,false", SystemAudioState{35, false}},
        {"+7,false", SystemAudioState{7, false}},
        {"-0,false", SystemAudioState{0, false}},
        {"35, true", std::nullopt},
        {"101,false", std::nullopt},
        {"-1,false", std::nullopt},
        {"35", std::nullopt},
        {"35,false,x", std::nullopt},
        {"abc,true", std::nullopt},
        {"35,TRUE", std::nullopt},
        {"3 5,true", std::nullopt},
        {"99999999999999999999999,true", std::nullopt},
        {"35,true\xff", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemAudioStateReader::parseFallbackOutput(c.output), c.state) << c.output;
    }
}

class SystemAudioStateReaderTest : public ::testing::Test {
protected:
    // The native read is replaced by a fixed answer, held by value so that it lives as long as the
    // reader; an empty one sends the reader to the helper.
    std::unique_ptr<SystemAudioStateReader> makeReader(std::optional<SystemAudioState> native) {
        return std::make_unique<SystemAudioStateReader>(
            v.loop, queue, runner, [native] { return native; },
            platform::BoundedProcessRequest{"/helper", {}, 2.0, 4096, 65536, nullptr});
    }

    // The loop is declared before the queue, which is built on it and must be destroyed first.
    testsupport::VirtualLoop v;
    LoopQueue queue{v.loop};
    platform::ScriptedProcessExecutor runner;
};

TEST_F(SystemAudioStateReaderTest, NativeFirstThenTheHelperWhichMustExitCleanly) {
    auto native = makeReader(SystemAudioState{20, false});
    std::optional<SystemAudioState> answer;
    native->read([&](auto state) { answer = state; });
    v.poll();
    EXPECT_EQ(answer, (SystemAudioState{20, false}));
    EXPECT_TRUE(runner.runs().empty());

    auto fallback = makeReader(std::nullopt);
    // Scripted answers are used up in order, one for each run. The first has well-formed text but
    // exit status 1, so its 35,true is not believed and the first read gets nothing.
    runner.answer(platform::BoundedProcessOutput{"35,true", "", 1});
    runner.answerSuccess("35,true");
    std::vector<std::optional<SystemAudioState>> answers;
    fallback->read([&](auto state) { answers.push_back(state); });
    fallback->read([&](auto state) { answers.push_back(state); });
    // Nothing is answered inside read; both requests count as outstanding until the loop runs.
    EXPECT_EQ(fallback->outstanding(), 2u);
    v.poll();
    EXPECT_EQ(answers,
              (std::vector<std::optional<SystemAudioState>>{std::nullopt, SystemAudioState{35, true}}));
    EXPECT_EQ(fallback->outstanding(), 0u);
}

TEST_F(SystemAudioStateReaderTest, SeventeenthRequestIsRefusedAtOnce) {
    auto reader = makeReader(SystemAudioState{20, false});
    std::vector<int> order;
    // A read without a state would be recorded as a negative number, so request 5 would show up as
    // -5 in the order check below.
    for (int i = 0; i < 16; ++i) reader->read([&order, i](auto state) { order.push_back(state ? i : -i); });
    EXPECT_EQ(reader->outstanding(), 16u);
    bool refused = false;
    // A refused request still gets its callback, with an empty state, before read returns; callers
    // must be ready for that.
    reader->read([&](auto state) { refused = !state; });
    EXPECT_TRUE(refused) << "answered inside the call";
    v.poll();
    ASSERT_EQ(order.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);

    // A reader that goes away still answers the read under way and drops the waiting ones.
    int answered = 0;
    reader->read([&](auto) { ++answered; });
    reader->read([&](auto) { ++answered; });
    reader.reset();
    v.poll();
    // The second callback is dropped without being called, so an owner cannot count on an answer
    // after destroying the reader.
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace commandtest
