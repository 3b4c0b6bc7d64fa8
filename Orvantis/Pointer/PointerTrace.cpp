/*
 * Translates trace contexts and records to and from JSON and supplies the microsecond clock for
 * their timestamps. Each parser fills a default object through one reader, and `finish` settles
 * the outcome after the last field. A record hands its nested context to the context's own parser
 * and writer, so both directions use the same keys.
 */
#include "Orvantis/Pointer/PointerTrace.hpp"

#include <time.h>

#include <cmath>

namespace orvanta {

base::JsonResult<PointerTraceContext> PointerTraceContext::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PointerTraceContext context;
    context.sessionID = reader.integer<std::uint64_t>("sessionID");
    context.gestureID = reader.integer<std::uint32_t>("gestureID");
    context.sequence = reader.integer<std::uint32_t>("sequence");
    context.cumulativeX = reader.number("cumulativeX");
    context.cumulativeY = reader.number("cumulativeY");
    context.deltaX = reader.number("deltaX");
    context.deltaY = reader.number("deltaY");
    context.buttons = reader.integer<std::uint16_t>("buttons");
    return reader.finish(context);
}

base::Json PointerTraceContext::toJson() const {
    base::Json json = base::Json::object();
    json["sessionID"] = sessionID;
    json["gestureID"] = gestureID;
    json["sequence"] = sequence;
    json["cumulativeX"] = cumulativeX;
    json["cumulativeY"] = cumulativeY;
    json["deltaX"] = deltaX;
    json["deltaY"] = deltaY;
    json["buttons"] = buttons;
    return json;
}

base::JsonResult<PointerTraceRecord> PointerTraceRecord::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PointerTraceRecord record;
    // Read through the same text table that `toJson` writes with, so a stage survives the round
    // trip.
    record.stage = reader.enumeration<PointerTraceStage>(
        "stage", [](std::string_view text) { return pointerTraceStageTexts.parse(text); });
    record.timestampMicros = reader.integer<std::uint64_t>("timestampMicros");
    record.context = reader.optionalObject("context", PointerTraceContext::fromJson);
    record.queueDepth = reader.optionalInt64("queueDepth");
    record.reason = reader.optionalString("reason");
    record.transport = reader.optionalString("transport");
    return reader.finish(std::move(record));
}

base::Json PointerTraceRecord::toJson() const {
    base::Json json = base::Json::object();
    json["stage"] = pointerTraceStageTexts.text(stage);
    json["timestampMicros"] = timestampMicros;
    // Without a context the key is left out altogether, which the optional read in `fromJson`
    // matches.
    if (context) json["context"] = context->toJson();
    base::putOptional(json, "queueDepth", queueDepth);
    base::putOptional(json, "reason", reason);
    base::putOptional(json, "transport", transport);
    return json;
}

PointerBenchmarkRecorder& PointerBenchmarkRecorder::shared() {
    // Built on the first call and shared by the whole process; the language makes that first
    // construction thread-safe.
    static PointerBenchmarkRecorder recorder;
    return recorder;
}

std::uint64_t pointerBenchmarkMicros(double uptimeSeconds) {
    // Written as a negated comparison so that NaN gives 0 too; converting NaN or a negative number
    // to an unsigned integer would be undefined.
    if (!(uptimeSeconds > 0)) return 0;
    return static_cast<std::uint64_t>(uptimeSeconds * 1'000'000.0);
}

std::uint64_t pointerBenchmarkNowMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Integer arithmetic throughout: 12 s and 345,678,901 ns give 12,000,000 + 345,678 =
    // 12,345,678.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace orvanta
