/*
 * Sends control messages from a verified test phone to a session and checks what comes back. A
 * message is an OPACK dictionary with an identifier, a message type and content; phone.send
 * returns either an error or an output holding remote inputs, reply frames and an ended flag, and
 * phone.open turns those frames back into messages. The table tests run their rows through one
 * session, so state carries over from row to row unless it is reset. Most controls need a started
 * session, which verification alone does not give.
 */
#include <gtest/gtest.h>

#include "Base/Log.hpp"
#include "CompanionTestPhone.hpp"
#include "Tarnwick/RemoteAddressHashes.hpp"

namespace tarnwick {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// RemoteInput. Without it a failed comparison would print raw bytes instead of a description.
void PrintTo(const RemoteInput& input, std::ostream* out) {
    *out << describe(input);
}
}  // namespace tarnwick

namespace {

using tarnwick::OPACK;
using tarnwick::RemoteButton;
using tarnwick::RemoteInput;
using tarnwick::RemoteMediaAction;
using tarnwick::RemoteProtocolError;
using tarnwick::RemoteTrackpadMode;
using tarnwicktest::opackDictionary;

OPACK text(std::string value) {
    return OPACK::string(std::move(value));
}
OPACK integer(std::int64_t value) {
    return OPACK::integer(value);
}

// Message type 1 is an event. It has no transaction number, since no response will refer back to
// it.
OPACK event(std::string identifier, OPACK content = OPACK::dictionary({})) {
    return opackDictionary(
        {{"_i", text(std::move(identifier))}, {"_t", integer(1)}, {"_c", std::move(content)}});
}

// Message type 2 is a request. The number in _x comes back in the response, which is how the two
// are matched.
OPACK request(std::string identifier, OPACK content = OPACK::dictionary({}), std::int64_t transaction = 5) {
    return opackDictionary({{"_i", text(std::move(identifier))},
                            {"_t", integer(2)},
                            {"_c", std::move(content)},
                            {"_x", integer(transaction)}});
}

// Phase 1 starts a touch, 2 and 3 move it, 4 ends it and 5 cancels it. Coordinates are absolute
// positions, not offsets.
OPACK touch(std::int64_t phase, double x, double y) {
    return event("_hidT", opackDictionary(
                              {{"_tPh", integer(phase)}, {"_cx", OPACK::real(x)}, {"_cy", OPACK::real(y)}}));
}

struct ControlMessages : ::testing::Test {
    tarnwicktest::CompanionTestPhone phone;

    // Each test begins with a verified phone but without a started session, so a test that needs
    // one calls start() itself.
    void SetUp() override { phone.verify(); }

    // The start goes out as an event, which brings no reply to open. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    void start() { ASSERT_TRUE(phone.send(event("_sessionStart")).has_value()); }

