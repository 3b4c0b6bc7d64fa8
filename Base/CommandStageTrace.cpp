/*
 * Collects one row of timestamps per command and turns the finished rows into medians, 99th
 * percentiles and a text report. Marks reach note() while the trace is on; it fills the single
 * current row and moves it to the finished ones at the last stage. The readers copy the finished
 * rows under the mutex and calculate on the copy, so sorting never holds up a mark. Rows outlive
 * stop() and are cleared by the next start().
 */
#include "Base/CommandStageTrace.hpp"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace base {

namespace {

// Enough for every command of a benchmark run; later ones are not kept.
constexpr std::size_t stageTraceRowLimit = 1 << 18;
// Real timestamps are not negative, so -1 can stand for a stage not yet reached.
constexpr std::int64_t stageTraceUnset = -1;

using StageRow = std::array<std::int64_t, CommandStageTrace::stageCount>;

// The mutex guards both the row being filled and the finished ones.
struct StageTraceRows {
    std::mutex mutex;
    StageRow current{};
    std::vector<StageRow> complete;
};

StageTraceRows& stageTraceRows() {
    static StageTraceRows rows;
    return rows;
}

std::vector<StageRow> completeStageRows() {
    auto& rows = stageTraceRows();
    std::lock_guard lock(rows.mutex);
    return rows.complete;
}

// Takes the nearest rank, without interpolation: of 10 values, 0.5 picks index 5 and 0.99 picks
// index 9, the largest. Sorts `values` in place and needs at least one, since the size minus one
// would wrap around.
double stageTracePercentile(std::vector<double>& values, double fraction) {
    std::ranges::sort(values);
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

std::int64_t CommandStageTrace::nowNanoseconds() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<std::filesystem::path> CommandStageTrace::startFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset.
    if (value == nullptr || *value == '\0') return std::nullopt;
    start();
    return std::filesystem::path(value);
}

void CommandStageTrace::start() {
    auto& rows = stageTraceRows();
    {
        std::lock_guard lock(rows.mutex);
        rows.current.fill(stageTraceUnset);
        rows.complete.clear();
        // Reserves all 262,144 rows of ten 8-byte stamps, about 21 MB, up front, so that no mark
        // pays for a reallocation in the middle of a measurement.
        rows.complete.reserve(stageTraceRowLimit);
    }
    // Set last, so that marks begin once the old rows are gone.
    enabled_.store(true, std::memory_order_relaxed);
}

void CommandStageTrace::stop() {
    // A mark that has already read the flag may still add its note after this.
    enabled_.store(false, std::memory_order_relaxed);
}

const char* CommandStageTrace::stageName(CommandStage stage) {
    switch (stage) {
        case CommandStage::read: return "read";
        case CommandStage::received: return "received";
        case CommandStage::decoded: return "decoded";
        case CommandStage::verified: return "verified";
        case CommandStage::deduplicated: return "deduplicated";
        case CommandStage::dispatched: return "dispatched";
        case CommandStage::resulted: return "resulted";
        case CommandStage::encoded: return "encoded";
        case CommandStage::writing: return "writing";
        case CommandStage::written: return "written";
    }
    return "?";
}

void CommandStageTrace::note(CommandStage stage, std::int64_t nanoseconds) noexcept {
    auto& rows = stageTraceRows();
    std::lock_guard lock(rows.mutex);
    const auto index = static_cast<std::size_t>(stage);
    // A new read drops whatever an unfinished command left behind.
    if (stage == CommandStage::read) rows.current.fill(stageTraceUnset);
    // A step out of order (a step of another message, or one seen twice) spoils the row.
    const bool inOrder =
        index == 0 || (rows.current[index - 1] != stageTraceUnset && rows.current[index] == stageTraceUnset);
    // After read, received, received the row is empty, so decoded and all later stages fail the
    // same test until the next read begins a row.
    if (!inOrder) {
        rows.current.fill(stageTraceUnset);
        return;
    }
    rows.current[index] = nanoseconds;
    if (stage == CommandStage::written) {
        if (rows.complete.size() < stageTraceRowLimit) rows.complete.push_back(rows.current);
        rows.current.fill(stageTraceUnset);
    }
}

CommandStageTrace::Figures CommandStageTrace::figures() {
    const auto complete = completeStageRows();
    Figures figures;
    figures.commands = complete.size();
    if (complete.empty()) return figures;
    std::vector<double> values(complete.size());
    const auto micros = [](std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1000.0; };
    // Starts at 1 because a duration needs the stage before it; the entries for `read` stay 0.
    for (std::size_t stage = 1; stage < stageCount; ++stage) {
        for (std::size_t row = 0; row < complete.size(); ++row)
            values[row] = micros(complete[row][stage] - complete[row][stage - 1]);
        figures.medianMicros[stage] = stageTracePercentile(values, 0.5);
        figures.p99Micros[stage] = stageTracePercentile(values, 0.99);
    }
    // The whole is ranked on its own: percentiles of the single steps do not add up to the
    // percentile of their sum.
    for (std::size_t row = 0; row < complete.size(); ++row)
        values[row] = micros(complete[row][stageCount - 1] - complete[row][0]);
    figures.totalMedianMicros = stageTracePercentile(values, 0.5);
    figures.totalP99Micros = stageTracePercentile(values, 0.99);
    return figures;
}

std::string CommandStageTrace::report() {
    const auto measured = figures();
    if (measured.commands == 0) return {};
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << "commands " << measured.commands << "\n";
    for (std::size_t stage = 1; stage < stageCount; ++stage) {
        text << stageName(static_cast<CommandStage>(stage)) << " median_us " << measured.medianMicros[stage]
             << " p99_us " << measured.p99Micros[stage] << "\n";
    }
    text << "total median_us " << measured.totalMedianMicros << " p99_us " << measured.totalP99Micros << "\n";
    // Which step the slow commands lose their time in: each step's mean over the slowest
    // hundredth of the commands, by their whole time.
    auto slowest = completeStageRows();
    const auto whole = [](const StageRow& row) { return row[stageCount - 1] - row[0]; };
    std::ranges::sort(slowest, [&](const StageRow& a, const StageRow& b) { return whole(a) > whole(b); });
    // The sort put the longest first, so shrinking keeps the slowest: 2 of 250 rows, and still 1
    // of 40.
    slowest.resize(std::max<std::size_t>(1, slowest.size() / 100));
    text << "slowest " << slowest.size() << " mean_us";
    for (std::size_t stage = 1; stage < stageCount; ++stage) {
        double sum = 0;
        for (const auto& row : slowest) sum += static_cast<double>(row[stage] - row[stage - 1]) / 1000.0;
        text << " " << stageName(static_cast<CommandStage>(stage)) << " "
             << sum / static_cast<double>(slowest.size());
    }
    text << "\n";
    return text.str();
}

bool CommandStageTrace::writeReport(const std::filesystem::path& file) {
    // Truncates first, so a run without commands leaves an empty file instead of an old report.
    std::ofstream out(file, std::ios::trunc);
    out << report();
    return static_cast<bool>(out);
}

}  // namespace base
