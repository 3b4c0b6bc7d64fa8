#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace base {

// The steps a phone's command passes between the socket read and the socket write, in order.
enum class CommandStage : std::uint8_t {
    read,          // the transport has a whole WebSocket message
    received,      // the server took it up on the main loop
    decoded,       // envelope and command record decoded and checked
    verified,      // signatures checked
    deduplicated,  // the de-duplicator let it run
    dispatched,    // it reached the handler of its action
    resulted,      // the handler's result is being delivered
    encoded,       // result and envelope encoded
    writing,       // the transport starts the write
    written,       // the write completed
};

// Where a command's time goes, for the benchmarks: each step notes a monotonic timestamp in the
// current command's row; a row starts at `read` and counts once it reached `written` through
// every step in order (a hello, a motion packet or an unanswered command leaves an incomplete
// row, which is dropped). Off unless started; while off a step costs one relaxed load of a flag.
// Meant for one phone sending one command at a time on the main loop; the notes of other
// connections interleaved with it make incomplete rows, which are dropped too.
class CommandStageTrace {
public:
    static constexpr std::size_t stageCount = static_cast<std::size_t>(CommandStage::written) + 1;
    // Each step's duration (from the step before it) and the whole, in microseconds.
    struct Figures {
        std::size_t commands = 0;
        std::array<double, stageCount> medianMicros{};
        std::array<double, stageCount> p99Micros{};
        double totalMedianMicros = 0;
        double totalP99Micros = 0;
    };

    static void mark(CommandStage stage) noexcept {
        if (enabled_.load(std::memory_order_relaxed)) [[unlikely]]
            note(stage, nowNanoseconds());
    }

    // Starts collecting when `variable` names a report file in the environment; returns it.
    static std::optional<std::filesystem::path> startFromEnvironment(const char* variable);
    static void start();
    static void stop();
    static bool isRunning() { return enabled_.load(std::memory_order_relaxed); }
    static const char* stageName(CommandStage stage);

    // Also for tests: a step at a time of their choosing.
    static void note(CommandStage stage, std::int64_t nanoseconds) noexcept;
    static Figures figures();
    // The figures as text, one step a line; an empty report says no command was seen.
    static std::string report();
    static bool writeReport(const std::filesystem::path& file);

private:
    static std::int64_t nowNanoseconds() noexcept;

    static inline std::atomic<bool> enabled_{false};
};

}  // namespace base
