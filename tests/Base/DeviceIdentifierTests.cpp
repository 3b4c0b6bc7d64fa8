/*
 * Checks that device identifiers are accepted in one form only, 36 characters of hyphenated
 * hexadecimal in either case, and come out in lower case. The text and value forms of the
 * conversion run over the same table and must agree, and matching is tested on top of that.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "Base/DeviceIdentifier.hpp"

namespace {

using base::deviceIdentifiersMatch;
using base::normalizedDeviceIdentifier;

// Already in normal form, so it must come back unchanged.
constexpr std::string_view canonical = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

TEST(DeviceIdentifier, Normalizes) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {canonical, std::string(canonical)},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", std::string(canonical)},
        {"6f9619FF-8b86-D011-b42d-00C04fc964ff", std::string(canonical)},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", std::nullopt},
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff ", std::nullopt},        // 37 bytes
        {"6f9619ff-8b86-d011-b42d-00c04fc964f\xc3\xa9", std::nullopt},  // 36 characters, 37 bytes
        {"6f9619ff-8b86-d011-b42d-00c04fc964\xc3\xa9", std::nullopt},   // 36 bytes, not hexadecimal
        {"6f9619ff8b86d011b42d00c04fc964ff", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(normalizedDeviceIdentifier(text), expected);
        const auto value = base::deviceIdentifierValue(text);
        // Turning the value back into text lets one expected column serve both functions,
        // including where both must give nothing.
        EXPECT_EQ(value ? std::optional(value->lowerText()) : std::nullopt, expected);
    }
}

TEST(DeviceIdentifier, MatchesOnlyValidIdentifiersOfTheSameValue) {
    EXPECT_TRUE(deviceIdentifiersMatch(canonical, "6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_FALSE(deviceIdentifiersMatch(canonical, "6f9619ff-8b86-d011-b42d-00c04fc964fe"));
    // Equal texts do not match unless they are valid identifiers, so comparing the raw strings
    // would fail here and on the empty pair below.
    EXPECT_FALSE(deviceIdentifiersMatch("phone", "phone"));
    EXPECT_FALSE(deviceIdentifiersMatch("", ""));
    EXPECT_FALSE(deviceIdentifiersMatch(canonical, "phone"));
    EXPECT_FALSE(deviceIdentifiersMatch("phone", canonical));
    EXPECT_FALSE(deviceIdentifiersMatch(canonical, "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
}

}  // namespace
