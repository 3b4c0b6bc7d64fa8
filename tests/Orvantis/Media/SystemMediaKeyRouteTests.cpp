/*
 * Drives the route that turns a phone's media key requests into key events, from the request down
 * to a recorder that lists what was posted. The route gets callbacks that look up the target a
 * request names, compare it with the session the client reads and tell whether remote control is
 * switched on; a request that passes reaches the recorder as a tap or through the hold. Reads and
 * sends share one queue on a virtual loop, so the helpers poll that loop before they return the
 * answer.
 */
#include <gtest/gtest.h>

#include "Orvantis/Commands/CommandControllerFixture.hpp"
#include "Orvantis/Media/SystemMediaKeyRoute.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;
using KeyPhase = platform::SystemKeyPhase;
using platform::SystemKey;
using HoldPhase = MediaKeyRequest::HoldPhase;

// The members are public because the failure cases change the fixture through a plain
// SystemMediaKeyRouteTest reference, which protected access from a test's derived class would not
// allow.
class SystemMediaKeyRouteTest : public ::testing::Test {
public:
    SystemMediaKeyRouteTest() {
        MediaRemoteNowPlayingInfo playing;
        playing.isSystemSession = true;
        playing.bundleIdentifier = "mpv";
        playing.processIdentifier = 4242;
        session = playing;
    }

    MediaKeyRequest request(std::optional<HoldPhase> phase, std::string source = "mpv:4242:1") {
        MediaKeyRequest r;
        r.sourceID = std::move(source);
        r.key = MediaKeyRequest::Key::rewind;
        r.holdPhase = phase;
        return r;
    }
    // The callback writes the answer into a local, so it has to arrive during the poll; an empty
    // result means that no answer came.
    std::optional<CommandResult> hold(const MediaKeyRequest& r, const base::Uuid& connection) {
        std::optional<CommandResult> answer;
        CommandMessage message{.action = "media_key_hold", .messageId = "abcdefghijk"};
        route.handleHold(
            r, message, connection, [this] { return authorized; },
            [&](CommandResult result) { answer = std::move(result); });
        v.poll();
        return answer;
    }
    std::optional<CommandResult> tap(const MediaKeyRequest& r) {
        std::optional<CommandResult> answer;
        route.tap(
            r, CommandMessage{.action = "media_key"}, [this] { return authorized; },
            [&](CommandResult result) { answer = std::move(result); });
        v.poll();
        return answer;
    }
    std::optional<std::string> error(const std::optional<CommandResult>& result) {
        return result ? result->error : std::optional<std::string>("no answer");
    }

    inline static const base::Uuid phoneA = base::Uuid::random();
    inline static const base::Uuid phoneB = base::Uuid::random();
    // The order of declaration matters from here on: the loop serves the queue, the hold and the
    // client, the recorder serves the key events, and the route takes the client, the hold and the
    // key events, so each has to be built before what uses it.
    testsupport::VirtualLoop v;
    std::shared_ptr<commandtest::LoopQueue> queue = std::make_shared<commandtest::LoopQueue>(v.loop);
    MediaRemoteClient::Reading session;
    // The callbacks below read these flags when they are called, so a test can change them between
    // two requests without building the route again.
    bool authorized = true;
    bool switchedOn = true;
    bool targetRunning = true;
    platform::RecordingKeyEvents keys;
    SystemAudioKeyEvents keyEvents{keys};
    SystemMediaKeyHold keyHold{v.clock, [this](const auto& event) { keyEvents.postEvent(event); },
                               [this] { return keyEvents.canPostEvents(); }};
    MediaRemoteClient client{MediaRemoteClient::Collaborators{
        .clock = v.clock,
        .readQueue = queue,
        .sendQueue = queue,
        .readSystem = [this] { return session; },
        .readFallback = {},
        .isMusicRunning = [] { return false; },
        .runCommand = {},
        .systemSeekFixEnabled = {},
    }};
    SystemMediaKeyRoute route{SystemMediaKeyRoute::Collaborators{
        .clock = v.clock,
        .client = client,
        .hold = keyHold,
        .keyEvents = keyEvents,
        .findTarget = [this](const std::string& source,
                             const std::optional<std::string>&) -> std::optional<MediaTargetApplication> {
            if (!targetRunning || source != "mpv:4242:1") return std::nullopt;
            return MediaTargetApplication{4242, "mpv"};
        },
        .configurationRemoteControlEnabled = [this] { return switchedOn; },
        .isSystemSessionOwner =
            [](const MediaRemoteNowPlayingInfo& reading, const MediaTargetApplication& target,
               const std::string&) { return reading.processIdentifier == target.processIdentifier; },
    }};
};

