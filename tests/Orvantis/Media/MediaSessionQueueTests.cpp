/*
 * Checks what the media engine does with commands it cannot run at once, or at all. The first test
 * holds back the system session's reading, so one command stays in progress while others pile up
 * behind it. The second sends unacceptable requests one at a time and expects the right code, with
 * no key tap or hold reaching the routes. Answers are recorded in order of completion, so a
 * refusal can stand ahead of commands sent before it.
 */
#include "MediaSessionFixture.hpp"

namespace {

using namespace mediatest;

TEST_F(MediaSessionTest, OneQueueForAllPhonesBoundedAtFourWaiting) {
    system.holdReads = true;
    send("media_status", statusValue(selectionA), "phone-a", "first");
    // Lets the first command start and get stuck in its read, so that it takes none of the four
    // waiting places.
    loop.poll();
    ASSERT_EQ(system.held.size(), 1u) << "the first command runs";
    // The phones take turns, two commands each, which shows that the limit counts all phones
    // together.
    for (int i = 0; i < 4; ++i) {
        send("media_status", statusValue(selectionA), i % 2 ? "phone-b" : "phone-a",
             "wait-" + std::to_string(i));
    }
    // The fifth to wait is refused inside `send`, without a turn of the loop. The refusal still
    // carries data with the control version, but no media.
    send("media_status", statusValue(selectionA), "phone-b", "fifth");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, "MEDIA_BUSY");
    EXPECT_EQ(answers[0].messageId, "fifth");
    EXPECT_EQ(answers[0].data->mediaControlVersion, 1);
    EXPECT_FALSE(answers[0].data->media);

    // A held key never waits behind the queue.
    send("media_key_hold",
         "{\"context\":" + statusValue(selectionA) +
             ",\"sourceID\":\"s\",\"key\":\"rewind\",\"holdPhase\":\"begin\"}",
         "phone-b", "hold");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].messageId, "hold");
    EXPECT_TRUE(answers[1].ok);

    // Cleared before the release; otherwise the reads of the commands that start next would be
    // held again.
    system.holdReads = false;
    system.releaseHeld();
    // Seven is the refusal and the hold, already in, plus the running command and the four that
    // waited.
    for (int i = 0; i < 200 && answers.size() < 7; ++i) loop.advance(0.01);
    ASSERT_EQ(answers.size(), 7u);
    const std::vector<std::string> order{"first", "wait-0", "wait-1", "wait-2", "wait-3"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The first two places belong to "fifth" and "hold", so "first" is found at index 2.
        EXPECT_EQ(answers[2 + i].messageId, order[i]);
        EXPECT_TRUE(answers[2 + i].ok);
    }
}

TEST_F(MediaSessionTest, InvalidRequestsAreRefusedWithTheirCodes) {
    const std::string context = statusValue(selectionA);
    // A selection that names a source. `controlValue` writes its context right after the 11
    // characters of {"context":, so the upgrade case below can swap this one in at index 11.
    const std::string tabContext =
        statusValue(selectionA, R"({"allowYoukuForeground":false,"sourceID":"tab"})");
    struct Case {
        const char* action;
        std::optional<std::string> value;
        std::optional<std::string> messageId;
        const char* code;
    };
    // Many rows are one detail away from a good request: a hold without its phase, a tap with one,
    // a key without a message identifier, "Play" with a capital. A source named in the selection
    // gets the upgrade code for a control, but the plain one for a hold.
    const Case cases[] = {
        {"media_status", std::nullopt, "m", "MEDIA_INVALID_REQUEST"},
        {"media_status", R"({"selection":{},"selectionID":"0F0A1E1E-0000-4000-8000-00000000000A"})", "m",
         "MEDIA_INVALID_REQUEST"},
        {"media_key_hold", "{\"context\":" + context + R"(,"sourceID":"s","key":"rewind"})", "m",
         "MEDIA_INVALID_REQUEST"},
        {"media_key_hold",
         "{\"context\":" + tabContext + R"(,"sourceID":"s","key":"rewind","holdPhase":"end"})", "m",
         "MEDIA_INVALID_REQUEST"},
        {"media_key", "{\"context\":" + context + R"(,"sourceID":"s","key":"rewind","holdPhase":"begin"})",
         "m", "MEDIA_INVALID_REQUEST"},
        {"media_key", "{\"context\":" + context + R"(,"sourceID":"s","key":"rewind"})", std::nullopt,
         "MEDIA_INVALID_REQUEST"},
        {"media_seek", "{\"context\":" + context + R"(,"sourceID":"s","offsetSeconds":9.99})", "m",
         "MEDIA_INVALID_REQUEST"},
        {"media_seek", "{\"context\":" + context + R"(,"sourceID":"s","offsetSeconds":15})", "m",
         "MEDIA_INVALID_REQUEST"},
        {"media_focus_window", "{\"context\":" + context + R"(,"sourceID":"s","acceptsWindowChoices":true})",
         "m", "MEDIA_INVALID_REQUEST"},
        {"media_focus_chrome_window", "{\"context\":" + context + R"(,"sourceID":"s"})", "m",
         "MEDIA_INVALID_REQUEST"},
        {"media_control", controlValue(selectionA, "s", "play").replace(11, context.size(), tabContext), "m",
         "MEDIA_BROWSER_UPGRADE_REQUIRED"},
        {"media_control", controlValue(selectionA, "s", "Play"), "m", "MEDIA_INVALID_REQUEST"},
    };
    for (const auto& c : cases) {
        // Emptied so that `lastAnswer` waits for a count of one and returns this row's answer.
        answers.clear();
        send(c.action, c.value, "phone-a", c.messageId);
        const auto answer = lastAnswer();
        EXPECT_FALSE(answer.ok) << c.action;
        EXPECT_EQ(answer.error, c.code) << c.action << " " << c.value.value_or("(none)");
        ASSERT_TRUE(answer.data) << c.action;
        EXPECT_EQ(answer.data->mediaControlVersion, 1);
        EXPECT_FALSE(answer.data->media);
    }
    EXPECT_TRUE(routes.taps.empty());
    EXPECT_TRUE(routes.holds.empty());

    answers.clear();
    send("media_status", statusValue(selectionA), "phone-a", std::nullopt);
    EXPECT_TRUE(lastAnswer().ok) << "status needs no message identifier";
    send("media_seek", "{\"context\":" + context + R"(,"sourceID":"s","offsetSeconds":-10})");
    EXPECT_TRUE(lastAnswer().ok);
    // One seek in total: the refused offsets 9.99 and 15 did not reach the routes, while -10 did.
    EXPECT_EQ(routes.seeks.size(), 1u);
    // While a key is held, a well-formed tap is turned away as busy.
    routes.keyHeld = true;
    send("media_key", "{\"context\":" + context + R"(,"sourceID":"s","key":"fastForward"})");
    EXPECT_EQ(lastAnswer().error, "MEDIA_BUSY");
}

}  // namespace
