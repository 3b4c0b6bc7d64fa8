/*
 * Checks the edit plans that a captured field state computes for live previews, rollback and
 * whole-field replacement. A plan names a range in UTF-16 units, the text to put there, the
 * resulting caret and the full text expected afterwards. Computing one changes nothing, so
 * `showing` applies it to a copied state before the next plan is requested.
 */
#include <gtest/gtest.h>

#include "Orvantis/Voice/VoiceInputTextState.hpp"

namespace orvanta {
namespace {

using Plan = VoiceInputTextState::Plan;
using platform::TextRange;

// A field of ten characters with the caret (or a selection) at 10, as capture records it.
VoiceInputTextState fieldWithCaret(TextRange selection = {10, 0}) {
    return VoiceInputTextState::captured(u"0123456789xyz", selection);
}

// The state once `preview` shows at the original selection.
VoiceInputTextState showing(VoiceInputTextState state, const std::u16string& preview) {
    // The preview must differ from what is already shown, because an unchanged one yields no plan
    // to read from.
    const auto plan = state.livePlan(preview);
    state.text = plan->expectedText;
    state.selection = {plan->caret, 0};
    state.previewText = plan->previewText;
    return state;
}

TEST(VoiceInputTextState, AGrowingPreviewTypesOnlyWhatChanged) {
    const auto first = fieldWithCaret().livePlan(u"hello");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->range, (TextRange{10, 0}));
    EXPECT_EQ(first->expectedText, u"0123456789helloxyz");
    EXPECT_EQ(first->caret, 15);

    const auto state = showing(fieldWithCaret(), u"hello");
    const auto help = state.livePlan(u"help");
    // Both previews begin with "hel", so the edit starts at 10 + 3 = 13 and replaces the two units
    // of "lo"; the caret lands at 13 + 1 = 14.
    EXPECT_EQ(help->range, (TextRange{13, 2}));
    EXPECT_EQ(help->replacement, u"p");
    EXPECT_EQ(help->caret, 14);
    EXPECT_EQ(help->expectedText, u"0123456789helpxyz");

    const auto shorter = state.livePlan(u"hel");
    EXPECT_EQ(shorter->range, (TextRange{13, 2}));
    EXPECT_EQ(shorter->replacement, u"");
    EXPECT_FALSE(state.livePlan(u"hello"));
}

TEST(VoiceInputTextState, PreviewsCompareWholeCharacters) {
    // An emoji is two UTF-16 units; a letter with a combining mark is two as well.
    const auto state = showing(fieldWithCaret(), u"a\U0001F600e\u0301");
    const auto plan = state.livePlan(u"a\U0001F600e");
    // The cluster "e + mark" differs from "e" as a whole: it is replaced, not half-kept.
    EXPECT_EQ(plan->range, (TextRange{13, 2}));
    EXPECT_EQ(plan->replacement, u"e");
    EXPECT_EQ(plan->caret, 14);
    const auto swapped = state.livePlan(u"a\U0001F601");
    // The two emoji share their first UTF-16 unit, yet the range starts at 11, before the pair,
    // because keeping half of it would split a character. The four units are the old emoji and the
    // accented letter.
    EXPECT_EQ(swapped->range, (TextRange{11, 4}));
    EXPECT_EQ(swapped->replacement, u"\U0001F601");
}

TEST(VoiceInputTextState, RollbackRestoresWhatThePreviewReplaced) {
    // The selection {10, 3} covers "xyz", which the preview overwrites, so rollback has to put
    // back captured text that the field no longer holds.
    const auto state = showing(fieldWithCaret({10, 3}), u"hello");
    EXPECT_EQ(state.text, u"0123456789hello");
    const auto plan = state.rollbackPlan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->range, (TextRange{10, 5}));
    EXPECT_EQ(plan->replacement, u"xyz");
    EXPECT_EQ(plan->caret, 13);
    EXPECT_EQ(plan->expectedText, u"0123456789xyz");
    EXPECT_FALSE(plan->previewText);
    EXPECT_FALSE(fieldWithCaret().rollbackPlan());
}

TEST(VoiceInputTextState, FieldReplacementTouchesOnlyTheDifferingMiddle) {
    struct Case {
        std::u16string from;
        std::u16string to;
        TextRange range;
        std::u16string replacement;
    };
    // The shared start is matched before the shared end, and the two may not overlap: from "aaa"
    // to "aa" the first two letters are kept and {2, 1} removes the last. Composed and decomposed
    // é count as different, so that case replaces two units with one.
    const Case cases[] = {
        {u"abcdef", u"abcXdef", {3, 0}, u"X"},
        {u"abcdef", u"", {0, 6}, u""},
        {u"", u"new", {0, 0}, u"new"},
        {u"aaa", u"aa", {2, 1}, u""},
        {u"x\U0001F600y", u"x\U0001F601y", {1, 2}, u"\U0001F601"},
        {u"cafe\u0301!", u"caf\u00E9!", {3, 2}, u"\u00E9"},
    };
    for (const auto& testCase : cases) {
        const auto plan = VoiceInputTextState::captured(testCase.from, {0, 0}).fieldPlan(testCase.to);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->range, testCase.range);
        EXPECT_EQ(plan->replacement, testCase.replacement);
        EXPECT_EQ(plan->expectedText, testCase.to);
        EXPECT_EQ(plan->caret,
                  testCase.range.location + static_cast<std::int64_t>(testCase.replacement.size()));
    }
    EXPECT_FALSE(VoiceInputTextState::captured(u"same", {0, 0}).fieldPlan(u"same"));
}

}  // namespace
}  // namespace orvanta
