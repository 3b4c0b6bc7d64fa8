// The application's name on a private session bus: a second launch's call reaches the first copy.
#include "Platform/Linux/DbusInstanceActivation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>

#include "Support/Rig.hpp"

namespace {

using namespace std::chrono_literals;
using platform::DbusInstanceActivation;

constexpr const char* applicationName = "org.velmark.Orvanta";

// Runs the context until `done` or a bound of a few seconds.
template <typename Predicate>
bool runUntil(boost::asio::io_context& context, Predicate done) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline;) {
        context.run_for(20ms);
        context.restart();
        if (done()) return true;
    }
    return done();
}

TEST(DbusInstanceActivation, ASecondLaunchBringsTheServingCopyForward) {
    testsupport::Rig rig("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    boost::asio::io_context context;
    int activations = 0;

    DbusInstanceActivation first(applicationName, bus);
    EXPECT_EQ(first.objectPath(), "/org/velmark/Orvanta");
    ASSERT_TRUE(first.serve(context.get_executor(), [&] { ++activations; }));

    // Another copy cannot take the name while the first holds it, but its call reaches the first.
    DbusInstanceActivation second(applicationName, bus);
    EXPECT_FALSE(
        second.serve(context.get_executor(), [] { ADD_FAILURE() << "the second copy never serves"; }));
    EXPECT_TRUE(second.activateRunningCopy());
    EXPECT_TRUE(runUntil(context, [&] { return activations == 1; }));
    EXPECT_TRUE(DbusInstanceActivation(applicationName, bus).activateRunningCopy());
    EXPECT_TRUE(runUntil(context, [&] { return activations == 2; }));
}

TEST(DbusInstanceActivation, WithNobodyServingTheCallFailsAndTheNameIsFreeAgain) {
    testsupport::Rig rig("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    boost::asio::io_context context;
    EXPECT_FALSE(DbusInstanceActivation(applicationName, bus).activateRunningCopy());

    {
        DbusInstanceActivation ended(applicationName, bus);
        ASSERT_TRUE(ended.serve(context.get_executor(), [] {}));
    }
    // A copy that ended gave the name back: the next one serves it.
    int activations = 0;
    DbusInstanceActivation next(applicationName, bus);
    ASSERT_TRUE(next.serve(context.get_executor(), [&] { ++activations; }));
    EXPECT_TRUE(DbusInstanceActivation(applicationName, bus).activateRunningCopy());
    EXPECT_TRUE(runUntil(context, [&] { return activations == 1; }));
}

TEST(DbusInstanceActivation, WithoutASessionBusNothingIsServedOrCalled) {
    boost::asio::io_context context;
    DbusInstanceActivation activation(applicationName, "unix:path=/nonexistent/orvanta-test-bus");
    EXPECT_FALSE(activation.serve(context.get_executor(), [] {}));
    EXPECT_FALSE(activation.activateRunningCopy());
}

}  // namespace
