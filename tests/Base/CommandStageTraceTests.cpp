#include "Base/CommandStageTrace.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

using base::CommandStage;
using base::CommandStageTrace;

// One message's steps with their times in microseconds.
void noteSteps(std::initializer_list<std::pair<CommandStage, std::int64_t>> steps) {
    for (const auto& [stage, micros] : steps) CommandStageTrace::note(stage, micros * 1000);
}

// Every step in order, each `step` microseconds after the one before, from `start`.
void noteWholeCommand(std::int64_t start, std::int64_t step) {
    for (std::size_t index = 0; index < CommandStageTrace::stageCount; ++index)
        CommandStageTrace::note(static_cast<CommandStage>(index),
                                (start + step * std::int64_t(index)) * 1000);
}

class CommandStageTraceTest : public ::testing::Test {
protected:
    void SetUp() override { CommandStageTrace::start(); }
    void TearDown() override { CommandStageTrace::stop(); }
};

TEST_F(CommandStageTraceTest, EachStepIsTimedFromTheOneBeforeAndTheWholeFromTheRead) {
    noteWholeCommand(100, 2);
    noteWholeCommand(500, 4);
    noteWholeCommand(900, 6);
    const auto figures = CommandStageTrace::figures();
    ASSERT_EQ(figures.commands, 3u);
    for (std::size_t stage = 1; stage < CommandStageTrace::stageCount; ++stage) {
        EXPECT_DOUBLE_EQ(figures.medianMicros[stage], 4.0) << stage;
        EXPECT_DOUBLE_EQ(figures.p99Micros[stage], 6.0) << stage;
    }
    EXPECT_DOUBLE_EQ(figures.totalMedianMicros, 4.0 * (CommandStageTrace::stageCount - 1));
    EXPECT_NE(CommandStageTrace::report().find("deduplicated median_us 4.0 p99_us 6.0"), std::string::npos);
}

// Only rows that went through every step in order count: a hello (no signature step), a message
// cut off by the next read, or a step of another connection landing in the row.
TEST_F(CommandStageTraceTest, RowsMissingAStepOrOutOfOrderAreDropped) {
    noteSteps({{CommandStage::read, 0},
               {CommandStage::received, 1},
               {CommandStage::decoded, 2},
               {CommandStage::encoded, 3},
               {CommandStage::writing, 4},
               {CommandStage::written, 5}});
    noteSteps({{CommandStage::read, 10}, {CommandStage::received, 11}});
    noteWholeCommand(20, 1);
    noteSteps({{CommandStage::read, 40}, {CommandStage::received, 41}, {CommandStage::received, 42}});
    for (std::size_t index = 2; index < CommandStageTrace::stageCount; ++index)
        CommandStageTrace::note(static_cast<CommandStage>(index), (43 + std::int64_t(index)) * 1000);
    EXPECT_EQ(CommandStageTrace::figures().commands, 1u);
}

TEST(CommandStageTraceOff, MarksLeaveNothingAndTheReportIsEmpty) {
    CommandStageTrace::start();
    CommandStageTrace::stop();
    for (std::size_t index = 0; index < CommandStageTrace::stageCount; ++index)
        CommandStageTrace::mark(static_cast<CommandStage>(index));
    EXPECT_EQ(CommandStageTrace::figures().commands, 0u);
    EXPECT_EQ(CommandStageTrace::report(), "");
}

}  // namespace
