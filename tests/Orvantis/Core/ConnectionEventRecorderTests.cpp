/*
 * Checks a bounded event recorder and the JSON form of its events. The recorder tests run on the
 * clock of a virtual loop and read the list back through events(), oldest entry first. The other
 * tests take single events through toJson and fromJson without a recorder.
 */
#include <gtest/gtest.h>

#include "Orvantis/Core/ConnectionEventRecorder.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using orvanta::ConnectionEventRecorder;
using orvanta::ConnectionReliabilityEvent;
using EventKind = orvanta::ConnectionReliabilityEventKind;

TEST(ConnectionEventRecorder, KeepsTheNewest256InRecordingOrder) {
    testsupport::VirtualLoop v;
    ConnectionEventRecorder recorder(v.clock);
    // The detail carries the loop index, so 257 records into 256 places must push out "0" and
    // leave "1" in front.
    for (int i = 0; i < 257; ++i)
        recorder.record(EventKind::commandReceived, std::nullopt, std::to_string(i));
    ASSERT_EQ(recorder.events().size(), 256u);
    EXPECT_EQ(recorder.events().front().detail, "1");
    EXPECT_EQ(recorder.events().back().detail, "256");
}

TEST(ConnectionEventRecorder, RecordsUptimeAndUpperCaseConnectionID) {
    testsupport::VirtualLoop v;
    ConnectionEventRecorder recorder(v.clock);
    const auto id = base::Uuid::parse("0f1e2d3c-4b5a-4697-8877-665544332211");
    ASSERT_TRUE(id);
    // Time moves after construction, so a time taken when the recorder was built would not match.
    v.advance(3);
    recorder.record(EventKind::connectionClosed, id, "tls");
    const auto& event = recorder.events().back();
    EXPECT_EQ(event.monotonicTime, v.time->uptime());
    EXPECT_EQ(event.connectionID, "0F1E2D3C-4B5A-4697-8877-665544332211");
    EXPECT_EQ(event.detail, "tls");
}

TEST(ConnectionEventRecorder, AnEventRecordedOverTheOldestKeepsOnlyItsOwnConnectionID) {
    testsupport::VirtualLoop v;
    ConnectionEventRecorder recorder(v.clock);
    const auto first = base::Uuid::parse("0f1e2d3c-4b5a-4697-8877-665544332211");
    const auto second = base::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    ASSERT_TRUE(first && second);
    // Fills the recorder with entries that have an ID, so the next three records replace such
    // entries. The first of the three has no ID and must read as absent, not show the ID that was
    // there before.
    for (std::size_t i = 0; i < ConnectionEventRecorder::capacity; ++i)
        recorder.record(EventKind::commandReceived, first);
    recorder.record(EventKind::listenerReady);
    recorder.record(EventKind::commandReceived, second);
    recorder.record(EventKind::commandReceived, first);
    const auto& events = recorder.events();
    ASSERT_EQ(events.size(), ConnectionEventRecorder::capacity);
    EXPECT_EQ(events[events.size() - 3].connectionID, std::nullopt);
    EXPECT_EQ(events[events.size() - 2].connectionID, "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    EXPECT_EQ(events.back().connectionID, "0F1E2D3C-4B5A-4697-8877-665544332211");
    EXPECT_EQ(events.front().connectionID, "0F1E2D3C-4B5A-4697-8877-665544332211");
}

TEST(ConnectionReliabilityEvent, AbsentFieldsWriteNoKeyAndRoundTrip) {
    const ConnectionReliabilityEvent event{EventKind::listenerReady, 12.5, std::nullopt, std::nullopt};
    const auto json = event.toJson();
    // Comparing parsed JSON ignores key order but not extra keys, so an absent field written as
    // null would fail.
    EXPECT_EQ(json, base::Json::parse(R"({"kind":"listenerReady","monotonicTime":12.5})"));
    const auto decoded = ConnectionReliabilityEvent::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, event);
}

TEST(ConnectionReliabilityEvent, DecodingRules) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // connectionID may be missing or null and unknown keys are skipped, while kind and
    // monotonicTime must be there with the right type.
    const Case cases[] = {
        {R"({"kind":"helloRejected","monotonicTime":1,"connectionID":"A","detail":"HELLO_REPLAYED"})", true},
        {R"({"kind":"helloRejected","monotonicTime":1,"connectionID":null,"extra":true})", true},
        {R"({"kind":"HelloRejected","monotonicTime":1})", false},  // letter case counts
        {R"({"kind":"somethingElse","monotonicTime":1})", false},
        {R"({"kind":"helloRejected"})", false},
        {R"({"monotonicTime":1})", false},
        {R"({"kind":"helloRejected","monotonicTime":"1"})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionReliabilityEvent::fromJson(base::Json::parse(c.json)).has_value(), c.decodes)
            << c.json;
    }
}

}  // namespace
