// The remote-control and permission gates and the routing by exact action name.
#include "Orvantis/Commands/CommandControllerFixture.hpp"
#include "Orvantis/Wire/MediaKeyRequest.hpp"

namespace commandtest {
namespace {

// Goes through the request's own serialization, so the text follows the wire format and is not a
// copy of it. Fields other than the source and the phase keep their defaults.
std::string heldKey(MediaKeyRequest::HoldPhase phase) {
    MediaKeyRequest request;
    request.sourceID = "system";
    request.holdPhase = phase;
    return request.toJson().dump();
}
const std::string heldKeyEnd = heldKey(MediaKeyRequest::HoldPhase::end);
const std::string heldKeyBegin = heldKey(MediaKeyRequest::HoldPhase::begin);

// Sends each row with its own set of gates and checks either the exact refusal or that none of the
// gate texts came back. Rows that pass may still fail later for another reason, such as a "{}"
// without usable content.
TEST_F(CommandControllerTest, GatesAndRouting) {
    struct Case {
        const char* name;
        CommandMessage message;
        // The three gates are open unless a row closes them.
        bool authorized = true;
        bool canPostEvents = true;
        bool accessibility = true;
        std::optional<std::string> error;  // none: not refused by a gate or the routing
        // False demands that the authorization was not asked. True demands nothing, so it is no
        // proof that it was asked.
        bool asksAuthorization = true;
    };
    const std::string disabled = "Remote control is disabled";
    // Taken from the helper's constants, so a change of wording there does not break the test.
    const std::string eventDenied(PermissionHelper::eventPostingDenied);
    const std::string accessibilityDenied(PermissionHelper::accessibilityDenied);
    // The unknown names show that the name is checked before the remote-control gate: they get
    // "Unknown command" although remote control is off. Releasing a held key passes without the
    // permission to post events, while pressing it is refused, and a request that does not decode
    // is treated like a press.
    const Case cases[] = {
        {"sleep while remote control is off", command("sleep"), false, true, true, disabled},
        {"media_control while off", command("media_control", std::string("{}")), false, true, true, disabled},
        {"get_status while off", command("get_status"), false, true, true, std::nullopt, false},
        {"media_status while off", command("media_status", std::string("{}")), false, true, true,
         std::nullopt, false},
        {"held key released without event posting", command("media_key_hold", heldKeyEnd), true, false, true,
         std::nullopt, false},
        {"held key pressed without event posting", command("media_key_hold", heldKeyBegin), true, false, true,
         eventDenied, false},
        {"held key that does not decode", command("media_key_hold", std::string("{")), true, false, true,
         eventDenied, false},
        {"volume_key without event posting", command("volume_key", std::string("{}")), true, false, true,
         eventDenied},
        {"send_key without accessibility", command("send_key", std::string("a")), true, true, false,
         accessibilityDenied},
        {"lock without accessibility", command("lock"), true, true, false, accessibilityDenied},
        {"brightness without accessibility", command("brightness", std::int64_t{50}), true, true, false,
         accessibilityDenied},
        {"volume needs no permission", command("volume", std::int64_t{40}), true, false, false, std::nullopt},
        {"unknown action while off", command("bogus"), false, true, true, "Unknown command: bogus", false},
        {"listed name in other letter case", command("Volume", std::int64_t{40}), false, true, true,
         "Unknown command: Volume", false},
        {"name with a blank", command("mute "), false, true, true, "Unknown command: mute ", false},
        {"keep-awake status goes to keep-awake, past the gates", command("keep_awake_status"), false, false,
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        authorized = c.authorized;
        permissions.setCanPostEvents(c.canPostEvents);
        permissions.setAccessibilityTrusted(c.accessibility);
        // The fixture's count runs on from row to row, so it starts again here.
        authorizationChecks = 0;
        auto result = run(c.message);
        ASSERT_TRUE(result) << c.name;
        // Refusals also carry the action and the id of the message, as the sender needs both to
        // match the answer.
        EXPECT_EQ(result->action, c.message.action) << c.name;
        EXPECT_EQ(result->messageId, c.message.messageId) << c.name;
        if (c.error) {
            EXPECT_FALSE(result->ok) << c.name;
            EXPECT_EQ(result->error, c.error) << c.name;
            EXPECT_FALSE(result->data) << c.name;
        } else {
            EXPECT_NE(result->error, disabled) << c.name;
            EXPECT_NE(result->error, eventDenied) << c.name;
            EXPECT_NE(result->error, accessibilityDenied) << c.name;
        }
        if (!c.asksAuthorization) {
            EXPECT_EQ(authorizationChecks, 0) << c.name;
        }
    }
    // The sleep row is refused by the remote-control gate, so the count stays at zero for the
    // whole table.
    EXPECT_EQ(keepAwakeManager.prepareCalls, 0) << "a refused sleep never prepares keep-awake";
    // Only two rows reach the media sessions, in table order. The pressed key and the undecodable
    // one were stopped before them, which is why media_key_hold appears once.
    EXPECT_EQ(media->mediaCommands, (std::vector<std::string>{"media_status", "media_key_hold"}));
}

TEST_F(CommandControllerTest, MediaCommandsContinueOnALaterTurn) {
    std::optional<CommandResult> answer;
    executeByOwner(
        v.clock, *controller, command("media_status", std::string("{}")), InboundCommandContext{},
        [] { return true; }, [&](CommandResult result) { answer = std::move(result); });
    // executeByOwner has returned, but the loop has not turned yet, so the posted work is still
    // waiting.
    EXPECT_FALSE(answer);
    EXPECT_FALSE(media) << "the media sessions are made on the first media command, in a later turn";
    v.poll();
    ASSERT_TRUE(answer);
    ASSERT_EQ(media->receiveTimes.size(), 1u);
    // poll() runs the waiting work without moving the virtual clock, so the time taken at posting
    // still equals the current time.
    EXPECT_DOUBLE_EQ(media->receiveTimes.front(), v.clock.uptime());

    // The transport commands are answered in the turn their reading comes back (here: none).
    for (const char* action :
         {"play", "pause", "playpause", "next", "next_track", "previous", "prev_track", "previous_track"}) {
        // No adapter output is scripted, so each reading finds no source and each action ends in
        // the same refusal.
        auto result = run(command(action));
        ASSERT_TRUE(result) << action;
        EXPECT_EQ(result->error, noSystemSourceText) << action;
    }
    // One adapter run for each of the eight actions: an empty reading is not kept for the next
    // command. The media_status above adds none, because RecordingMedia answers it.
    EXPECT_EQ(adapterCommands().size(), 8u);
}

TEST_F(CommandControllerTest, KeepAwakeMissingIsUnavailable) {
    // Has to be set before makeController(), which decides there whether the controller gets the
    // handler or a null pointer. The fixture's constructor has already built one controller with
    // it.
    withKeepAwake = false;
    makeController();
    auto result = run(command("keep_awake_configure", std::string("{}")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "KEEP_AWAKE_UNAVAILABLE");
}

}  // namespace
}  // namespace commandtest