    // The inputs of a sequence of messages; every message must be accepted.
    std::vector<RemoteInput> inputsOf(const std::vector<OPACK>& messages) {
        // The function returns a value, so it cannot use ASSERT macros, which need a void
        // function. A refused message is reported by name, adds no inputs, and the rest are still
        // sent.
        std::vector<RemoteInput> inputs;
        for (const auto& message : messages) {
            const auto output = phone.send(message);
            EXPECT_TRUE(output.has_value()) << tarnwick::sanitizedCommandName(message);
            if (output) inputs.insert(inputs.end(), output->inputs.begin(), output->inputs.end());
        }
        return inputs;
    }
};

TEST_F(ControlMessages, BecomeRemoteInputs) {
    struct Case {
        const char* name;
        RemoteTrackpadMode mode;
        std::vector<OPACK> messages;
        std::vector<RemoteInput> inputs;
    };
    // Mouse mode passes a touch on as it happens, with moves as offsets from the last point. In
    // the tap row, x going from 10 to 14 gives a move of (4, 0); the end at 12 adds no move, and a
    // click follows because the finger stayed near its start. In the row that wanders 12 away and
    // comes back there is no click, so the furthest distance counts and not just the final one.
    const auto mouse = RemoteTrackpadMode::mouse;
    // Direction mode gives at most one button, and only when the touch ends. The larger offset
    // picks the axis: (-200, 100) is left, and (100, 150) is down because y grows downwards. Equal
    // offsets such as (160, -160) go vertical, here up. An end at (5, 3) is a tap and selects,
    // while (100, 20) is too far for a tap and too short for a swipe, so it gives nothing.
    const auto direction = RemoteTrackpadMode::direction;
    // State 2 is the release and is what triggers a button. State 1, the press, is accepted but
    // gives no input, so one press and release act once.
    const auto hid = [](std::int64_t code, std::int64_t state = 2) {
        return event("_hidC", opackDictionary({{"_hidC", integer(code)}, {"_hBtS", integer(state)}}));
    };
    // Media commands are requests that carry their code under the same name as the identifier. The
    // volume is added only for the rows that set one.
    const auto mcc = [](std::int64_t code, std::optional<OPACK> volume = {}) {
        OPACK::Dictionary content{{"_mcc", integer(code)}};
        if (volume) content["_vol"] = *volume;
        return request("_mcc", OPACK::dictionary(content));
    };
    // Rows with an empty input list still expect every message to be accepted: unknown buttons and
    // unused media codes are ignored, not refused. A set volume may arrive as a real or an
    // integer. Above zero it carries false as its second value, while zero leaves that value
    // unset. A touch stop gives an end even when no touch is down.
    const std::vector<Case> cases{
        {"select button", mouse, {hid(6)}, {RemoteInput::button(RemoteButton::select)}},
        {"play/pause button", mouse, {hid(14)}, {RemoteInput::button(RemoteButton::playPause)}},
        {"every mapped code",
         mouse,
         {hid(1), hid(2), hid(3), hid(4), hid(5), hid(7), hid(8), hid(9), hid(10), hid(12), hid(13), hid(18),
          hid(19)},
         {RemoteInput::button(RemoteButton::up), RemoteInput::button(RemoteButton::down),
          RemoteInput::button(RemoteButton::left), RemoteInput::button(RemoteButton::right),
          RemoteInput::button(RemoteButton::back), RemoteInput::button(RemoteButton::home),
          RemoteInput::button(RemoteButton::volumeUp), RemoteInput::button(RemoteButton::volumeDown),
          RemoteInput::button(RemoteButton::siri), RemoteInput::button(RemoteButton::sleep),
          RemoteInput::button(RemoteButton::wake), RemoteInput::button(RemoteButton::mute),
          RemoteInput::button(RemoteButton::power)}},
        {"press without release", mouse, {hid(14, 1)}, {}},
        {"unmapped codes", mouse, {hid(11), hid(0), hid(20), hid(-1)}, {}},
        {"media transport",
         mouse,
         {mcc(1), mcc(2), mcc(3), mcc(4)},
         {RemoteInput::media(RemoteMediaAction::play), RemoteInput::media(RemoteMediaAction::pause),
          RemoteInput::media(RemoteMediaAction::next), RemoteInput::media(RemoteMediaAction::previous)}},
        {"media code under its long name",
         mouse,
         {request("MediaControlCommand", opackDictionary({{"MediaControlCommand", integer(2)}}))},
         {RemoteInput::media(RemoteMediaAction::pause)}},
        {"ignored media codes", mouse, {mcc(7), mcc(11), mcc(13), mcc(5), mcc(12), request("_mcc")}, {}},
        {"set volume",
         mouse,
         {mcc(6, OPACK::real(0.4)), mcc(6, integer(0)), mcc(6, integer(1))},
         {RemoteInput::audio(0.4, false), RemoteInput::audio(0, std::nullopt), RemoteInput::audio(1, false)}},
        {"mouse tap",
         mouse,
         {touch(1, 10, 10), touch(2, 14, 10), touch(4, 12, 10)},
         {RemoteInput::touchBegan(), RemoteInput::touchMoved(4, 0), RemoteInput::touchEnded(),
          RemoteInput::click()}},
        {"mouse drag",
         mouse,
         {touch(1, 0, 0), touch(3, 30, 5), touch(4, 30, 5)},
         {RemoteInput::touchBegan(), RemoteInput::touchMoved(30, 5), RemoteInput::touchEnded()}},
        {"wandered and came back",
         mouse,
         {touch(1, 0, 0), touch(2, 12, 0), touch(2, 0, 0), touch(4, 0, 0)},
         {RemoteInput::touchBegan(), RemoteInput::touchMoved(12, 0), RemoteInput::touchMoved(-12, 0),
          RemoteInput::touchEnded()}},
        {"cancelled touch",
         mouse,
         {touch(1, 0, 0), touch(5, 0, 0), touch(5, 0, 0)},
         {RemoteInput::touchBegan(), RemoteInput::touchEnded()}},
        {"end without a start", mouse, {touch(4, 5, 5), touch(2, 5, 5)}, {}},
        {"touch stop", mouse, {event("_touchStop")}, {RemoteInput::touchEnded()}},
        {"swipe left",
         direction,
         {touch(1, 0, 0), touch(4, -200, 100)},
         {RemoteInput::button(RemoteButton::left)}},
        {"swipe right",
         direction,
         {touch(1, 0, 0), touch(2, 90, 0), touch(4, 160, 20)},
         {RemoteInput::button(RemoteButton::right)}},
        {"diagonal swipe goes vertical",
         direction,
         {touch(1, 0, 0), touch(4, 100, 150)},
         {RemoteInput::button(RemoteButton::down)}},
        {"equal offsets go vertical",
         direction,
         {touch(1, 0, 0), touch(4, 160, -160)},
         {RemoteInput::button(RemoteButton::up)}},
        {"direction tap",
         direction,
         {touch(1, 0, 0), touch(4, 5, 3)},
         {RemoteInput::button(RemoteButton::select)}},
        {"short swipe", direction, {touch(1, 0, 0), touch(4, 100, 20)}, {}},
        {"wandered tap is no select", direction, {touch(1, 0, 0), touch(2, 12, 0), touch(4, 0, 0)}, {}},
        {"direction cancel", direction, {touch(1, 0, 0), touch(5, 0, 0)}, {}},
        {"edge coordinates", mouse, {touch(1, 10000, -10000)}, {RemoteInput::touchBegan()}},
    };
    for (const auto& [name, mode, messages, inputs] : cases) {
        phone.mode = mode;
        // A touch left down by one row would otherwise reach the next and change its moves, its
        // tap or its end.
        phone.session.clearTouch();
        // Starting again while the session is already running is accepted, so each row can do it.
        start();
        EXPECT_EQ(inputsOf(messages), inputs) << name;
    }
}

TEST_F(ControlMessages, RefusedMessages) {
    // The started flag says which state the session is put into before the message is sent,
    // whatever the previous row left behind.
    struct Case {
        const char* name;
        bool started;
        OPACK message;
        RemoteProtocolError error;
    };
    const auto volume = [](OPACK value) {
        return request("_mcc", opackDictionary({{"_mcc", integer(6)}, {"_vol", std::move(value)}}));
    };
    // A well-formed control sent too early gives invalidState, and bad content gives malformed.
    // Setting the volume is the exception: before the start even a valid 0.5 is malformed. Volumes
    // must lie between 0 and 1, and NaN needs a row of its own because every ordered comparison
    // with it is false. Coordinates reach to 10000 either way, which the edge row of the inputs
    // table accepts, so 10000.5 is just outside.
    const std::vector<Case> cases{
        {"touch before start", false, touch(1, 0, 0), RemoteProtocolError::invalidState},
        {"button before start", false,
         event("_hidC", opackDictionary({{"_hidC", integer(6)}, {"_hBtS", integer(2)}})),
         RemoteProtocolError::invalidState},
        {"transport before start", false, request("_mcc", opackDictionary({{"_mcc", integer(1)}})),
         RemoteProtocolError::invalidState},
        {"voice before start", false, request("_siriStart"), RemoteProtocolError::invalidState},
        {"touch start before start", false, request("_touchStart"), RemoteProtocolError::invalidState},
        {"volume before start", false, volume(OPACK::real(0.5)), RemoteProtocolError::malformed},
        {"volume above one", true, volume(OPACK::real(1.2)), RemoteProtocolError::malformed},
        {"volume below zero", true, volume(OPACK::real(-0.1)), RemoteProtocolError::malformed},
        {"volume NaN", true, volume(OPACK::real(std::nan(""))), RemoteProtocolError::malformed},
        {"volume as text", true, volume(text("0.5")), RemoteProtocolError::malformed},
        {"not a dictionary", true, OPACK::array({}), RemoteProtocolError::malformed},
        {"no identifier", true, opackDictionary({{"_t", integer(1)}}), RemoteProtocolError::malformed},
        {"touch without phase", true,
         event("_hidT", opackDictionary({{"_cx", integer(1)}, {"_cy", integer(1)}})),
         RemoteProtocolError::malformed},
        {"touch phase 6", true, touch(6, 0, 0), RemoteProtocolError::malformed},
        {"touch beyond the surface", true, touch(1, 10000.5, 0), RemoteProtocolError::malformed},
        {"touch at infinity", true, touch(1, 0, std::numeric_limits<double>::infinity()),
         RemoteProtocolError::malformed},
        {"touch coordinate as text", true,
         event("_hidT", opackDictionary({{"_tPh", integer(1)}, {"_cx", text("1")}, {"_cy", integer(1)}})),
         RemoteProtocolError::malformed},
    };
    for (const auto& [name, started, message, error] : cases) {
        if (started)
            start();
        else
            ASSERT_TRUE(phone.send(event("_sessionStop")).has_value());
        // Read after the start or stop message, because that frame moved the counter as well.
        const auto counters = phone.session.cipher()->inputCounter;
        EXPECT_EQ(phone.send(message), std::unexpected(error)) << name;
        // The refused frame still used its nonce, so the next one opens.
        EXPECT_EQ(phone.session.cipher()->inputCounter, counters + 1) << name;
    }
}

TEST_F(ControlMessages, RequestsAreAnsweredInOrderWithTheirEvents) {
    // Transaction 7 differs from the helper's default of 5, so the reply below shows that the
    // number is really echoed.
    const auto started = phone.send(request("_sessionStart", OPACK::dictionary({}), 7));
    ASSERT_TRUE(started.has_value());
    auto replies = phone.open(*started);
    ASSERT_EQ(replies.size(), 1u);
    // Message type 3 is a response. It repeats the identifier and transaction, and the content
    // hands the phone the session ID chosen by the host.
    EXPECT_EQ(replies[0],
              opackDictionary({{"_i", text("_sessionStart")},
                               {"_t", integer(3)},
                               {"_rT", integer(0)},
                               {"_c", opackDictionary({{"_sid", integer(phone.session.remoteSessionID())}})},
                               {"_x", integer(7)}}));
    // The ID is never zero and fits in 32 unsigned bits. It is random to the test, so only its
    // range is checked.
    EXPECT_GE(phone.session.remoteSessionID(), 1);
    EXPECT_LE(phone.session.remoteSessionID(), 0xFFFFFFFFLL);

    // The same as an event starts the session but is not answered.
    EXPECT_TRUE(phone.send(event("_sessionStart"))->frames.empty());

    const auto info = phone.send(request("_systemInfo"));
    replies = phone.open(*info);
    // The response comes first, followed by the two status events the request sets off. The
    // indexes below rely on that order.
    ASSERT_EQ(replies.size(), 3u);
    const auto& content = *replies[0].valueForKey("_c");
    EXPECT_EQ(*content.valueForKey("_i"), text(phone.identity.identifier));
    // The public ID is derived from the identity's identifier and written as a colon-separated
    // address, so the same identifier gives the same ID.
    EXPECT_EQ(*content.valueForKey("_pubID"),
              text(tarnwick::colonHex(tarnwick::pseudoMACAddress(phone.identity.identifier))));
    EXPECT_EQ(*replies[1].valueForKey("_i"), text("SystemStatus"));
    EXPECT_EQ(*replies[2].valueForKey("_i"), text("TVSystemStatus"));
    EXPECT_EQ(*replies[2].valueForKey("_c"), opackDictionary({{"state", integer(3)}}));

    const auto tvrc = phone.open(*phone.send(request("TVRCSessionStart")));
    // Again the response leads, here with the protocol version, and the media control events
    // follow it.
    ASSERT_EQ(tvrc.size(), 3u);
    EXPECT_EQ(*tvrc[0].valueForKey("_c"), opackDictionary({{"ProtocolVersionKey", text("1.2")}}));
    EXPECT_EQ(*tvrc[1].valueForKey("_c"), opackDictionary({{"MediaControlFlags", integer(256)}}));
    EXPECT_EQ(*tvrc[2].valueForKey("_i"), text("_iMC"));

    const auto launchable = phone.open(*phone.send(request("FetchLaunchableApplicationsEvent")));
    // The response type is 2 here, where the session start was answered with 0.
    EXPECT_EQ(*launchable[0].valueForKey("_rT"), integer(2));
    const auto unknown = phone.open(*phone.send(request("SomethingNew")));
    // An unknown request is answered with empty content instead of being refused, so the phone is
    // not left waiting for its transaction.
    EXPECT_EQ(*unknown[0].valueForKey("_c"), OPACK::dictionary({}));
}

TEST_F(ControlMessages, InterestRegistersStatusEventsWithoutAResponse) {
    const auto output = phone.send(
        request("_interest", opackDictionary({{"_regEvents", OPACK::array({text("SystemStatus"), integer(5),
                                                                           text("NowPlayingInfo")})}})));
    const auto replies = phone.open(*output);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(*replies[0].valueForKey("_i"), text("SystemStatus"));
    EXPECT_EQ(*replies[1].valueForKey("_c"), OPACK::dictionary({}));
    // Type 1 shows that these are events. The request itself gets no response, which is why there
    // are two messages and not three.
    EXPECT_EQ(*replies[1].valueForKey("_t"), integer(1));
}

TEST_F(ControlMessages, VoiceIsDeclinedWithAnEndpointRequest) {
    // Needed because a voice request before the start is refused as invalidState.
    start();
    const auto output = phone.send(request("_siriStart"));
    const auto replies = phone.open(*output);
    ASSERT_EQ(replies.size(), 2u);
    // The refusal travels inside a normal response, as an error code and domain, so phone.send
    // itself succeeds.
    EXPECT_EQ(*replies[0].valueForKey("_ec"), integer(-6735));
    EXPECT_EQ(*replies[0].valueForKey("_ed"), text("NSOSStatusErrorDomain"));
    // The host follows up with a request of its own. Its number 1 comes from the host's own
    // sequence and has nothing to do with the phone's transaction 5.
    EXPECT_EQ(replies[1], opackDictionary({{"_i", text("_siriEndpoint")},
                                           {"_t", integer(2)},
                                           {"_x", integer(1)},
                                           {"_c", OPACK::dictionary({})}}));
    // The ID stays pending until the phone answers, while the next request number has already
    // moved on to 2.
    EXPECT_EQ(phone.session.siriEndpointRequestID(), 1);
    EXPECT_EQ(phone.session.nextRequestID(), 2u);

    // Another response leaves it pending; the matching one clears it.
    const auto response = [](std::int64_t x) {
        return opackDictionary({{"_i", text("_siriEndpoint")}, {"_t", integer(3)}, {"_x", integer(x)}});
    };
    EXPECT_TRUE(phone.send(response(9))->frames.empty());
    EXPECT_EQ(phone.session.siriEndpointRequestID(), 1);
    EXPECT_TRUE(phone.send(response(1))->frames.empty());
    EXPECT_EQ(phone.session.siriEndpointRequestID(), std::nullopt);
    // Type 4 is none of the event, request or response types used above; it is accepted and draws
    // no reply.
    EXPECT_TRUE(phone.send(opackDictionary({{"_i", text("x")}, {"_t", integer(4)}}))->frames.empty());
}

TEST_F(ControlMessages, VolumeReadsAndPushesFollowTheApplication) {
    // Code 5 reads the volume and works before the session starts, unlike the transport codes. The
    // first reply is 0.5, before anything has been pushed.
    auto reply = phone.open(*phone.send(request("_mcc", opackDictionary({{"_mcc", integer(5)}}))));
    EXPECT_EQ(*reply[0].valueForKey("_c"), opackDictionary({{"_vol", OPACK::real(0.5)}}));

    // Before the session starts the values are only stored.
    EXPECT_EQ(phone.session.updateAudio(0.3, true), std::vector<tarnwick::CompanionFrame>{});
    reply = phone.open(*phone.send(request("_mcc", opackDictionary({{"_mcc", integer(5)}}))));
    // The stored volume is 0.3, but it was pushed as muted, so the phone is told 0.0.
    EXPECT_EQ(*reply[0].valueForKey("_c"), opackDictionary({{"_vol", OPACK::real(0.0)}}));

    start();
    const auto frames = phone.session.updateAudio(0.7, false);
    ASSERT_TRUE(frames.has_value());
    // updateAudio returns bare frames, while phone.open takes a session output, so they are
    // wrapped in one.
    tarnwick::SessionOutput pushed;
    pushed.frames = *frames;
    const auto events = phone.open(pushed);
    // One push gives two events: the control flags with the mute state, then _iMC.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(*events[0].valueForKey("_c"),
              opackDictionary({{"MediaControlFlags", integer(256)}, {"Muted", OPACK::boolean(false)}}));
    EXPECT_EQ(*events[1].valueForKey("_i"), text("_iMC"));
    // A set-volume command does not change what the host reports until the application pushes it.
    ASSERT_TRUE(
        phone.send(request("_mcc", opackDictionary({{"_mcc", integer(6)}, {"_vol", OPACK::real(0.1)}}))));
    // The phone asked for 0.1, yet the host keeps 0.7. The command only reaches the application as
    // an input, and the application decides what to report.
    EXPECT_EQ(phone.session.volume(), 0.7);
}

