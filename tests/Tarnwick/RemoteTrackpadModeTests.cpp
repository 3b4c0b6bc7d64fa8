/*
 * Checks that a trackpad mode survives the trip through JSON and that only its exact text is read
 * back.
 */
#include <gtest/gtest.h>

#include "Tarnwick/RemoteTrackpadMode.hpp"

namespace {

using tarnwick::RemoteTrackpadMode;

// The round trip alone would pass with any consistent encoding, so the literal "direction" also
// pins the stored text.
TEST(RemoteTrackpadMode, CodesAsItsExactRawText) {
    for (const auto mode : tarnwick::allRemoteTrackpadModes) {
        const auto decoded = tarnwick::remoteTrackpadModeFromJson(tarnwick::toJson(mode));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, mode);
    }
    EXPECT_EQ(tarnwick::toJson(RemoteTrackpadMode::direction), base::Json("direction"));
    EXPECT_EQ(tarnwick::remoteTrackpadModeFromJson(base::Json("direction")), RemoteTrackpadMode::direction);
}

// Matching is case-sensitive, and numbers or null give an empty result.
TEST(RemoteTrackpadMode, RejectsOtherSpellingsAndTypes) {
    for (const auto& value : {base::Json("Direction"), base::Json("trackpad"), base::Json(""), base::Json(1),
                              base::Json(nullptr)}) {
        EXPECT_FALSE(tarnwick::remoteTrackpadModeFromJson(value).has_value()) << value.dump();
    }
}

}  // namespace