// Begin posts keyDown and keyRepeat, repeatPress one more keyRepeat and end the keyUp; the refused
// begins, the tap and the repeat with another context add nothing to those four.
TEST_F(SystemMediaKeyRouteTest, AHoldPressesRepeatsAndReleasesTheKey) {
    ASSERT_TRUE(hold(request(HoldPhase::begin), phoneA)->ok);
    EXPECT_EQ(error(hold(request(HoldPhase::begin), phoneA)), "MEDIA_BUSY");
    EXPECT_EQ(error(hold(request(HoldPhase::begin), phoneB)), "MEDIA_BUSY");
    EXPECT_EQ(error(tap(request(std::nullopt))), "MEDIA_SEND_FAILED") << "the hold owns the key";
    ASSERT_TRUE(hold(request(HoldPhase::repeatPress), phoneA)->ok);
    // The source, key and connection are the same as before, so the changed selection in the
    // context is enough to reject the repeat.
    auto otherContext = request(HoldPhase::repeatPress);
    otherContext.context.selectionID = base::Uuid::random();
    EXPECT_EQ(error(hold(otherContext, phoneA)), "MEDIA_TARGET_CHANGED");
    const auto generation = client.generation();
    ASSERT_TRUE(hold(request(HoldPhase::end), phoneA)->ok);
    EXPECT_GT(client.generation(), generation) << "the position moved while the key was down";
    EXPECT_EQ(keys.systemEvents(), (std::vector<platform::RecordingKeyEvents::SystemEvent>{
                                       {SystemKey::rewind, KeyPhase::keyDown},
                                       {SystemKey::rewind, KeyPhase::keyRepeat},
                                       {SystemKey::rewind, KeyPhase::keyRepeat},
                                       {SystemKey::rewind, KeyPhase::keyUp}}));
    EXPECT_TRUE(hold(request(HoldPhase::end), phoneA)->ok) << "an end without a hold still succeeds";
    EXPECT_EQ(keys.systemEvents().size(), 4u);
}

TEST_F(SystemMediaKeyRouteTest, ARepeatAfterTheLeaseRanOutFindsNoHold) {
    ASSERT_TRUE(hold(request(HoldPhase::begin), phoneA)->ok);
    // The clock alone ends the lease and lifts the key, without a request from the phone; the late
    // repeat is then refused because its hold is gone.
    v.advance(SystemMediaKeyHold::leaseDuration + 0.01);
    EXPECT_EQ(keys.systemEvents().back(),
              (platform::RecordingKeyEvents::SystemEvent{SystemKey::rewind, KeyPhase::keyUp}));
    EXPECT_EQ(error(hold(request(HoldPhase::repeatPress), phoneA)), "MEDIA_TARGET_CHANGED");
}

TEST_F(SystemMediaKeyRouteTest, FailedBeginsLeaveNoLeaseBehind) {
    struct Case {
        std::string name;
        std::function<void(SystemMediaKeyRouteTest&)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"the target quit", [](auto& t) { t.targetRunning = false; }, "MEDIA_TARGET_CHANGED"},
        {"switched off in the settings", [](auto& t) { t.switchedOn = false; }, "Remote control is disabled"},
        {"another app owns the session", [](auto& t) { t.session->processIdentifier = 7; },
         "MEDIA_TARGET_CHANGED"},
        {"nothing playing", [](auto& t) { t.session = MediaRemoteNowPlayingInfo{}; }, "MEDIA_TARGET_CHANGED"},
        {"no event posting", [](auto& t) { t.keys.setCanPost(false); },
         "PERMISSION_DENIED: Event-posting permission required"},
        {"phone unpaired", [](auto& t) { t.authorized = false; }, "Remote control is disabled"},
    };
    const auto healthy = session;
    for (const auto& c : cases) {
        // Each case breaks one condition, so everything is put back first; otherwise the error
        // could come from the case before. The recorder is not cleared, so finding it empty also
        // covers the earlier cases.
        authorized = switchedOn = targetRunning = true;
        session = healthy;
        keys.setCanPost(true);
        c.arrange(*this);
        EXPECT_EQ(error(hold(request(HoldPhase::begin), phoneA)), c.error) << c.name;
        // The hold by itself keeps a lease when its events cannot be made, so it is up to the
        // route that a failed begin leaves none; a leftover would answer the next begin with
        // MEDIA_BUSY.
        EXPECT_FALSE(keyHold.activeLease()) << c.name;
        EXPECT_EQ(error(tap(request(std::nullopt))), c.error) << c.name << " (tap)";
        EXPECT_TRUE(keys.systemEvents().empty()) << c.name;
    }
}

TEST_F(SystemMediaKeyRouteTest, ATapPressesTheKeyOnce) {
    auto result = tap(request(std::nullopt));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_FALSE(result->data);
    EXPECT_EQ(keys.systemEvents(),
              (std::vector<platform::RecordingKeyEvents::SystemEvent>{{SystemKey::rewind, KeyPhase::keyDown},
                                                                      {SystemKey::rewind, KeyPhase::keyUp}}));
    // A hold request must carry a phase; the same request without one is a valid tap.
    EXPECT_EQ(error(hold(request(std::nullopt), phoneA)), "MEDIA_INVALID_REQUEST");
}

}  // namespace
