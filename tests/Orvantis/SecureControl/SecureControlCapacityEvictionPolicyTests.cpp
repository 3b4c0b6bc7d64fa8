/*
 * Checks which connection the eviction policy picks when room is needed. A candidate with one of
 * its three protecting flags set is passed over, the lowest time value wins among the rest, and
 * equal times are settled by the text of the identifier.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Orvantis/SecureControl/SecureControlCapacityEvictionPolicy.hpp"

namespace orvanta {
namespace {

using Candidate = SecureControlCapacityEvictionPolicy::Candidate;

base::Uuid evictionUuid(std::string_view text) {
    return *base::Uuid::parse(text);
}

TEST(SecureControlCapacityEvictionPolicy, OnlyIdleUnauthenticatedConnectionsAreEligible) {
    const auto a = evictionUuid("00000000-0000-4000-8000-00000000000a");
    // Each row sets a different flag and leaves the other two clear, which proves that one flag
    // alone is enough to protect.
    std::vector<Candidate> protectedOnes{
        {a, 1, true, false, false},
        {a, 1, false, true, false},
        {a, 1, false, false, true},
    };
    EXPECT_EQ(SecureControlCapacityEvictionPolicy::selectVictim(protectedOnes), std::nullopt);
    EXPECT_EQ(SecureControlCapacityEvictionPolicy::selectVictim({}), std::nullopt);
}

TEST(SecureControlCapacityEvictionPolicy, OldestWinsAndEqualAgesFallBackToUpperCaseText) {
    // The tie rule must not depend on the order of the table.
    const auto early = evictionUuid("b0000000-0000-4000-8000-000000000000");
    const auto tieFirst = evictionUuid("a0000000-0000-4000-8000-000000000000");
    const auto tieSecond = evictionUuid("f0000000-0000-4000-8000-000000000000");
    const auto ready = evictionUuid("10000000-0000-4000-8000-000000000000");

    std::vector<Candidate> candidates{{tieSecond, 5, false, false, false},
                                      {ready, 1, true, false, false},
                                      {tieFirst, 5, false, false, false}};
    // The ready candidate has the lowest time, 1, but is passed over. The other two tie at 5, and
    // "A0..." sorts before "F0...".
    EXPECT_EQ(SecureControlCapacityEvictionPolicy::selectVictim(candidates), tieFirst);
    std::swap(candidates[0], candidates[2]);
    EXPECT_EQ(SecureControlCapacityEvictionPolicy::selectVictim(candidates), tieFirst);

    // 4.5 is below 5, so this one wins although "B0..." sorts after "A0...": age outranks text.
    candidates.push_back({early, 4.5, false, false, false});
    EXPECT_EQ(SecureControlCapacityEvictionPolicy::selectVictim(candidates), early);
}

}  // namespace
}  // namespace orvanta
