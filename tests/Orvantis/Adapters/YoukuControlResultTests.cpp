/*
 * Tables check how a press outcome becomes a YoukuControlResult, and that two results are equal
 * only when both case and payload match. The first test feeds fromPress an accessibility error, a
 * send time and a fallback code; the second pins down the equality that the first relies on.
 */
#include <gtest/gtest.h>

#include "Orvantis/Adapters/YoukuControlResult.hpp"

namespace orvanta {
namespace {

using platform::AccessibilityError;

// otherRejection is a view that owns nothing, so the rows fill it from string literals, which
// outlive the table.
struct PressOutcomeCase {
    AccessibilityError error;
    std::string_view otherRejection;
    YoukuControlResult expected;
};

TEST(YoukuControlResult, PressOutcomesMapToTheSharedCases) {
    // A quarter second is exact in a double, so the comparison with the expected payload needs no
    // tolerance.
    constexpr double sentAt = 1'800'000'000.25;
    const PressOutcomeCase cases[] = {
        {AccessibilityError::success, "MEDIA_DIAGNOSTIC:readFailed", YoukuControlResult::sent(sentAt)},
        // Not answering in time is no refusal: the player may have acted.
        {AccessibilityError::cannotComplete, "MEDIA_DIAGNOSTIC:readFailed",
         YoukuControlResult::uncertain(sentAt)},
        {AccessibilityError::apiDisabled, "MEDIA_YOUKU_AX_UNAVAILABLE",
         YoukuControlResult::rejected("MEDIA_DIAGNOSTIC:accessibilityPermission")},
        // A vanished element falls to each adapter's own catch-all code.
        {AccessibilityError::invalidElement, "MEDIA_DIAGNOSTIC:readFailed",
         YoukuControlResult::rejected("MEDIA_DIAGNOSTIC:readFailed")},
        {AccessibilityError::invalidElement, "MEDIA_YOUKU_AX_UNAVAILABLE",
         YoukuControlResult::rejected("MEDIA_YOUKU_AX_UNAVAILABLE")},
        {AccessibilityError::failure, "MEDIA_YOUKU_AX_UNAVAILABLE",
         YoukuControlResult::rejected("MEDIA_YOUKU_AX_UNAVAILABLE")},
    };
    for (const auto& c : cases) {
        // The fallback code is passed for every row, yet success, cannotComplete and apiDisabled
        // must ignore it.
        EXPECT_EQ(YoukuControlResult::fromPress(c.error, sentAt, c.otherRejection), c.expected)
            << static_cast<int>(c.error) << " " << c.otherRejection;
    }
}

TEST(YoukuControlResult, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(YoukuControlResult::rejected("MEDIA_BUSY"), YoukuControlResult::rejected("MEDIA_BUSY"));
    EXPECT_NE(YoukuControlResult::rejected("MEDIA_BUSY"),
              YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
    // The payloads match here, so only the case can tell the two apart.
    EXPECT_NE(YoukuControlResult::sent(5), YoukuControlResult::uncertain(5));
    EXPECT_NE(YoukuControlResult::sent(5), YoukuControlResult::sent(5.001));
}

}  // namespace
}  // namespace orvanta
