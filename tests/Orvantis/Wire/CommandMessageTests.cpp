/*
 * Checks that a command message survives the trip to and from JSON, and that its ways in agree.
 * `fromJson` is the strict decoder for a parsed document; `fromText` takes raw text and must give
 * the same message or the same error, whether or not the quick `fromCompactText` can read it. What
 * a `value` may hold depends on the action when decoding, but not when encoding. Small helpers
 * build command texts and parse them for the table-driven tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Orvantis/Wire/CommandMessage.hpp"

namespace orvanta {
namespace {

// `extra` is pasted in before the closing brace, so it must be empty or start with a comma.
// Nothing is escaped: an action holding a quotation mark would break the text.
std::string commandJson(const std::string& action, const std::string& extra) {
    return R"({"action":")" + action +
           R"(","timestamp":1700000000.5,"signature":"c2ln","protocolVersion":"2.0")" + extra + "}";
}

base::JsonResult<CommandMessage> decode(const std::string& text) {
    auto json = base::parseJson(text);
    // The texts passed in are well-formed JSON, so a refusal seen by a test comes from `fromJson`
    // and not from the parser.
    EXPECT_TRUE(json.has_value()) << text;
    return CommandMessage::fromJson(*json);
}

struct DecodeCase {
    const char* name;
    std::string json;
    bool decodes;
    // Compared only when the message decodes. Empty then means that the message carries no value,
    // whether none was sent, it was null or the action ignores it.
    std::optional<CommandValue> value;
};

TEST(CommandMessageTests, DecodesValueByActionAndRejectsWrongTypes) {
    // The action picks the rule for `value`: an integer for volume and brightness, a Boolean for
    // bluetooth_wake, text for the pointer_move, media, voice and keep-awake actions, and nothing
    // for ping and play. A wrong type fails only where a value is expected. So "Volume", an
    // unknown action because of its capital, decodes with "42" and drops it, while "volume" with
    // the same value fails.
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
        ASSERT_EQ(message.has_value(), testCase.decodes);
        if (message) {
            EXPECT_EQ(message->value, testCase.value);
        }
    }
}

TEST(CommandMessageTests, DecodesOptionalFieldsAndTreatsNullAsAbsent) {
    auto message = decode(commandJson("ping", R"(,"boundSignature":"b","deviceId":null,"messageId":"m-1")"));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->boundSignature, "b");
    EXPECT_EQ(message->deviceId, std::nullopt);
    EXPECT_EQ(message->messageId, "m-1");
    EXPECT_EQ(message->timestamp, 1700000000.5);
    EXPECT_EQ(message->protocolVersion, "2.0");
}

struct EncodeCase {
    const char* name;
    std::optional<CommandValue> value;
    std::string expected;
};

TEST(CommandMessageTests, EncodesValueByWhatItHoldsNotByAction) {
    // Values are written as they are, even where the decoder would refuse them: text for volume is
    // encoded, though decoding it fails. Absent optional fields are left out rather than written
    // as null, and the keys come out in alphabetical order, which the expected strings depend on.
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
        CommandMessage message{"volume",     testCase.value, 1.5,   "s",
                               std::nullopt, std::nullopt,   "2.0", std::nullopt};
        EXPECT_EQ(base::encodeJson(message.toJson()), testCase.expected);
    }
}

TEST(CommandMessageTests, RoundTripsEveryField) {
    // Every optional field is filled, so one lost on the way makes the comparison fail. The action
    // has to be one that takes text, as the decoder would otherwise drop or refuse the value.
    CommandMessage message{
        "media_control", CommandValue{"{}"}, 1700000000.125, "sig", "bound", "dev", "2.0", "m"};
    auto decoded = CommandMessage::fromJson(message.toJson());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, message);
}

TEST(CommandMessageTests, NonFiniteTimestampCannotBeEncoded) {
    CommandMessage message{"ping",       std::nullopt, std::nan(""), "s",
                           std::nullopt, std::nullopt, "2.0",        std::nullopt};
    // JSON has no spelling for NaN. `toJson` still builds the document; it is the encoding step
    // that reports the failure.
    EXPECT_FALSE(base::encodeJson(message.toJson()).has_value());
}

// Phones write commands compactly; that form is read without building a document. Whatever the
// text, reading it must give exactly what the parser and the strict decoder give, and the texts
// phones actually send must take the short way.
TEST(CommandMessageTests, ReadingTheTextMatchesTheStrictDecoderWhateverTheSpelling) {
    // Starts with a comma and closes the object, so most cases below spell only what comes before
    // the signature.
    const std::string tail = R"(,"signature":"c2ln","protocolVersion":"2.0"})";
    const std::string ping =
        R"({"action":"ping","timestamp":1765900000.123,"deviceId":"d","protocolVersion":"2.0",)"
        R"("messageId":"m-1","signature":"c2ln+/=="})";
    struct Case {
        const char* name;
        std::string text;
        // Whether `fromCompactText` reads the text on its own. False does not mean that the text
        // is invalid: an escaped quotation mark in a value is valid JSON but is left to the full
        // parser.
        bool compact;
    };
    // As an integer value the compact reader takes -30 but not 30.0, nor 9223372036854775808, one
    // past the largest signed 64-bit number. It reads a timestamp of 18446744073709551615, the
    // unsigned 64-bit maximum, but not one ten times as large. Ignored values are still checked:
    // 4.2e1 is read, while 421e400 is not, since it overflows a double. Repeated keys, unknown
    // keys and white space outside strings also leave the short way.
    const Case cases[] = {
        {"as a phone writes it", ping, true},
        {"with every optional key",
         R"({"action":"play","timestamp":1,"boundSignature":"b","deviceId":"d",)"
         R"("messageId":"m","value":null)" +
             tail,
         true},
        {"null optionals", R"({"action":"play","timestamp":1,"deviceId":null,"messageId":null)" + tail, true},
        {"integer value", R"({"action":"volume","timestamp":1,"value":-30)" + tail, true},
        {"integer value written as a float", R"({"action":"volume","timestamp":1,"value":30.0)" + tail,
         false},
        {"integer value out of range",
         R"({"action":"volume","timestamp":1,"value":9223372036854775808)" + tail, false},
        {"integer value as text", R"({"action":"volume","timestamp":1,"value":"30")" + tail, false},
        {"Boolean value", R"({"action":"bluetooth_wake","timestamp":1,"value":false)" + tail, true},
        {"text value", R"({"action":"media_control","timestamp":1,"value":"play pause")" + tail, true},
        {"text value with an escape", R"({"action":"media_control","timestamp":1,"value":"a\"b")" + tail,
         false},
        {"text value beyond ASCII", R"({"action":"media_control","timestamp":1,"value":"é")" + tail, false},
        {"value of an action that takes none", R"({"action":"play","timestamp":1,"value":[1])" + tail, false},
        {"ignored simple value", R"({"action":"play","timestamp":1,"value":"x")" + tail, true},
        {"ignored number", R"({"action":"play","timestamp":1,"value":4.2e1)" + tail, true},
        {"ignored number that overflows", R"({"action":"play","timestamp":1,"value":421e400)" + tail, false},
        {"ignored integer that overflows a double",
         R"({"action":"play","timestamp":1,"value":)" + std::string(400, '9') + tail, false},
        {"ignored number of an unknown action", R"({"action":"x-y","timestamp":1,"value":1e999)" + tail,
         false},
        {"negative zero integer", R"({"action":"play","timestamp":-0)" + tail, true},
        {"negative zero float", R"({"action":"play","timestamp":-0.0)" + tail, true},
        {"exponent", R"({"action":"play","timestamp":1.5E+3)" + tail, true},
        {"beyond signed 64 bits", R"({"action":"play","timestamp":18446744073709551615)" + tail, true},
        {"beyond 64 bits", R"({"action":"play","timestamp":184467440737095516160)" + tail, false},
        {"overflowing number", R"({"action":"play","timestamp":1e400)" + tail, false},
        {"leading zero", R"({"action":"play","timestamp":01)" + tail, false},
        {"timestamp as text", R"({"action":"play","timestamp":"1")" + tail, false},
        {"missing timestamp", R"({"action":"play")" + tail, false},
        {"null action", R"({"action":null,"timestamp":1)" + tail, false},
        {"version as a number", R"({"action":"play","timestamp":1,"signature":"s","protocolVersion":2})",
         false},
        {"device as a number", R"({"action":"play","timestamp":1,"deviceId":7)" + tail, false},
        {"repeated key", R"({"action":"play","action":"pause","timestamp":1)" + tail, false},
        {"unknown key", R"({"action":"play","timestamp":1,"extra":1)" + tail, false},
        {"white space", R"({ "action":"play","timestamp":1)" + tail, false},
        {"trailing text", R"({"action":"play","timestamp":1)" + tail + " ", false},
        {"two documents", R"({"action":"play","timestamp":1)" + tail + "{}", false},
        {"unfinished", R"({"action":"play","timestamp":1,"signature":"c2ln","protocolVersion":"2.0")", false},
        {"empty object", "{}", false},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::JsonResult<CommandMessage> expected = std::unexpected(base::JsonError{});
        if (auto json = base::parseJson(c.text)) {
            expected = CommandMessage::fromJson(*json);
        } else {
            // The parser's error is kept as it is, because `fromText` has to describe the failure
            // identically.
            expected = std::unexpected(json.error());
        }
        const auto read = CommandMessage::fromText(c.text);
        // Has to come before the dereferences: once both sides agree on success, `*expected` is
        // valid whenever `*read` is.
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (read) {
            EXPECT_EQ(*read, *expected);
            // Equality treats -0.0 and 0.0 as the same number, so the sign bit is compared
            // separately; the cases with -0 and -0.0 depend on it.
            EXPECT_EQ(std::signbit(read->timestamp), std::signbit(expected->timestamp));
        } else {
            EXPECT_EQ(read.error().describe(), expected.error().describe());
        }
        // The results alone cannot show which way was taken: a compact reader that gave up on
        // every text would still pass the checks above.
        EXPECT_EQ(CommandMessage::fromCompactText(c.text).has_value(), c.compact);
    }
}

}  // namespace
}  // namespace orvanta
