/*
 * Checks how command results travel to and from JSON, and how connection states map to their
 * texts. Encoding runs in two steps, toJson() and then base::encodeJson(), and a number that is
 * not finite makes the second step yield nothing. Decoding also has two, base::parseJson() for the
 * syntax and fromJson() for keys, types and ranges, so the tests assert the first before judging
 * the second. Player times have their own way round the encoding failure: they can be dropped from
 * the data beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Orvantis/Core/ConnectionState.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {
namespace {

// One result and the exact text it must encode to. Comparing whole texts pins down key order and
// number format as well as the values.
struct ResultEncodeCase {
    const char* name;
    CommandResult result;
    std::optional<std::string> expected;  // none: encoding fails
};

// Wraps data in a result whose other fields are fixed, so rows built with it differ only inside
// "data" and share the ending "messageId":"m","ok":true,"timestamp":2.5.
CommandResult withData(ResultData data) {
    return CommandResult{"get_status", true, std::nullopt, 2.5, "m", data};
}

TEST(CommandResultTests, EncodesOnlyPresentFieldsWithSortedKeysAndFiniteNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // An absent optional leaves its key out, but a present and empty ResultData still writes
    // "data":{}, as the second row shows. Sorting applies at each level: "bundleIdentifier" comes
    // before "duration" and "title" inside the track, though the title is set first.
    const ResultEncodeCase cases[] = {
        {"bare success", CommandResult{"ping", true, std::nullopt, 1.5, std::nullopt, std::nullopt},
         R"({"action":"ping","ok":true,"timestamp":1.5})"},
        {"failure with every key",
         CommandResult{"play", false, "Remote control is disabled", 3.25, "m-1", ResultData{}},
         R"({"action":"play","data":{},"error":"Remote control is disabled","messageId":"m-1","ok":false,"timestamp":3.25})"},
        {"data with only volume", withData(ResultData{.volume = 40}),
         R"({"action":"get_status","data":{"volume":40},"messageId":"m","ok":true,"timestamp":2.5})"},
        {"track keys sorted and absent ones left out",
         withData(
             ResultData{.currentTrack = TrackInfo{.title = "T", .duration = 61.5, .bundleIdentifier = "b"}}),
         R"({"action":"get_status","data":{"currentTrack":{"bundleIdentifier":"b","duration":61.5,"title":"T"}},"messageId":"m","ok":true,"timestamp":2.5})"},
        {"NaN timestamp", CommandResult{"ping", true, std::nullopt, nan, std::nullopt, std::nullopt},
         std::nullopt},
        {"infinite track position", withData(ResultData{.currentTrack = TrackInfo{.position = infinity}}),
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto text = base::encodeJson(testCase.result.toJson());
        // Both sides must agree on success before either is dereferenced. A mismatch ends the test
        // here, so later rows do not run.
        ASSERT_EQ(text.has_value(), testCase.expected.has_value());
        if (text) {
            EXPECT_EQ(*text, *testCase.expected);
        }
    }
}

struct ResultDecodeCase {
    const char* name;
    std::string json;
    bool decodes;
};

TEST(CommandResultTests, DecodesRequiredKeysStrictlyAndNullOptionalsAsAbsent) {
    // Several rows sit on either side of a boundary: port 65535 decodes and 65536 does not, state
    // "on" decodes and "ON" does not. The keep-awake row with version 9 is accepted, so the
    // decoder does not insist on version 1. One bad value deep inside "data" fails the whole
    // result instead of dropping that record.
    const ResultDecodeCase cases[] = {
        {"minimal", R"({"action":"ping","ok":true,"timestamp":1})", true},
        {"null optionals",
         R"({"action":"ping","ok":true,"timestamp":1,"error":null,"messageId":null,"data":null})", true},
        {"empty data", R"({"action":"ping","ok":true,"timestamp":1,"data":{}})", true},
        {"missing ok", R"({"action":"ping","timestamp":1})", false},
        {"missing timestamp", R"({"action":"ping","ok":true})", false},
        {"ok as number", R"({"action":"ping","ok":1,"timestamp":1})", false},
        {"volume as text", R"({"action":"ping","ok":true,"timestamp":1,"data":{"volume":"4"}})", false},
        {"unknown keep-awake state",
         R"({"action":"k","ok":true,"timestamp":1,"data":{"keepAwake":{"version":1,"remoteControlEnabled":true,"enabled":true,"lidClosed":false,"automaticallyEnable":false,"state":"ON","lidState":"off","busy":false}}})",
         false},
        {"keep-awake without failures",
         R"({"action":"k","ok":true,"timestamp":1,"data":{"keepAwake":{"version":9,"remoteControlEnabled":true,"enabled":true,"lidClosed":false,"automaticallyEnable":false,"state":"on","lidState":"off","busy":false}}})",
         true},
        {"pointer session without noncePrefix",
         R"({"action":"p","ok":true,"timestamp":1,"data":{"pointerSession":{"protocolVersion":3,"motionSpace":"appAcceleratedV1","capabilities":["a"],"realtimeTransport":"udp","realtimePort":65535,"realtimeToken":"t","maximumDatagramSize":92,"serverTimeMilliseconds":5}}})",
         true},
        {"pointer port out of range",
         R"({"action":"p","ok":true,"timestamp":1,"data":{"pointerSession":{"protocolVersion":3,"motionSpace":"appAcceleratedV1","capabilities":[],"realtimeTransport":"udp","realtimePort":65536,"realtimeToken":"t","maximumDatagramSize":92,"serverTimeMilliseconds":5}}})",
         false},
        {"voice snapshot with a bad UUID",
         R"({"action":"v","ok":true,"timestamp":1,"data":{"voiceInputField":{"snapshotID":"nope","text":""}}})",
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto json = base::parseJson(testCase.json);
        // Each text is valid JSON, so a refusal in the next check can only come from fromJson().
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ(CommandResult::fromJson(*json).has_value(), testCase.decodes);
    }
}

TEST(CommandResultTests, ResultDataRoundTripsNestedRecords) {
    // The last clock value is 2^64 - 1, the largest unsigned 64-bit number. A double cannot hold
    // it and would round it to 2^64, so the round trip works only if the number stays an integer
    // all the way.
    ResultData data{
        .keepAwake =
            KeepAwakeControlSnapshot{.state = KeepAwakeControlState::recovering, .failure = "timeout"},
        .pointerSession =
            PointerSessionParameters{
                .protocolVersion = 3, .capabilities = {"binaryMotion52"}, .realtimeToken = "t"},
        .pointerBenchmarkClock = PointerBenchmarkClockResponse{"n", 1, 2, 18446744073709551615ULL},
        .voiceInputField =
            VoiceInputFieldSnapshot{*base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), "hi"},
    };
    const base::Json json = data.toJson();
    EXPECT_FALSE(json["pointerSession"].contains("noncePrefix"));
    EXPECT_EQ(json["voiceInputField"]["snapshotID"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    auto decoded = ResultData::fromJson(json);
    ASSERT_TRUE(decoded.has_value());
    // Comparing the JSON of the decoded data with the first JSON covers all four records at once.
    // The two comparisons after it check typed values, which would also catch a field that
    // toJson() leaves out.
    EXPECT_EQ(decoded->toJson(), json);
    EXPECT_EQ(decoded->keepAwake, data.keepAwake);
    EXPECT_EQ(decoded->pointerBenchmarkClock, data.pointerBenchmarkClock);
}

TEST(CommandResultTests, NonFinitePlayerTimesBecomeAbsent) {
    ResultData data{.currentTrack = TrackInfo{.duration = std::nan(""), .position = 12.0}};
    // Works in place and per field: the NaN duration goes and the finite position of 12.0 stays.
    // Left in, one such number would make the encoding of the whole result fail.
    data.dropNonFiniteValues();
    EXPECT_EQ(data.currentTrack->duration, std::nullopt);
    EXPECT_EQ(data.currentTrack->position, 12.0);
    // The same rule for a single time: negative infinity gives no value, not a clamped number.
    EXPECT_EQ(TrackInfo::playerTime(-std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(ConnectionStateTests, BuildsOnlyFromItsRawTexts) {
    EXPECT_EQ(connectionStateFromRawValue("已连接"), ConnectionState::connected);
    EXPECT_EQ(connectionStateFromRawValue("连接中"), ConnectionState::connecting);
    EXPECT_EQ(rawValue(ConnectionState::disconnected), "未连接");
    // The raw texts are the Chinese ones, so the English enumerator name is as unknown as an empty
    // text. Both give nullopt, not a default state.
    EXPECT_EQ(connectionStateFromRawValue("connected"), std::nullopt);
    EXPECT_EQ(connectionStateFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace orvanta
