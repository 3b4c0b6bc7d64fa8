/*
 * Defines what a latency trace is made of: a stage, a time in microseconds, and optionally the
 * motion packet concerned and some details. The stage enumeration and its text table work as a
 * pair, the table giving the JSON spelling of each enumerator. Records and contexts are plain
 * values that convert to and from JSON and compare field by field. The recorder only holds data;
 * its one method hands out the shared instance.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Json.hpp"
#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

// The latency vocabulary shared with the phone: the stages from a touch to the posted event.
// Benchmarking is switched off here, so records are only coded, never gathered.
enum class PointerTraceStage {
    // The order matters: the text table below names no enumerators and follows this sequence, so a
    // stage added or moved here must be added or moved there as well.
    inputCallback,
    coalescedSample,
    touchSample,
    snapshotCreated,
    motionOffered,
    pendingReplaced,
    sendStart,
    sendComplete,
    cadenceProbeSend,
    gestureFinal,
    checkpointAcknowledged,
    cadenceProbeReceive,
    socketReceive,
    receive,
    decodeComplete,
    duplicateDropped,
    reorderedDropped,
    invalidDropped,
    sinkStart,
    sinkComplete,
    eventCreateStart,
    eventPostStart,
    eventPostComplete,
    checkpointApplied,
    watchdogRelease
};

// Texts stand in the order of the enumerators, 25 of each. A swapped pair would still compile but
// would give records the wrong stage in JSON, and the count in the type has to grow with the list.
inline constexpr RawValueTable<PointerTraceStage, 25> pointerTraceStageTexts{{"inputCallback",
                                                                              "coalescedSample",
                                                                              "touchSample",
                                                                              "snapshotCreated",
                                                                              "motionOffered",
                                                                              "pendingReplaced",
                                                                              "sendStart",
                                                                              "sendComplete",
                                                                              "cadenceProbeSend",
                                                                              "gestureFinal",
                                                                              "checkpointAcknowledged",
                                                                              "cadenceProbeReceive",
                                                                              "socketReceive",
                                                                              "receive",
                                                                              "decodeComplete",
                                                                              "duplicateDropped",
                                                                              "reorderedDropped",
                                                                              "invalidDropped",
                                                                              "sinkStart",
                                                                              "sinkComplete",
                                                                              "eventCreateStart",
                                                                              "eventPostStart",
                                                                              "eventPostComplete",
                                                                              "checkpointApplied",
                                                                              "watchdogRelease"}};

// The motion packet a posted event came from.
struct PointerTraceContext {
    std::uint64_t sessionID = 0;
    std::uint32_t gestureID = 0;
    std::uint32_t sequence = 0;
    // Kept as doubles, so fractions of a unit are not lost before the values reach JSON.
    double cumulativeX = 0;
    double cumulativeY = 0;
    double deltaX = 0;
    double deltaY = 0;
    // The raw 16-bit value, not converted to `PointerButtons`.
    std::uint16_t buttons = 0;

    static base::JsonResult<PointerTraceContext> fromJson(const base::Json& json);
    base::Json toJson() const;
    // Compares the doubles exactly, without tolerance; a context holding NaN is not even equal to
    // itself.
    bool operator==(const PointerTraceContext&) const = default;
};

// One timed step of the trace. Only the stage and the time are plain fields; the rest may be
// absent, and absence is kept apart from zero or empty text.
struct PointerTraceRecord {
    PointerTraceStage stage = PointerTraceStage::inputCallback;
    // In microseconds, the unit that `pointerBenchmarkNowMicros` returns.
    std::uint64_t timestampMicros = 0;
    std::optional<PointerTraceContext> context{};
    // Empty means no depth was noted, which differs from a noted depth of 0, in comparisons as
    // well.
    std::optional<std::int64_t> queueDepth{};
    std::optional<std::string> reason{};
    std::optional<std::string> transport{};

    static base::JsonResult<PointerTraceRecord> fromJson(const base::Json& json);
    base::Json toJson() const;
    bool operator==(const PointerTraceRecord&) const = default;
};

// The shape of one benchmark run's gathered records; stays empty while benchmarking is off.
struct PointerBenchmarkRecorder {
    // Empty until a run is named, so a fresh recorder can be told from one with a run.
    std::optional<std::string> runID{};
    std::optional<std::uint64_t> sessionID{};
    std::vector<PointerTraceRecord> records{};
    std::int64_t droppedRecordCount = 0;
    std::map<std::string, std::int64_t> counters{};
    // An ordered map, so walking it yields the chunks by ascending key whatever order they were
    // inserted in, and a key holds one chunk at a time.
    std::map<std::int64_t, base::Bytes> remoteChunks{};
    // Separate from the size of the map: empty while the expected number is unknown, which is not
    // the same as expecting 0.
    std::optional<std::int64_t> remoteChunkCount{};
    std::int64_t remoteEncodedByteCount = 0;

    // Returns a reference to the one instance, so changes made through it are seen by every other
    // user of it.
    static PointerBenchmarkRecorder& shared();
};

// Microseconds of an uptime in seconds: negative counts as 0, truncated rather than rounded.
std::uint64_t pointerBenchmarkMicros(double uptimeSeconds);
// The same of the system uptime now.
std::uint64_t pointerBenchmarkNowMicros();

}  // namespace orvanta
