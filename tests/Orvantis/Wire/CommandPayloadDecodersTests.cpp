/*
 * Feeds literal JSON texts to the media request decoders and checks which are accepted, what a
 * decoded request writes back and when a focus request counts as valid. The cases build on one
 * shared context object, used whole as a status request and nested under "context" for control,
 * seek, key and focus requests. Decoding and validity are separate stages: a text can decode into
 * a request whose isValid() is still false, so the last test asserts the decode first and compares
 * validity afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "Orvantis/Wire/CommandPayloadDecoders.hpp"

namespace orvanta {
namespace {

const std::string payloadContext =
    R"({"selection":{"allowYoukuForeground":true},"selectionID":"0f8fad5b-d9cb-469f-a165-70867728950e"})";

// A status request padded with an ignored key to exactly `bytes` UTF-8 bytes, using a
// three-byte character so that characters and bytes differ.
std::string statusRequestOfBytes(std::size_t bytes) {
    // Dropping the closing brace reopens the 96-byte context so that one more key fits. Head and
    // tail then take 103 + 2 = 105 bytes, the least `bytes` may be: below that the unsigned
    // subtraction for the filler would wrap round.
    const std::string head = payloadContext.substr(0, payloadContext.size() - 1) + R"(,"pad":")";
    const std::string tail = "\"}";
    std::string padding;
    while (head.size() + padding.size() + tail.size() + 3 <= bytes) padding += "\xE4\xB8\xAD";  // 中
    // Fills the 0 to 2 bytes that a three-byte character cannot. For 8192, 8087 bytes remain after
    // head and tail: 2695 characters take 8085 and two 'x' the rest. For 8193, 2696 characters fit
    // exactly and no 'x' is added.
    padding.append(bytes - head.size() - padding.size() - tail.size(), 'x');
    return head + padding + tail;
}

TEST(CommandPayloadDecodersTests, SizeLimitCountsUtf8BytesAndStopsBeforeParsing) {
    const std::string atLimit = statusRequestOfBytes(8192);
    ASSERT_EQ(atLimit.size(), 8192u);
    EXPECT_TRUE(decodeMediaStatusRequest(atLimit).has_value());

    // One byte more is refused although the text is well-formed JSON of the same shape, so only
    // its size can be the cause. It has just 2801 characters, so a limit that counted characters
    // would let it through.
    const std::string overLimit = statusRequestOfBytes(8193);
    ASSERT_EQ(overLimit.size(), 8193u);
    EXPECT_FALSE(decodeMediaStatusRequest(overLimit).has_value());
}

struct DecoderCase {
    const char* name;
    std::string text;
    // The expected outcome of the row. The decoder tests compare it with has_value(), the window
    // focus test with isValid().
    bool decodes;
};

TEST(CommandPayloadDecodersTests, MediaRequestsDecodeStrictly) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // A null optional key reads like an absent one, while a wrong type, a UUID without hyphens or
    // an empty selection fails the whole request.
    const DecoderCase statusCases[] = {
        {"context alone", payloadContext, true},
        {"empty selection", R"({"selection":{},"selectionID":")" + uuid + "\"}", false},
        {"selectionID not a UUID", R"({"selection":{"allowYoukuForeground":true},"selectionID":"x"})", false},
        {"selectionID without hyphens",
         R"({"selection":{"allowYoukuForeground":true},"selectionID":"0f8fad5bd9cb469fa16570867728950e"})",
         false},
        {"malformed JSON", "{", false},
        {"not an object", "[]", false},
        {"null supportsBrowserTabs",
         R"({"selection":{"allowYoukuForeground":true},"selectionID":")" + uuid +
             R"(","supportsBrowserTabs":null})",
         true},
    };
    for (const auto& testCase : statusCases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(decodeMediaStatusRequest(testCase.text).has_value(), testCase.decodes);
    }

    // The first word of a row's name picks its decoder in the loop below, so a new row must begin
    // with control, seek, key or focus. The "extra" key in the first row shows that unknown keys
    // do not fail a request.
    const DecoderCase otherCases[] = {
        {"control", R"({"context":)" + payloadContext + R"(,"sourceID":"s","action":"play","extra":1})",
         true},
        {"control action in other case",
         R"({"context":)" + payloadContext + R"(,"sourceID":"s","action":"Play"})", false},
        {"control with bad validation route",
         R"({"context":)" + payloadContext +
             R"(,"sourceID":"s","action":"next","validation":{"compatibilityKey":"k","route":"sideways"}})",
         false},
        {"seek integer offset", R"({"context":)" + payloadContext + R"(,"sourceID":"s","offsetSeconds":10})",
         true},
        {"seek offset as text",
         R"({"context":)" + payloadContext + R"(,"sourceID":"s","offsetSeconds":"10"})", false},
        {"key in other case", R"({"context":)" + payloadContext + R"(,"sourceID":"s","key":"fastforward"})",
         false},
        {"focus with windowID",
         R"({"context":)" + payloadContext + R"(,"sourceID":"s","windowID":")" + uuid + "\"}", true},
        {"focus with bad windowID", R"({"context":)" + payloadContext + R"(,"sourceID":"s","windowID":"w"})",
         false},
    };
    for (const auto& testCase : otherCases) {
        SCOPED_TRACE(testCase.name);
        bool decodes = false;
        const std::string_view name = testCase.name;
        // Exactly one prefix should match. With no match `decodes` stays false, and a row that
        // expects false would pass without any decoder having run.
        if (name.starts_with("control")) decodes = decodeMediaControlRequest(testCase.text).has_value();
        if (name.starts_with("seek")) decodes = decodeMediaSeekRequest(testCase.text).has_value();
        if (name.starts_with("key")) decodes = decodeMediaKeyRequest(testCase.text).has_value();
        if (name.starts_with("focus")) decodes = decodeMediaWindowFocusRequest(testCase.text).has_value();
        EXPECT_EQ(decodes, testCase.decodes);
    }
}

TEST(CommandPayloadDecodersTests, UuidsReadInEitherCaseAndWriteUpperCase) {
    auto request = decodeMediaStatusRequest(payloadContext);
    ASSERT_TRUE(request.has_value());
    // The input spells the UUID in lower case, so the upper case here comes from writing it, not
    // from echoing the text.
    EXPECT_EQ(request->toJson()["selectionID"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_FALSE(request->toJson().contains("supportsBrowserTabs"));
    EXPECT_EQ(request->selection.allowYoukuForeground, true);
}

TEST(MediaWindowFocusRequestTests, ValidOnlyWithASourceNoTabAndChoicesForAWindow) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The tab is named inside the selection, apart from the request's own sourceID "s". That alone
    // makes the last row invalid, since the "plain" row differs from it only there.
    const std::string tabContext =
        R"({"selection":{"allowYoukuForeground":true,"sourceID":"tab"},"selectionID":")" + uuid + "\"}";
    const DecoderCase cases[] = {
        {"plain", R"({"context":)" + payloadContext + R"(,"sourceID":"s"})", true},
        {"window with choices",
         R"({"context":)" + payloadContext + R"(,"sourceID":"s","acceptsWindowChoices":true,"windowID":")" +
             uuid + "\"}",
         true},
        {"window without choices",
         R"({"context":)" + payloadContext + R"(,"sourceID":"s","windowID":")" + uuid + "\"}", false},
        {"empty source", R"({"context":)" + payloadContext + R"(,"sourceID":""})", false},
        {"selection names a tab", R"({"context":)" + tabContext + R"(,"sourceID":"s"})", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto request = decodeMediaWindowFocusRequest(testCase.text);
        // Every row has to decode, including those expected to be invalid. "window without
        // choices" has the same form as the "focus with windowID" row above, which decodes, and it
        // is isValid() that turns it down.
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->isValid(), testCase.decodes);
    }
}

}  // namespace
}  // namespace orvanta
