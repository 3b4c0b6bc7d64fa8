// The display assertion against a screen saver service mock on a private session bus.
#include <gtest/gtest.h>

#include "Orvantis/KeepAwake/ScreenSaverKeepAwakeAssertion.hpp"
#include "Support/BusCall.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

class ScreenSaverKeepAwakeAssertionTests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(requireRig());
        if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
    }
    void requireRig() { ORVANTA_REQUIRE_RIG(rig); }

    std::string screenSaver(const std::string& method, const std::string& arguments = "") const {
        return testsupport::busCall(rig.value("BUS_ADDRESS"), "org.freedesktop.ScreenSaver",
                                    "/org/freedesktop/ScreenSaver", method, arguments);
    }
    // How many inhibitions of ours the service has.
    int ourInhibitions() const {
        const auto listed = screenSaver("org.freedesktop.DBus.Mock.ListInhibitors");
        int count = 0;
        for (auto at = listed.find(ScreenSaverKeepAwakeAssertion::applicationName); at != std::string::npos;
             at = listed.find(ScreenSaverKeepAwakeAssertion::applicationName, at + 1)) {
            ++count;
        }
        return count;
    }

    testsupport::Rig rig{"dbus-mock.sh", {"session", "screensaver"}};
};

TEST_F(ScreenSaverKeepAwakeAssertionTests, HoldsOneInhibitionAndGivesItBack) {
    ScreenSaverKeepAwakeAssertion assertion(rig.value("BUS_ADDRESS"));
    EXPECT_FALSE(assertion.isHeld());
    ASSERT_TRUE(assertion.acquire());
    EXPECT_TRUE(assertion.isHeld());
    EXPECT_EQ(ourInhibitions(), 1);
    EXPECT_TRUE(assertion.acquire());
    EXPECT_EQ(ourInhibitions(), 1) << "a held inhibition is not taken twice";

    EXPECT_TRUE(assertion.release());
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_EQ(ourInhibitions(), 0);
    EXPECT_TRUE(assertion.release());
}

TEST_F(ScreenSaverKeepAwakeAssertionTests, ARefusedReleaseKeepsTheCookieForTheNextAttempt) {
    ScreenSaverKeepAwakeAssertion assertion(rig.value("BUS_ADDRESS"));
    ASSERT_TRUE(assertion.acquire());
    // The service lost track of the cookie and refuses to end it: nothing is forgotten on our side.
    screenSaver("org.freedesktop.DBus.Mock.DropInhibitors");
    EXPECT_FALSE(assertion.release());
    EXPECT_TRUE(assertion.isHeld());
}

TEST(ScreenSaverKeepAwakeAssertion, FailsWithoutAScreenSaverService) {
    testsupport::Rig bare("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(bare);
    ScreenSaverKeepAwakeAssertion onBareBus(bare.value("BUS_ADDRESS"));
    EXPECT_FALSE(onBareBus.acquire());
    EXPECT_FALSE(onBareBus.isHeld());
    EXPECT_TRUE(onBareBus.release());

    ScreenSaverKeepAwakeAssertion unreachable("unix:path=/nonexistent/orvanta-test-session-bus");
    EXPECT_FALSE(unreachable.acquire());
    EXPECT_FALSE(unreachable.isHeld());
}

}  // namespace
}  // namespace orvanta
