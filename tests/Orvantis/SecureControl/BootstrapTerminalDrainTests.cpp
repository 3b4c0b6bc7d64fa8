/*
 * Checks, on virtual time, that a drain can be begun once and ends in one of two ways: its
 * deadline fires the timeout callback, or finish() comes first and the callback stays silent.
 */
#include <gtest/gtest.h>

#include "Orvantis/SecureControl/BootstrapTerminalDrain.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

TEST(BootstrapTerminalDrain, TimesOutOnceAfterThreeSeconds) {
    testsupport::VirtualLoop v;
    auto drain = std::make_shared<BootstrapTerminalDrain>(v.clock);
    int fired = 0;
    ASSERT_TRUE(drain->begin([&] { ++fired; }));
    EXPECT_EQ(drain->state(), BootstrapTerminalDrain::State::draining);
    // The refused callback adds 100, so the later fired == 1 proves it was dropped and not queued
    // behind the first.
    EXPECT_FALSE(drain->begin([&] { fired += 100; }));

    v.advance(2.9);
    EXPECT_EQ(fired, 0);
    v.advance(0.2);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(drain->state(), BootstrapTerminalDrain::State::finished);
    EXPECT_FALSE(drain->hasTimeoutTask());
}

TEST(BootstrapTerminalDrain, FinishingFirstCancelsTheDeadlineAndCannotBeBegunAgain) {
    testsupport::VirtualLoop v;
    auto drain = std::make_shared<BootstrapTerminalDrain>(v.clock);
    int fired = 0;
    ASSERT_TRUE(drain->begin([&] { ++fired; }));
    v.advance(1);
    drain->finish();
    v.advance(5);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(drain->begin([&] { ++fired; }));
    EXPECT_EQ(drain->state(), BootstrapTerminalDrain::State::finished);
}

}  // namespace
}  // namespace orvanta
