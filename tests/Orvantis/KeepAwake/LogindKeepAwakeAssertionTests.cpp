#include <gtest/gtest.h>

#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

TEST(LogindKeepAwakeAssertion, HoldsAndGivesBackAnIdleInhibitor) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(rig);
    LogindKeepAwakeAssertion assertion(rig.value("BUS_ADDRESS"));
    EXPECT_FALSE(assertion.isHeld());
    ASSERT_TRUE(assertion.acquire());
    EXPECT_TRUE(assertion.isHeld());
    EXPECT_TRUE(assertion.acquire());  // already held: nothing new is taken
    EXPECT_TRUE(assertion.release());
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_TRUE(assertion.release());
}

TEST(LogindKeepAwakeAssertion, AnUnreachableBusFailsToAcquire) {
    LogindKeepAwakeAssertion assertion("unix:path=/nonexistent/orvanta-test-bus");
    EXPECT_FALSE(assertion.acquire());
    EXPECT_FALSE(assertion.isHeld());
}

}  // namespace
}  // namespace orvanta
