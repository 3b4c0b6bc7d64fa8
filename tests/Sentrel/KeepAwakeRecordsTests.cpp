/*
 * Pins the exact text of the keep-awake reply and the recovery record, and the selector name of
 * each call. Encoded text is compared byte for byte, so key order counts, while decoding must
 * accept any key order and refuse incomplete input.
 */
#include <gtest/gtest.h>

#include "Sentrel/KeepAwakeRecoveryRecord.hpp"
#include "Sentrel/KeepAwakeReply.hpp"
#include "Sentrel/KeepAwakeXPCProtocol.hpp"

namespace sentrel {
namespace {

TEST(KeepAwakeReply, WritesOptionalKeysOnlyWhenPresent) {
    KeepAwakeReply plain;
    plain.active = true;
    // The keys come out in alphabetical order, and an empty failure or helperBuild leaves no key
    // at all.
    EXPECT_EQ(plain.encode(), R"({"active":true,"occupied":false,"recoveryRequired":false,"version":1})");

    KeepAwakeReply full = plain;
    full.failure = KeepAwakeFailure::incompatible;
    full.helperBuild = "41";
    EXPECT_EQ(KeepAwakeReply::decode(full.encode()), full);
}

TEST(KeepAwakeReply, DecodesTheWireForms) {
    const auto busy = KeepAwakeReply::decode(
        R"({"version":1,"active":false,"recoveryRequired":false,"occupied":true,"failure":"busy"})");
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->occupied);
    EXPECT_EQ(busy->failure, KeepAwakeFailure::busy);
    EXPECT_FALSE(busy->helperBuild);

    // An explicit null in an optional key reads the same as a missing key; a null in a required
    // one is refused, as the next test shows.
    const auto nulls = KeepAwakeReply::decode(
        R"({"version":1,"active":false,"recoveryRequired":true,"occupied":false,"failure":null,"helperBuild":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->failure);
    EXPECT_FALSE(nulls->helperBuild);
}

TEST(KeepAwakeReply, RefusesIncompleteOrUnknownReplies) {
    // Each text breaks one rule: an unknown failure name, no "occupied", a null flag, a version
    // given as a string, an array for an object, no text.
    for (const char* text : {
             R"({"version":1,"active":false,"recoveryRequired":false,"occupied":false,"failure":"unknown"})",
             R"({"version":1,"active":false,"recoveryRequired":false})",
             R"({"version":1,"active":null,"recoveryRequired":false,"occupied":false})",
             R"({"version":"1","active":false,"recoveryRequired":false,"occupied":false})",
             R"([])",
             "",
         }) {
        EXPECT_FALSE(KeepAwakeReply::decode(text)) << text;
    }
}

TEST(KeepAwakeRecoveryRecord, RoundTripsAndLeavesTheVersionToTheReader) {
    const auto record = KeepAwakeRecoveryRecord::decode(R"({"version":1,"originalSleepDisabled":false})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->encode(), R"({"originalSleepDisabled":false,"version":1})");
    // An unfamiliar version still decodes, so whoever reads the record must check it before acting
    // on it.
    const auto later = KeepAwakeRecoveryRecord::decode(R"({"version":2,"originalSleepDisabled":false})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->version, 2);
    EXPECT_FALSE(KeepAwakeRecoveryRecord::decode(R"({"version":1})"));
}

TEST(KeepAwakeXPCProtocol, KnowsExactlyTheFourSelectors) {
    for (const auto call :
         {KeepAwakeCall::activate, KeepAwakeCall::deactivate, KeepAwakeCall::renew, KeepAwakeCall::status}) {
        EXPECT_EQ(keepAwakeCallFromSelector(selector(call)), call);
    }
    EXPECT_EQ(selector(KeepAwakeCall::renew), "renewWithReply:");
    // The trailing colon is part of the name, and case counts.
    EXPECT_FALSE(keepAwakeCallFromSelector("activateWithReply"));
    EXPECT_FALSE(keepAwakeCallFromSelector("ACTIVATEWITHREPLY:"));
}

}  // namespace
}  // namespace sentrel
