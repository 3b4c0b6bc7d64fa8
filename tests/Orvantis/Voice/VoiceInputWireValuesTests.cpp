/*
 * Pins down how voice input values cross the wire: action names, issue codes, JSON payloads and
 * the limits on text. Decoding a payload gives either its values or an issue, and an issue has a
 * text code that maps back to it. Text arrives as UTF-8 but is measured in UTF-16 units, so the
 * cases mix characters of one to four bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "Orvantis/Voice/VoiceInputIssue.hpp"
#include "Orvantis/Voice/VoiceInputPayload.hpp"
#include "Orvantis/Voice/VoiceText.hpp"
#include "Orvantis/Wire/VoiceInputActions.hpp"

namespace orvanta {
namespace {

// Kept in lower case because it is compared with what `lowerText()` returns.
const std::string wireSession = "6f1c2a2e-8b7d-4c1e-9a3b-0d5e6f7a8b9c";

std::string repeatedText(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t index = 0; index < times; ++index) text += piece;
    return text;
}

TEST(VoiceInputWireValues, ActionIndexMatchesExactly) {
    EXPECT_EQ(voiceInputActionIndex("voice_input_start"), 0);
    EXPECT_EQ(voiceInputActionIndex("voice_input_replace_field"), 5);
    for (const char* other : {"VOICE_INPUT_START", "voice_input_", "", "ping"}) {
        // 6, one past the 5 checked above, stands for no match; a different case and a bare prefix
        // both end there.
        EXPECT_EQ(voiceInputActionIndex(other), 6) << other;
    }
}

TEST(VoiceInputWireValues, IssueCodesRoundTrip) {
    EXPECT_EQ(voiceInputIssueCode(VoiceInputIssue::insertionUnconfirmed),
              "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(voiceInputIssueCode(VoiceInputIssue::permissionRequired),
              "PERMISSION_REQUIRED: Accessibility access required");
    // The loop relies on the issues having consecutive values from 0 with `insertionUnconfirmed`
    // last; an issue placed after it would go unchecked. Two issues sharing a code would fail, as
    // the code can map back to only one of them.
    for (int index = 0; index <= static_cast<int>(VoiceInputIssue::insertionUnconfirmed); ++index) {
        const auto issue = static_cast<VoiceInputIssue>(index);
        EXPECT_EQ(voiceInputIssueFromCode(voiceInputIssueCode(issue)), issue);
    }
    EXPECT_EQ(voiceInputIssueFromCode("VOICE_INPUT_NOPE"), std::nullopt);
}

TEST(VoiceInputWireValues, APayloadWithOnlyASessionTakesTheDefaults) {
    const auto payload = VoiceInputPayload::decode(R"({"sessionID":")" + wireSession + R"(","extra":[1]})");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->sessionID.lowerText(), wireSession);
    EXPECT_EQ(payload->revision, 0);
    EXPECT_EQ(payload->text, "");
    EXPECT_FALSE(payload->liveOutput);
    EXPECT_FALSE(payload->commitID);
    EXPECT_FALSE(payload->snapshotID);
    const auto nulls = VoiceInputPayload::decode(R"({"sessionID":")" + wireSession +
                                                 R"(","revision":null,"text":null,"liveOutput":null})");
    EXPECT_TRUE(nulls);
}

TEST(VoiceInputWireValues, DecodesOnlyValidPayloads) {
    struct Case {
        const char* name;
        std::string members;  // after the session
        bool accepted;
    };
    // Each case adds one member to a valid session, so a refusal comes from that member alone. The
    // highest revision, 2147483647, is the largest signed 32-bit integer. Control characters are
    // written as JSON escapes, so they are judged after unescaping; of those listed, tab and line
    // feed pass.
    const Case cases[] = {
        {"highest revision", R"("revision":2147483647)", true},
        {"revision too high", R"("revision":2147483648)", false},
        {"negative revision", R"("revision":-1)", false},
        {"revision as text", R"("revision":"1")", false},
        {"commit id", R"("commitID":"6F1C2A2E-8B7D-4C1E-9A3B-0D5E6F7A8B9C")", true},
        {"commit id of 35 characters", R"("commitID":"6f1c2a2e-8b7d-4c1e-9a3b-0d5e6f7a8b9")", false},
        {"commit id of 36 non-UUID characters", R"("commitID":"6f1c2a2e-8b7d-4c1e-9a3b-0d5e6f7a8b9g")",
         false},
        {"snapshot id not a UUID", R"("snapshotID":"nope")", false},
        {"live output as number", R"("liveOutput":1)", false},
        {"tab and line feed", R"("text":"a\tb\nc")", true},
        {"carriage return", R"("text":"a\rb")", false},
        {"NUL", R"("text":"a\u0000b")", false},
        {"DEL", R"("text":"a\u007fb")", false},
        {"next line", R"("text":"a\u0085b")", false},
    };
    for (const auto& testCase : cases) {
        const auto decoded =
            VoiceInputPayload::decode(R"({"sessionID":")" + wireSession + R"(",)" + testCase.members + "}");
        EXPECT_EQ(decoded.has_value(), testCase.accepted) << testCase.name;
        if (!decoded) {
            EXPECT_EQ(decoded.error(), VoiceInputIssue::invalidPayload) << testCase.name;
        }
    }
    for (const char* bad : {R"({"sessionID":"6f1c2a2e8b7d4c1e9a3b0d5e6f7a8b9c"})",
                            R"({"sessionID":"{6f1c2a2e-8b7d-4c1e-9a3b-0d5e6f7a8b9c}"})", R"({"text":"x"})",
                            R"({"sessionID":null})", "[]", "not json"}) {
        EXPECT_FALSE(VoiceInputPayload::decode(bad)) << bad;
    }
    EXPECT_TRUE(VoiceInputPayload::decode(R"({"sessionID":"6F1C2A2E-8B7D-4C1E-9A3B-0D5E6F7A8B9C"})"));
}

TEST(VoiceInputWireValues, TextLimitsCountBytesAndUtf16Units) {
    // The limit tested here is 8192 UTF-16 units: 8192 euro signs take 24576 bytes and still pass,
    // while 4096 emoji fill it exactly with two units each.
    EXPECT_TRUE(isAcceptableVoiceText(std::string(8192, 'a')));
    EXPECT_FALSE(isAcceptableVoiceText(std::string(8193, 'a')));
    // Three UTF-8 bytes, one UTF-16 unit each.
    EXPECT_TRUE(isAcceptableVoiceText(repeatedText("\u20AC", 8192)));
    // Four UTF-8 bytes, two UTF-16 units each: 16384 units.
    EXPECT_FALSE(isAcceptableVoiceText(repeatedText("\U0001F600", 8192)));
    EXPECT_TRUE(isAcceptableVoiceText(repeatedText("\U0001F600", 4096)));
    // U+009F is the last C1 control character and U+00A0, the no-break space, is the next code
    // point, so this pair marks the upper edge of that refused range.
    EXPECT_TRUE(containsDisallowedVoiceCharacter("\xC2\x9F"));   // U+009F
    EXPECT_FALSE(containsDisallowedVoiceCharacter("\xC2\xA0"));  // U+00A0
    EXPECT_TRUE(containsDisallowedVoiceCharacter("\xFF"));       // not UTF-8
}

TEST(VoiceInputWireValues, Utf16EqualityDoesNotNormalise) {
    // The two spellings of é differ in length, one unit against two, so if they counted as equal,
    // offsets computed for one would be wrong in the other.
    EXPECT_FALSE(utf16TextEquals("\u00E9", "e\u0301"));
    EXPECT_TRUE(utf16TextEquals("e\u0301", "e\u0301"));
    EXPECT_EQ(utf16Length("a\U0001F600\u00E9"), 4u);
    EXPECT_EQ(toUtf8(toUtf16("a\U0001F600e\u0301")), "a\U0001F600e\u0301");
}

}  // namespace
}  // namespace orvanta
