// Command names, payload records, freshness and the trace records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Orvantis/Pointer/PointerEventPayload.hpp"
#include "Orvantis/Pointer/PointerTrace.hpp"
#include "Orvantis/Wire/PointerCommands.hpp"

namespace {

using namespace orvanta;

// Known names run up to index 12, and 13 answers for everything else. A capital letter or a
// trailing space is enough to make a name unknown.
TEST(PointerVocabulary, CommandIndexIsExactAndWhole) {
    EXPECT_EQ(pointerCommandIndex("pointer_session_start"), 0);
    EXPECT_EQ(pointerCommandIndex("pointer_scroll_checkpoint"), 12);
    EXPECT_EQ(pointerCommandIndex("pointer_Click"), 13);
    EXPECT_EQ(pointerCommandIndex("pointer_click "), 13);
    EXPECT_EQ(pointerCommandIndex("pointer_unknown"), 13);
}

// Unknown keys are ignored, while a known key with a value outside its range or vocabulary refuses
// the whole payload.
TEST(PointerVocabulary, EventPayloadDecodesOnlyWhatItDefines) {
    const auto minimal = decodePointerPayload<PointerEventPayload>(R"({"s":5,"q":1,"extra":true})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (PointerEventPayload{.sessionID = 5, .sequence = 1}));

    const auto full = decodePointerPayload<PointerEventPayload>(
        R"({"s":1,"q":2,"p":"momentumEnded","ta":"nextTab","mp":3,"fb":7,"g":4294967295,"b":"right"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->scrollPhase, PointerScrollPhase::momentumEnded);
    EXPECT_EQ(full->trackpadAction, PointerTrackpadAction::nextTab);
    EXPECT_EQ(full->motionPhase, MotionPhase::cancelled);
    EXPECT_EQ(full->gestureID, 0xFFFFFFFFu);
    // Encoding and decoding again must give an equal record, so toJson() has to write each of
    // these fields under the key the decoder reads.
    const auto again = decodePointerPayload<PointerEventPayload>(base::encodeJson(full->toJson()).value());
    EXPECT_EQ(again, full);

    // In order: no sequence, a motion phase one past the accepted 3, an unknown button, a negative
    // session, a gesture one past the largest 32-bit value, an array instead of an object, and
    // text that is not JSON.
    for (const char* refused :
         {R"({"s":5})", R"({"s":5,"q":1,"mp":4})", R"({"s":5,"q":1,"b":"middle"})", R"({"s":-1,"q":1})",
          R"({"s":5,"q":1,"g":4294967296})", R"([1])", "nonsense"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(decodePointerPayload<PointerEventPayload>(refused));
    }
}

TEST(PointerVocabulary, PayloadTextIsLimitedBeforeParsing) {
    const std::string head = R"({"s":5,"q":1,"t":")";
    const std::string tail = R"("})";
    // The head is 18 bytes and the tail 2, so 1004 letters fill the text to exactly 1024 bytes,
    // the largest size accepted. One more letter is refused although the JSON is still well
    // formed.
    const std::string exact = head + std::string(1024 - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(exact.size(), 1024u);
    EXPECT_TRUE(decodePointerPayload<PointerEventPayload>(exact));
    const std::string over = head + std::string(1025 - head.size() - tail.size(), 'a') + tail;
    EXPECT_FALSE(decodePointerPayload<PointerEventPayload>(over));
}

TEST(PointerVocabulary, SessionStartPayloadNeedsItsFourFields) {
    const auto payload = decodePointerPayload<PointerSessionStartPayload>(
        R"({"sessionID":18446744073709551615,"protocolVersion":3,"motionSpace":"appAcceleratedV1","capabilities":["a"],"benchmarkRunID":"r"})");
    ASSERT_TRUE(payload);
    // The largest 64-bit value must survive exactly. Passing it through a double would round it.
    EXPECT_EQ(payload->sessionID, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(payload->benchmarkRunID, "r");
    EXPECT_FALSE(decodePointerPayload<PointerSessionStartPayload>(
        R"({"sessionID":1,"protocolVersion":3,"motionSpace":"warp","capabilities":[]})"));
    // This payload differs from an acceptable one in lacking capabilities. An empty list would
    // have to be written out.
    EXPECT_FALSE(decodePointerPayload<PointerSessionStartPayload>(
        R"({"sessionID":1,"protocolVersion":3,"motionSpace":"appAcceleratedV1"})"));
}

TEST(PointerVocabulary, FreshnessAllowsAgeAndALittleFuture) {
    const double now = 1'700'000'000.0;
    const std::int64_t nowMs = 1'700'000'000'000;
    struct Case {
        std::int64_t createdAt;
        std::int64_t maximumAge;
        bool fresh;
    };
    // Both limits are inclusive. The first pair shows that the 250 ms allowed for a stamp from the
    // future does not depend on the maximum age, which is only 150 there. The extreme stamps check
    // that the age is not computed with a wrapping subtraction.
    for (const Case& c :
         {Case{nowMs + 250, 150, true}, Case{nowMs + 251, 150, false}, Case{nowMs - 5000, 5000, true},
          Case{nowMs - 5001, 5000, false}, Case{std::numeric_limits<std::int64_t>::min(), 5000, false},
          Case{std::numeric_limits<std::int64_t>::max(), 5000, false}}) {
        SCOPED_TRACE(c.createdAt);
        EXPECT_EQ(isPayloadFresh(c.createdAt, c.maximumAge, now), c.fresh);
    }
    // A clock beyond what 64 bits of milliseconds hold is never fresh.
    EXPECT_FALSE(isPayloadFresh(0, 5000, 1e17));
    // NaN has no integer value, so it must be turned away before the clock is converted to
    // milliseconds.
    EXPECT_FALSE(isPayloadFresh(0, 5000, std::nan("")));
    // Subtracting a very negative stamp overflows: stale, not wrapped into freshness.
    EXPECT_FALSE(isPayloadFresh(std::numeric_limits<std::int64_t>::min() + 1,
                                std::numeric_limits<std::int64_t>::max(), now));
}

TEST(PointerVocabulary, TraceRecordsCodeTheirStagesByName) {
    const PointerTraceRecord bare{PointerTraceStage::eventPostComplete, 42};
    const auto json = bare.toJson();
    // Only the stage and the one number are written. Fields that were not set are left out rather
    // than written as null.
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["stage"], "eventPostComplete");
    const auto decoded = PointerTraceRecord::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(static_cast<int>(decoded->stage), 22);
    auto capitalised = json;
    capitalised["stage"] = "EventPostComplete";
    EXPECT_FALSE(PointerTraceRecord::fromJson(capitalised));

    PointerTraceContext context;
    context.cumulativeX = std::nan("");
    // NaN differs from itself, so a context holding one is unequal even to itself. Comparing raw
    // bytes would say otherwise.
    EXPECT_FALSE(context == context);

    EXPECT_EQ(pointerBenchmarkMicros(0.0005), 500u);
    // Part microseconds are cut off, not rounded: 1.9 gives 1. Negative times become 0 instead of
    // wrapping to a huge unsigned value.
    EXPECT_EQ(pointerBenchmarkMicros(0.0000019), 1u);
    EXPECT_EQ(pointerBenchmarkMicros(-3), 0u);
}

}  // namespace
