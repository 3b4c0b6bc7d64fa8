/*
 * Pins down the strict JSON parser, the sorted compact encoder and the reader that decodes objects
 * field by field. Most reader tests go through readField, which parses a small object, runs one
 * read on key "f" and returns what finish() gives: the value, or the first failure with its path.
 * Larger decoders are built from smaller ones, and each level adds its own key or index to the
 * path of an error. A failed reader stays failed, so a decoder can read all its fields and check
 * once at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace {

using base::Json;
using base::JsonError;
using base::JsonReader;
using base::JsonResult;

// A parse failure is reported as a test failure and a null value is returned, so the caller
// carries on instead of dereferencing an error.
Json parsed(std::string_view text) {
    auto value = base::parseJson(text);
    EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().describe());
    return value.value_or(Json{});
}

// Opens and closes the given number of arrays: nested(2) is "[[]]".
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(Json, ParseAcceptsStandardJson) {
    const std::string_view cases[] = {
        R"({"a":1,"b":[true,false,null],"c":{"d":"\u00e9\ud83d\ude00"}})",
        " \n\t{ } ",
        "5",
        R"("caf\u00e9 café")",
        "-0.5e-3",
    };
    for (const auto text : cases) {
        EXPECT_TRUE(base::parseJson(text).has_value()) << text;
    }
    // 512 levels is the deepest nesting accepted; the next test shows that 513 is refused.
    EXPECT_TRUE(base::parseJson(nested(512)).has_value());
}

TEST(Json, ParseRejectsNonStandardText) {
    // Kept in a named string because the table holds only views, and a view of a temporary would
    // dangle once the table was built.
    const std::string deep = nested(513);
    const std::string_view cases[] = {
        "",
        "NaN",
        "[NaN]",
        R"({"a":Infinity})",
        "-Infinity",
        "1e400",  // overflows a double
        "{} x",
        "{}{}",
        "{'a':1}",
        "// note\n{}",
        R"({"a":1,})",
        "[01]",
        "\"\xff\"",          // invalid UTF-8
        "\"\xc0\xaf\"",      // overlong encoding
        "\"\xed\xa0\x80\"",  // encoded surrogate
        R"("\ud800")",       // lone surrogate escape
        "\"a\x01\"",         // raw control character
        "{\"\xfe\":1}",      // invalid UTF-8 in a key
        deep,
    };
    for (const auto text : cases) {
        const auto result = base::parseJson(text);
        EXPECT_FALSE(result.has_value()) << text;
    }
}

TEST(Json, EncodeIsCompactWithKeysSortedAtEveryLevel) {
    const Json value =
        parsed(R"({"timestamp": 1.5, "b": {"z": 1, "a": [{"y": 2, "x": "é"}]}, "action": "ping"})");
    // The input has its keys out of order at each level: timestamp before action, z before a, y
    // before x. The accented letter is written as it is, not as an escape.
    EXPECT_EQ(base::encodeJson(value),
              R"({"action":"ping","b":{"a":[{"x":"é","y":2}],"z":1},"timestamp":1.5})");
}

TEST(Json, EncodeFailsOnNonFiniteNumbersAndInvalidUtf8) {
    // For a non-finite number the path leads to the offending value, as in "list[1]" for the
    // second element. Invalid UTF-8 in a value or a key gives an empty path, as does a bad number
    // at the root, which has no path to report.
    const struct {
        Json value;
        std::string path;
    } cases[] = {
        {Json{{"timestamp", std::nan("")}}, "timestamp"},
        {Json{{"data", {{"track", {{"duration", std::numeric_limits<double>::infinity()}}}}}},
         "data.track.duration"},
        {Json{{"list", Json::array({1.0, -std::numeric_limits<double>::infinity()})}}, "list[1]"},
        {Json(std::numeric_limits<double>::quiet_NaN()), ""},
        {Json{{"title", "\xff"}}, ""},
        {Json{{"\xc3", 1}}, ""},
    };
    for (const auto& c : cases) {
        const auto result = base::encodeJson(c.value);
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error().path, c.path);
    }
}

TEST(Json, PutOptionalWritesNoKeyForAbsentValues) {
    // What counts is whether the optional holds a value, not what the value is: a volume of 0 is
    // written, while the empty error and key leave no trace. Bytes are written as base64, so 'f',
    // 'o' becomes "Zm8=".
    Json object = Json::object();
    base::putOptional(object, "error", std::optional<std::string>{});
    base::putOptional(object, "messageId", std::optional<std::string>{"m1"});
    base::putOptional(object, "volume", std::optional<int>{0});
    base::putOptional(object, "nonce", std::optional<base::Bytes>{base::Bytes{'f', 'o'}});
    base::putOptional(object, "key", std::optional<base::Bytes>{});
    EXPECT_EQ(base::encodeJson(object), R"({"messageId":"m1","nonce":"Zm8=","volume":0})");
}

// Reads one field of `object` under key "f" with `read`, and reports the value or the failure.
template <class Read>
auto readField(std::string_view objectText, Read read) {
    const Json value = parsed(objectText);
    JsonReader reader(value);
    auto field = read(reader);
    // finish() passes the field through only if the read succeeded, so callers can test the result
    // without looking at the reader.
    return reader.finish(field);
}

TEST(JsonReader, RequiredFieldsFailWhenMissingNullOrOfAnotherType) {
    const struct {
        const char* text;
        std::optional<std::string> expected;  // none: fails
        const char* reason;
    } cases[] = {
        {R"({"f":"x"})", "x", ""},
        {R"({"f":""})", "", ""},
        {R"({})", std::nullopt, "missing"},
        {R"({"f":null})", std::nullopt, "null"},
        {R"({"f":1})", std::nullopt, "expected a string"},
        {R"({"f":["x"]})", std::nullopt, "expected a string"},
        {R"({"F":"x"})", std::nullopt, "missing"},
    };
    for (const auto& c : cases) {
        const auto result = readField(c.text, [](JsonReader& r) { return r.string("f"); });
        EXPECT_EQ(result.has_value(), c.expected.has_value()) << c.text;
        // Both sides are checked before dereferencing, because the expectation above does not stop
        // the test when they disagree.
        if (result && c.expected) {
            EXPECT_EQ(*result, *c.expected);
        }
        if (!result) {
            // The description is the path, a colon and the reason, so an absent field reads "f:
            // missing".
            EXPECT_EQ(result.error().describe(), std::string("f: ") + c.reason) << c.text;
        }
    }
    // Nothing is converted between types: the text "true" and the number 1 are not booleans, and
    // "1.5" and true are not numbers.
    EXPECT_FALSE(readField(R"({"f":"true"})", [](JsonReader& r) { return r.boolean("f"); }));
    EXPECT_FALSE(readField(R"({"f":1})", [](JsonReader& r) { return r.boolean("f"); }));
    EXPECT_FALSE(readField(R"({"f":"1.5"})", [](JsonReader& r) { return r.number("f"); }));
    EXPECT_FALSE(readField(R"({"f":true})", [](JsonReader& r) { return r.number("f"); }));
}

TEST(JsonReader, OptionalFieldsAreAbsentWhenMissingOrNullAndFailOnAnotherType) {
    // Two layers are told apart here. The outer result says whether the read succeeded, the inner
    // optional whether a value was there. {} succeeds with nothing inside, while 0 fails outright
    // because it is not a boolean.
    const struct {
        const char* text;
        bool ok;
        std::optional<bool> expected;
    } cases[] = {
        {R"({})", true, std::nullopt},
        {R"({"f":null})", true, std::nullopt},
        {R"({"f":false})", true, false},
        {R"({"f":0})", false, std::nullopt},
        {R"({"f":"false"})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = readField(c.text, [](JsonReader& r) { return r.optionalBoolean("f"); });
        // An assertion rather than an expectation, so a mismatch ends the test before the value is
        // examined.
        ASSERT_EQ(result.has_value(), c.ok) << c.text;
        if (result) {
            EXPECT_EQ(*result, c.expected) << c.text;
        }
    }
    const auto wrongString = readField(R"({"f":5})", [](JsonReader& r) { return r.optionalString("f"); });
    EXPECT_FALSE(wrongString);
    const auto wrongNumber = readField(R"({"f":"5"})", [](JsonReader& r) { return r.optionalNumber("f"); });
    EXPECT_FALSE(wrongNumber);
}

// Reads the given text as an integer of type I, where an empty expectation means the read must
// fail. The text is pasted into the object unquoted, so callers can also pass true or a quoted
// string to test values that are not numbers.
template <class I>
void expectInteger(std::string_view number, std::optional<I> expected) {
    const std::string text = R"({"f":)" + std::string(number) + "}";
    const auto result = readField(text, [](JsonReader& r) { return r.template integer<I>("f"); });
    EXPECT_EQ(result.has_value(), expected.has_value()) << number;
    if (result && expected) {
        EXPECT_EQ(*result, *expected) << number;
    }
    // The optional form converts by the same rules.
    const auto optional = readField(text, [](JsonReader& r) { return r.template optionalInteger<I>("f"); });
    EXPECT_EQ(optional.has_value(), expected.has_value()) << number;
}

TEST(JsonReader, IntegersTakeIntegralValuesWithinRange) {
    using Limits64 = std::numeric_limits<std::int64_t>;
    expectInteger<std::int64_t>("42", 42);
    // The value decides, not the spelling: 42.0 and 4.2e1 are both exactly 42, while 1.5 further
    // down has a fraction and fails.
    expectInteger<std::int64_t>("42.0", 42);
    expectInteger<std::int64_t>("4.2e1", 42);
    expectInteger<std::int64_t>("-7", -7);
    // Negative zero has no integer counterpart and becomes plain 0.
    expectInteger<std::int64_t>("-0.0", 0);
    expectInteger<std::int64_t>("1.5", std::nullopt);
    expectInteger<std::int64_t>("-0.5", std::nullopt);
    expectInteger<std::int64_t>("true", std::nullopt);
    expectInteger<std::int64_t>("\"42\"", std::nullopt);
    expectInteger<std::int64_t>("9223372036854775807", Limits64::max());
    expectInteger<std::int64_t>("9223372036854775808", std::nullopt);
    // The largest int64 is 2^63 - 1, which a double cannot hold and rounds up to 2^63. A range
    // check against that rounded limit with "less than or equal" would let this value through and
    // overflow in the conversion.
    expectInteger<std::int64_t>("9.223372036854775808e18", std::nullopt);  // 2^63 as a float
    expectInteger<std::int64_t>("-9223372036854775808", Limits64::min());
    // The lower limit, -2^63, is a power of two and exact as a double, so unlike its positive twin
    // it is accepted.
    expectInteger<std::int64_t>("-9.223372036854775808e18", Limits64::min());
    expectInteger<std::int64_t>("1e300", std::nullopt);

    // The range is that of the requested type, so 65535 fits in 16 bits and 65536 does not.
    // Negative numbers fail for unsigned types instead of wrapping round.
    expectInteger<std::uint16_t>("65535", 65535);
    expectInteger<std::uint16_t>("65536", std::nullopt);
    expectInteger<std::uint16_t>("-1", std::nullopt);
    expectInteger<std::uint16_t>("-1.0", std::nullopt);
    expectInteger<int>("-2147483648", std::numeric_limits<int>::min());
    expectInteger<int>("2147483648", std::nullopt);
    expectInteger<int>("2147483647.0", std::numeric_limits<int>::max());
    expectInteger<std::uint64_t>("18446744073709551615", std::numeric_limits<std::uint64_t>::max());
    expectInteger<std::uint64_t>("1.8446744073709552e19", std::nullopt);  // 2^64 as a float
    expectInteger<std::uint64_t>("-1", std::nullopt);

    const auto int64 = readField(R"({"f":3.0})", [](JsonReader& r) { return r.int64("f"); });
    EXPECT_EQ(int64, 3);
}

TEST(JsonReader, NumbersTakeAnyFiniteNumber) {
    EXPECT_EQ(readField(R"({"f":3})", [](JsonReader& r) { return r.number("f"); }), 3.0);
    // The input is 2^64 - 1, which needs more than the 53 bits of a double's precision. It is
    // rounded to 2^64, and the expected literal rounds the same way, so the two compare equal.
    EXPECT_EQ(readField(R"({"f":18446744073709551615})", [](JsonReader& r) { return r.number("f"); }),
              18446744073709551615.0);
    EXPECT_EQ(readField(R"({"f":-2.5e-3})", [](JsonReader& r) { return r.number("f"); }), -2.5e-3);
    // A tree built in code may hold what no parsed text can.
    const Json infinite = {{"f", std::numeric_limits<double>::infinity()}};
    JsonReader reader(infinite);
    // The returned number is ignored, because the failure is recorded in the reader itself.
    reader.number("f");
    EXPECT_FALSE(reader.ok());
}

enum class Kind { hello, command };

// Matches exact, case-sensitive text. An empty result is what the reader turns into a failed read,
// so "Command" is refused.
std::optional<Kind> kindFromString(std::string_view text) {
    if (text == "hello") return Kind::hello;
    if (text == "command") return Kind::command;
    return std::nullopt;
}

TEST(JsonReader, EnumerationsFailOnUnknownText) {
    auto read = [](JsonReader& r) { return r.enumeration<Kind>("f", kindFromString); };
    EXPECT_EQ(readField(R"({"f":"command"})", read), Kind::command);
    EXPECT_FALSE(readField(R"({"f":"Command"})", read));
    EXPECT_FALSE(readField(R"({"f":1})", read));
    auto readOptional = [](JsonReader& r) { return r.optionalEnumeration<Kind>("f", kindFromString); };
    EXPECT_EQ(readField(R"({"f":null})", readOptional), std::nullopt);
    // Being optional excuses only a missing or null field. Text that names no known value is still
    // a failure.
    EXPECT_FALSE(readField(R"({"f":"bye"})", readOptional));
}

TEST(JsonReader, Base64FieldsAreStrict) {
    auto read = [](JsonReader& r) { return r.base64Bytes("f"); };
    EXPECT_EQ(readField(R"({"f":"Zm8="})", read), (base::Bytes{'f', 'o'}));
    // The padding is required: "Zm8=" decodes to two bytes, but the same text without its "=" is
    // refused.
    EXPECT_FALSE(readField(R"({"f":"Zm8"})", read));
    EXPECT_FALSE(readField(R"({"f":"Zm8=\n"})", read));
    // A list of byte values is no substitute for base64 text.
    EXPECT_FALSE(readField(R"({"f":[102]})", read));
    auto readOptional = [](JsonReader& r) { return r.optionalBase64Bytes("f"); };
    EXPECT_EQ(readField(R"({})", readOptional), std::nullopt);
    EXPECT_FALSE(readField(R"({"f":"@@@@"})", readOptional));
}

// A small record with a nested list, to show where nested failures are reported.
struct Choice {
    std::string title;
    std::optional<std::int64_t> index;
};

// Both fields are read without checking in between. If the title fails, the second read does no
// harm, and finish() returns the error in place of the half-filled record.
JsonResult<Choice> decodeChoice(const Json& value) {
    JsonReader r(value);
    Choice choice;
    choice.title = r.string("title");
    choice.index = r.optionalInt64("index");
    return r.finish(choice);
}

struct Snapshot {
    std::vector<Choice> choices;
    std::vector<std::string> tags;
};

JsonResult<Snapshot> decodeSnapshot(const Json& value) {
    JsonReader r(value);
    Snapshot snapshot;
    // decodeChoice runs on each element with a reader of its own. When one fails, its error gets
    // the field name and the element's index in front, such as "choices[1].title".
    snapshot.choices = r.array("choices", decodeChoice);
    snapshot.tags = r.stringArray("tags");
    return r.finish(snapshot);
}

TEST(JsonReader, NestedFailuresCarryTheirPath) {
    // Each row wraps a snapshot in "data", so a path can pass through three decoders. A numeric
    // title in the second choice starts as "title", becomes "choices[1].title" in the snapshot and
    // ends as "data.choices[1].title".
    const struct {
        const char* text;
        const char* describe;  // empty: decodes
    } cases[] = {
        {R"({"data":{"choices":[{"title":"a"},{"title":"b","index":2}],"tags":[]}})", ""},
        {R"({"data":{"choices":[{"title":"a"},{"title":1}],"tags":[]}})",
         "data.choices[1].title: expected a string"},
        {R"({"data":{"choices":[{"title":"a","index":0.5}],"tags":[]}})",
         "data.choices[0].index: expected an integer, got a fraction"},
        {R"({"data":{"choices":[{"title":"a"},"b"],"tags":[]}})", "data.choices[1]: expected an object"},
        {R"({"data":{"choices":{},"tags":[]}})", "data.choices: expected an array"},
        {R"({"data":{"choices":[],"tags":["x",1]}})", "data.tags[1]: expected a string"},
        {R"({"data":{"choices":[]}})", "data.tags: missing"},
        {R"({"data":[]})", "data: expected an object"},
        {R"({"data":null})", "data: null"},
    };
    for (const auto& c : cases) {
        const Json value = parsed(c.text);
        JsonReader r(value);
        const auto snapshot = r.object("data", decodeSnapshot);
        const auto result = r.finish(snapshot);
        if (std::string_view(c.describe).empty()) {
            EXPECT_TRUE(result.has_value()) << c.text;
        } else {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().describe(), c.describe);
        }
    }
    // Optional nested values: absent when missing or null, failing when malformed.
    const Json absent = parsed(R"({"data":null})");
    // One reader serves all three optional reads, so ok() at the end shows that none of them
    // recorded a failure.
    JsonReader r(absent);
    EXPECT_EQ(r.optionalObject("data", decodeSnapshot).has_value(), false);
    EXPECT_EQ(r.optionalArray("list", decodeChoice).has_value(), false);
    EXPECT_EQ(r.optionalStringArray("tags").has_value(), false);
    EXPECT_TRUE(r.ok());
}

TEST(JsonReader, FirstFailureSticksAndLaterReadsGiveDefaults) {
    const Json value = parsed(R"({"a":1,"b":"text","c":true})");
    // The second argument names the root, and that name leads every path: field "a" is reported as
    // "hello.a".
    JsonReader r(value, "hello");
    EXPECT_EQ(r.string("a"), "");
    EXPECT_EQ(r.string("b"), "");  // valid, but the reader has failed already
    EXPECT_EQ(r.optionalBoolean("c"), std::nullopt);
    // A second failure does not replace the first, so the error below still tells of "a" and not
    // of "c".
    r.fail("c", "rejected");
    ASSERT_TRUE(r.error().has_value());
    EXPECT_EQ(r.error()->describe(), "hello.a: expected a string");
    EXPECT_FALSE(r.finish(0).has_value());
}

TEST(JsonReader, PresenceAndOwnValidationFailures) {
    const Json value = parsed(R"({"a":null,"b":0})");
    // has() and raw() treat a null field like a missing one, whereas 0 is present and can be
    // inspected.
    JsonReader r(value);
    EXPECT_FALSE(r.has("a"));
    EXPECT_EQ(r.raw("a"), nullptr);
    EXPECT_FALSE(r.has("missing"));
    ASSERT_NE(r.raw("b"), nullptr);
    EXPECT_EQ(*r.raw("b"), 0);
    // A decoder uses fail() for rules of its own that the type checks cannot express. The error
    // then comes out of finish() just like a failed read.
    r.fail("b", "must be positive");
    EXPECT_EQ(r.finish(1).error().describe(), "b: must be positive");

    const Json notObject = parsed("[1]");
    // With an array at the root there is no field to blame, so the path is just the name given to
    // the reader.
    JsonReader list(notObject, "payload");
    EXPECT_FALSE(list.has("a"));
    EXPECT_EQ(list.error()->describe(), "payload: expected an object");
}

}  // namespace
