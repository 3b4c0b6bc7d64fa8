/*
 * Gives pointer tests a controller wired to a recording poster and a virtual clock, plus helpers
 * that build what a phone would send. Text commands and binary packets both enter through one
 * shared connection context and remoteControl flag; what comes out is read back from the poster,
 * from the returned disposition or from the callback counters. A test normally calls startBound
 * first, because the packet and event builders assume session 7 and the token bound there.
 * Reliable and realtime events are numbered by separate counters.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Orvantis/Pointer/PointerController.hpp"
#include "PointerTestSupport.hpp"
#include "Support/VirtualLoop.hpp"

namespace pointertest {

inline const std::string phone = "a0000000-0000-4000-8000-00000000000a";
inline const std::string otherPhone = "b0000000-0000-4000-8000-00000000000b";

// A controller over a real sink posting to a recording poster, on virtual time.
class PointerControllerFixture : public ::testing::Test {
protected:
    // Declaration order matters from here on: makeController uses loop, rig and poster while the
    // members are being initialised, and the controller is destroyed before all of them.
    testsupport::VirtualLoop loop;
    SinkRig rig{SinkOptions{}};
    platform::RecordingInputEventPoster& poster = rig.poster;
    std::vector<std::uint64_t> endedSessions;
    int accessRequests = 0;
    std::unique_ptr<orvanta::PointerController> controller = makeController();
    orvanta::InboundCommandContext context = contextFor(phone);
    bool remoteControl = true;

    // Moves the sink out of rig, so it is meant to run once per fixture. The callbacks capture
    // this and read poster.available at call time, so a test can withdraw posting access midway.
    std::unique_ptr<orvanta::PointerController> makeController() {
        auto made = std::make_unique<orvanta::PointerController>(orvanta::PointerController::Collaborators{
            .eventSink = std::move(rig.sink),
            .timeSource = loop.clock,
            .canPostEvents = [this] { return poster.available; },
            .requestPostEventAccess = [this] { ++accessRequests; },
        });
        made->onSessionEnded = [this](std::uint64_t id) { endedSessions.push_back(id); };
        return made;
    }

    // Every call draws a new connection id, so two contexts for the same device count as two
    // connections.
    static orvanta::InboundCommandContext contextFor(const std::string& device) {
        return orvanta::InboundCommandContext{.connectionID = base::Uuid::random(), .deviceID = device};
    }

    std::int64_t nowMilliseconds() const { return static_cast<std::int64_t>(loop.clock.wallTime() * 1000); }

    // Pass std::nullopt as the device for a command that names none; leaving it out means phone.
    orvanta::CommandMessage command(const std::string& action, std::string value,
                                    std::optional<std::string> device = phone) const {
        return orvanta::CommandMessage{action, value, 0, "", std::nullopt, device, "2.0", "m"};
    }

    orvanta::PointerMessageDisposition send(const orvanta::CommandMessage& message) {
        return controller->handleMessage(message, context, remoteControl);
    }
    orvanta::PointerMessageDisposition send(const std::string& action, const base::Json& payload) {
        return send(command(action, payload.dump()));
    }
    // The reply's error, "ok" on success, "none" without a reply.
    std::string answer(const orvanta::PointerMessageDisposition& disposition) const {
        if (!disposition.result) return "none";
        // A failure without an error text reads as "?", which keeps it apart from both "ok" and
        // "none".
        return disposition.result->ok ? "ok" : disposition.result->error.value_or("?");
    }
    std::string answer(const std::string& action, const base::Json& payload) {
        return answer(send(action, payload));
    }

    static base::Json startPayload(std::uint64_t id = 7,
                                   std::vector<std::string> capabilities = {
                                       "binaryMotion52", "finalCheckpoint", "latestOnly", "trackpadActionsV1",
                                       "scrollSnapshotV1"}) {
        return {{"sessionID", id},
                {"protocolVersion", 3},
                {"motionSpace", "appAcceleratedV1"},
                {"capabilities", capabilities}};
    }

    // Starts session `id` on the fixture's connection and binds its token.
    void startBound(std::uint64_t id = 7) {
        ASSERT_EQ(answer("pointer_session_start", startPayload(id)), "ok");
        ASSERT_TRUE(controller->bindRealtimeToken(context.connectionID, "token"));
    }

    std::uint64_t reliable = 0;
    std::uint64_t realtime = 0;
    // Overwrites "s" but keeps a "q" the caller supplied, without advancing the counter. That lets
    // a test send a duplicate or stale number and then carry on: after 1 and 2, an explicit 1 is
    // followed by 3.
    base::Json event(base::Json fields = base::Json::object(), std::uint64_t session = 7) {
        fields["s"] = session;
        if (!fields.contains("q")) fields["q"] = ++reliable;
        return fields;
    }
    base::Json realtimeEvent(base::Json fields = base::Json::object(), std::uint64_t session = 7) {
        fields["s"] = session;
        if (!fields.contains("q")) fields["q"] = ++realtime;
        if (!fields.contains("t")) fields["t"] = "token";
        // Stamped with the virtual time at the moment of building, so advancing the loop before
        // sending makes the event old.
        if (!fields.contains("a")) fields["a"] = nowMilliseconds();
        return fields;
    }

    void packet(PacketFields fields) {
        const auto bytes = encodePacket(fields);
        controller->handleMotionPacket(bytes, context, remoteControl);
    }
    PacketFields motion(std::uint32_t gesture, std::uint32_t sequence, double x, double y,
                        std::uint8_t phase = 1) {
        PacketFields fields;
        fields.sessionID = 7;
        fields.identifier = gesture;
        fields.sequence = sequence;
        // Sender time steps 8000 per sequence number, so sequence 3 gives 25000. The ull suffix
        // keeps the product in 64 bits; in 32 bits it would wrap from sequence 536871 on.
        fields.senderTime = 1000 + sequence * 8000ull;
        fields.x = x;
        fields.y = y;
        fields.phase = phase;
        return fields;
    }
    PacketFields scroll(std::uint32_t stream, std::uint32_t sequence, double y, std::uint8_t phase = 1,
                        bool momentum = false) {
        // Reuses the motion layout with x at 0, so the stream id travels in the identifier field.
        PacketFields fields = motion(stream, sequence, 0, y, phase);
        fields.kind = 2;
        fields.flags = momentum ? 1 : 0;
        return fields;
    }

    std::vector<platform::MouseEvent> mouse() const { return poster.eventsOf<platform::MouseEvent>(); }
    std::vector<platform::ScrollWheelEvent> scrolls() const {
        return poster.eventsOf<platform::ScrollWheelEvent>();
    }
    // Drops moves and left or right drags, so a test can compare the press and release sequence
    // without counting the motion in between.
    std::vector<platform::MouseEventType> buttonEvents() const {
        std::vector<platform::MouseEventType> types;
        for (const auto& e : mouse()) {
            if (e.type != platform::MouseEventType::mouseMoved &&
                e.type != platform::MouseEventType::leftMouseDragged &&
                e.type != platform::MouseEventType::rightMouseDragged)
                types.push_back(e.type);
        }
        return types;
    }
};

}  // namespace pointertest