TEST_F(ControlMessages, SessionStopEndsTheSessionAndItsTouch) {
    start();
    ASSERT_TRUE(phone.send(touch(1, 0, 0)).has_value());
    const auto stopped = phone.send(event("_sessionStop"));
    ASSERT_TRUE(stopped.has_value());
    // The output tells the caller that the session ended, and the session itself also drops its
    // started state.
    EXPECT_TRUE(stopped->ended);
    EXPECT_FALSE(phone.session.sessionStarted());
    start();
    // The touch began before the stop. Had it survived, ending it in the new session would give an
    // input.
    EXPECT_EQ(inputsOf({touch(4, 0, 0)}), std::vector<RemoteInput>{});
}

TEST_F(ControlMessages, RejectionsAreLoggedWithoutTheirContent) {
    // The log sink is global to the process, so the previous one is kept and put back before the
    // log is checked; otherwise later tests would write into this one.
    auto sink = std::make_shared<base::MemoryLogSink>();
    const auto previous = base::logSink();
    base::setLogSink(sink);
    // The body length counts the tag too: 3 plaintext bytes plus 16 makes 19. The header is
    // authenticated, so sealing and sending must use the same one.
    const auto header = tarnwick::makeFrameHeader(8, 3 + 16);
    const auto box = *phone.cipher.seal(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}, header);
    // The box opens correctly, but three 0xFF bytes do not decode as a message. The log line
    // reports 3, the plaintext size, not the 19 bytes of the body.
    EXPECT_EQ(phone.frame(8, box), std::unexpected(RemoteProtocolError::malformed));
    EXPECT_EQ(phone.send(touch(1, 0, 0)), std::unexpected(RemoteProtocolError::invalidState));
    base::setLogSink(previous);
    EXPECT_TRUE(sink->contains("Control decode rejected bytes=3"));
    // The log says whether coordinates were present and numeric, but not what they were.
    EXPECT_TRUE(
        sink->contains("Control rejected command=_hidT messageType=1 phase=1 hasX=true hasY=true "
                       "numericX=true numericY=true started=false"));
}

// Only names from the known list are returned as they are; other text becomes "other", so a peer
// cannot put its own words into the log. The name is taken from _i, or from model when _i is
// absent or not text, and with neither the result is "missing".
TEST(SanitizedCommandName, NamesOnlyKnownIdentifiers) {
    EXPECT_EQ(tarnwick::sanitizedCommandName(opackDictionary({{"_i", text("hello")}})), "other");
    EXPECT_EQ(tarnwick::sanitizedCommandName(opackDictionary({{"model", text("_hidT")}})), "_hidT");
    EXPECT_EQ(tarnwick::sanitizedCommandName(opackDictionary({{"_i", integer(1)}, {"model", text("_hidC")}})),
              "_hidC");
    EXPECT_EQ(tarnwick::sanitizedCommandName(OPACK::array({})), "missing");
    EXPECT_EQ(tarnwick::sanitizedCommandName(opackDictionary({})), "missing");
    // The count is fixed here, so adding or removing an identifier means updating this number as
    // well.
    EXPECT_EQ(tarnwick::knownMessageIdentifiers().size(), 23u);
}

}  // namespace
