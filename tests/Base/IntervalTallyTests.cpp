#include "Base/IntervalTally.hpp"

#include <gtest/gtest.h>

namespace {

using base::IntervalTally;

// Three lines an interval of ten seconds: what each event at its time is told as.
TEST(IntervalTally, TellsItsBudgetOfLinesAnIntervalAndCarriesTheRestOnTheNextLine) {
    IntervalTally tally(10, 3);
    struct Step {
        double at;
        std::optional<int> told;
    };
    const Step steps[] = {
        {0, 1},
        {1, 1},
        {2, 1},
        {3, std::nullopt},
        {9.9, std::nullopt},  // the budget is spent
        {10, 3},              // a new interval: this one and the two left out
        {10.5, 1},
        {11, 1},
        {12, std::nullopt},
        {40, 2},  // a quiet stretch begins a new interval at the next event
    };
    for (const auto& step : steps) EXPECT_EQ(tally.count(step.at), step.told) << "at " << step.at;
    EXPECT_EQ(tally.intervalEnd(), 50);
}

TEST(IntervalTally, ASummaryTakesWhatWasLeftOutSoTheNextLineDoesNotCountItAgain) {
    IntervalTally tally(10);
    EXPECT_EQ(tally.intervalEnd(), std::nullopt);
    EXPECT_EQ(tally.count(0), 1);
    EXPECT_EQ(tally.count(1), std::nullopt);
    EXPECT_EQ(tally.count(2), std::nullopt);
    EXPECT_EQ(tally.takeLeftOut(), 2);
    EXPECT_EQ(tally.takeLeftOut(), 0);
    EXPECT_EQ(tally.count(10), 1);
}

}  // namespace
