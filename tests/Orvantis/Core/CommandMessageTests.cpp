/*
 * Tests how a command message is read from JSON and written back. Decoding lets the action choose
 * the type its value must have, while encoding looks only at what the value holds, so the two
 * directions are not symmetric. The helpers build a message text around one action and decode it,
 * and the tables vary the value and the required keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Orvantis/Core/CommandMessage.hpp"

namespace orvanta {
namespace {

// Builds a message with all required keys. The extra text is pasted in before the closing brace,
// so it has to start with a comma or be empty.
std::string commandJson(const std::string& action, const std::string& extra) {
    return R"({"action":")" + action +
           R"(","timestamp":1700000000.5,"signature":"c2ln","protocolVersion":"2.0")" + extra + "}";
}

// Takes only well-formed JSON; a message is refused in fromJson, not by the parser.
base::JsonResult<CommandMessage> decode(const std::string& text) {
    auto json = base::parseJson(text);
    EXPECT_TRUE(json.has_value()) << text;
    return CommandMessage::fromJson(*json);
}

struct DecodeCase {
    const char* name;
    std::string json;
    bool decodes;
    // Compared only when decoding succeeds, so rows that fail leave it empty.
    std::optional<CommandValue> value;
};

TEST(CommandMessageTests, DecodesValueByActionAndRejectsWrongTypes) {
    // Volume and brightness take whole numbers, bluetooth_wake a boolean, and the pointer, media,
    // voice and keep-awake actions text. Actions without a value, and unknown ones, drop whatever
    // they are given: "Volume" with a capital is unknown, so its "42" is ignored, whereas "volume"
    // with "42" fails. A null value counts as absent. No range is checked here, so a brightness of
    // -3 decodes.
    const DecodeCase cases[] = {
        {"ping ignores any value", commandJson("ping", R"(,"value":{"x":[1]})"), true, std::nullopt},
        {"play ignores a string value", commandJson("play", R"(,"value":"loud")"), true, std::nullopt},
        {"volume integer", commandJson("volume", R"(,"value":42)"), true, CommandValue{std::int64_t{42}}},
        {"volume string fails", commandJson("volume", R"(,"value":"42")"), false, std::nullopt},
        {"volume null is absent", commandJson("volume", R"(,"value":null)"), true, std::nullopt},
        {"volume without value", commandJson("volume", ""), true, std::nullopt},
        {"volume fraction fails", commandJson("volume", R"(,"value":4.5)"), false, std::nullopt},
        {"brightness integer", commandJson("brightness", R"(,"value":-3)"), true,
         CommandValue{std::int64_t{-3}}},
        {"bluetooth_wake true", commandJson("bluetooth_wake", R"(,"value":true)"), true, CommandValue{true}},
        {"bluetooth_wake number fails", commandJson("bluetooth_wake", R"(,"value":1)"), false, std::nullopt},
        {"pointer_move text", commandJson("pointer_move", R"(,"value":"abc")"), true, CommandValue{"abc"}},
        {"pointer_move object fails", commandJson("pointer_move", R"(,"value":{})"), false, std::nullopt},
        {"media_control number fails", commandJson("media_control", R"(,"value":3)"), false, std::nullopt},
        {"voice action text", commandJson("voice_input_commit", R"(,"value":"{}")"), true,
         CommandValue{"{}"}},
        {"keep_awake_configure text", commandJson("keep_awake_configure", R"(,"value":"x")"), true,
         CommandValue{"x"}},
        {"action names are case-sensitive", commandJson("Volume", R"(,"value":"42")"), true, std::nullopt},
        {"unknown pointer-like action takes no value", commandJson("pointer_zoom", R"(,"value":5)"), true,
         std::nullopt},
        {"without messageId and deviceId", commandJson("ping", ""), true, std::nullopt},
        {"unknown keys ignored", commandJson("ping", R"(,"extra":[null])"), true, std::nullopt},
        {"missing signature", R"({"action":"ping","timestamp":1,"protocolVersion":"2.0"})", false,
         std::nullopt},
        {"missing timestamp", R"({"action":"ping","signature":"s","protocolVersion":"2.0"})", false,
         std::nullopt},
        {"missing protocolVersion", R"({"action":"ping","timestamp":1,"signature":"s"})", false,
         std::nullopt},
        {"numeric protocolVersion", R"({"action":"ping","timestamp":1,"signature":"s","protocolVersion":2})",
         false, std::nullopt},
        {"null action", R"({"action":null,"timestamp":1,"signature":"s","protocolVersion":"2.0"})", false,
         std::nullopt},
        {"string timestamp", R"({"action":"ping","timestamp":"1","signature":"s","protocolVersion":"2.0"})",
         false, std::nullopt},
        {"numeric messageId", commandJson("ping", R"(,"messageId":7)"), false, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto message = decode(testCase.json);
        // An assertion, yet it ends only this test; the trace above tells which row stopped it.
        ASSERT_EQ(message.has_value(), testCase.decodes);
        if (message) {
            EXPECT_EQ(message->value, testCase.value);
        }
    }
}

TEST(CommandMessageTests, DecodesOptionalFieldsAndTreatsNullAsAbsent) {
    // One message covers the three states of an optional field: two are given as text and deviceId
    // as null.
    auto message = decode(commandJson("ping", R"(,"boundSignature":"b","deviceId":null,"messageId":"m-1")"));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->boundSignature, "b");
    EXPECT_EQ(message->deviceId, std::nullopt);
    EXPECT_EQ(message->messageId, "m-1");
    // A half has an exact binary form, so the fraction can be compared for equality without a
    // tolerance.
    EXPECT_EQ(message->timestamp, 1700000000.5);
    EXPECT_EQ(message->protocolVersion, "2.0");
}

struct EncodeCase {
    const char* name;
    std::optional<CommandValue> value;
    std::string expected;
};

TEST(CommandMessageTests, EncodesValueByWhatItHoldsNotByAction) {
    // The action is volume in each row, although decoding would refuse false and "up" for it. The
    // keys come out in alphabetical order, and an absent value leaves its key out.
    const EncodeCase cases[] = {
        {"false for volume", CommandValue{false},
         R"({"action":"volume","protocolVersion":"2.0","signature":"s","timestamp":1.5,"value":false})"},
        {"integer", CommandValue{std::int64_t{7}},
         R"({"action":"volume","protocolVersion":"2.0","signature":"s","timestamp":1.5,"value":7})"},
        {"text", CommandValue{"up"},
         R"({"action":"volume","protocolVersion":"2.0","signature":"s","timestamp":1.5,"value":"up"})"},
        {"absent", std::nullopt,
         R"({"action":"volume","protocolVersion":"2.0","signature":"s","timestamp":1.5})"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Filled by position: action, value, timestamp, signature, bound signature, device,
        // protocol version and message identifier. Swapping two texts here would still compile.
        CommandMessage message{"volume",     testCase.value, 1.5,   "s",
                               std::nullopt, std::nullopt,   "2.0", std::nullopt};
        EXPECT_EQ(base::encodeJson(message.toJson()), testCase.expected);
    }
}

TEST(CommandMessageTests, RoundTripsEveryField) {
    // All optional fields are filled and the texts differ from each other, so a lost or exchanged
    // field breaks the equality. The value is text because that is what media_control accepts on
    // the way back.
    CommandMessage message{
        "media_control", CommandValue{"{}"}, 1700000000.125, "sig", "bound", "dev", "2.0", "m"};
    auto decoded = CommandMessage::fromJson(message.toJson());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, message);
}

TEST(CommandMessageTests, NonFiniteTimestampCannotBeEncoded) {
    // JSON has no form for NaN. Building the JSON value goes through, and the failure shows up as
    // an empty result from encodeJson, which callers must check.
    CommandMessage message{"ping",       std::nullopt, std::nan(""), "s",
                           std::nullopt, std::nullopt, "2.0",        std::nullopt};
    EXPECT_FALSE(base::encodeJson(message.toJson()).has_value());
}

}  // namespace
}  // namespace orvanta
