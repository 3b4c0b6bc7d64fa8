// Signals are raised at this very test program: one that is not handled ends it.
#include "Orvantis/App/ProcessSignals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <vector>

namespace {

using orvanta::ProcessSignals;

// `run_for` leaves the context stopped when it runs out of work, and a stopped context returns
// from the next run at once; `restart` makes it usable for the next signal.
void runSignalContextBriefly(boost::asio::io_context& context) {
    context.run_for(std::chrono::milliseconds(50));
    context.restart();
}

TEST(ProcessSignals, SignalsWithNoUseHereAreSurvivedAndQuitSignalsTerminate) {
    boost::asio::io_context context;
    std::vector<int> terminated;
    {
        ProcessSignals signals(context, [&](int number) { terminated.push_back(number); });
        for (const int number : ProcessSignals::harmless) ::raise(number);
        runSignalContextBriefly(context);
        EXPECT_EQ(terminated, std::vector<int>{});

        // Raised and delivered one by one: signals pending together need not be handled in the
        // order they were raised, and the comparison below expects the order of the array.
        for (const int number : ProcessSignals::terminating) {
            ::raise(number);
            runSignalContextBriefly(context);
        }
    }
    EXPECT_EQ(terminated,
              std::vector<int>(ProcessSignals::terminating.begin(), ProcessSignals::terminating.end()));
}

TEST(ProcessSignals, SignalsWithNoUseHereAreHarmlessBeforeTheHandlersExist) {
    ProcessSignals::ignoreHarmlessUntilHandled();
    for (const int number : ProcessSignals::harmless) ::raise(number);
    // Dispositions belong to the whole process, so the defaults are put back for the tests that
    // run after this one.
    for (const int number : ProcessSignals::harmless) ::signal(number, SIG_DFL);
    SUCCEED();
}

}  // namespace
