// Dictation into a real GTK text entry through the accessibility bus, read back by the window
// itself over its own control socket.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Base/Json.hpp"
#include "Base/WorkerThread.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "Platform/Linux/AtspiAccessibleText.hpp"
#include "Platform/Linux/XTestTextTyping.hpp"
#include "Support/BusCall.hpp"
#include "Support/ControlSocket.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

const std::string atspiPhone = "a0000000-0000-4000-8000-000000000001";

// The rig, the accessibility service and the controller live for the whole suite: the service
// connects to one bus per process.
class AtspiVoiceInputTests : public ::testing::Test {
protected:
    static inline testsupport::Rig* rig = nullptr;
    static inline platform::AtspiAccessibleText* accessibility = nullptr;

    static void SetUpTestSuite() {
        rig = new testsupport::Rig("atspi-session.sh");
        if (rig->ready()) {
            accessibility = new platform::AtspiAccessibleText(
                rig->value("ATSPI_BUS_ADDRESS"), 0.25, rig->value("BUS_ADDRESS"), rig->value("DISPLAY"));
        }
    }
    static void TearDownTestSuite() {
        delete accessibility;
        accessibility = nullptr;
        delete rig;
        rig = nullptr;
    }

    void SetUp() override {
        ORVANTA_REQUIRE_RIG(*rig);
        ASSERT_TRUE(accessibility->isAvailable());
        typing = std::make_unique<platform::XTestTextTyping>(rig->value("DISPLAY"));
        worker = std::make_unique<base::WorkerThread>();
        controller = std::make_unique<VoiceInputSessionController>(
            clock,
            std::make_unique<AccessibilityVoiceTextInputSink>(*accessibility, *typing, clock, *worker));
        ASSERT_EQ(window("focus entry"), "OK");
        ASSERT_EQ(window("set \"\""), "OK");
    }

    std::string window(const std::string& command) {
        return testsupport::askControlSocket(rig->value("CONTROL"), command);
    }
    std::string entryText() {
        const std::string answer = window("text");
        if (answer.rfind("TEXT ", 0) != 0) return "<" + answer + ">";
        return base::parseJson(answer.substr(5)).value_or(base::Json("<bad>")).get<std::string>();
    }

    // Sends one command and runs the loop (real time) until it is answered.
    CommandResult send(const std::string& action, base::Json payload) {
        std::optional<CommandResult> answer;
        CommandMessage command{action, payload.dump(), 1.7e9, "sig", std::nullopt, atspiPhone, "2.0", "m-1"};
        controller->handleCommand(command, context, true,
                                  [&](CommandResult result) { answer = std::move(result); });
        testsupport::turnLoopUntil(
            loop, [&] { return answer.has_value(); }, std::chrono::seconds(10), std::chrono::milliseconds(2));
        return answer.value_or(CommandResult{.action = action, .error = "no answer"});
    }
    static std::string code(const CommandResult& result) {
        return result.ok ? "ok" : result.error.value_or("?");
    }

    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    std::unique_ptr<platform::XTestTextTyping> typing;
    // A real accessibility worker, as in the application: the bus is asked from its thread only.
    std::unique_ptr<base::WorkerThread> worker;
    std::unique_ptr<VoiceInputSessionController> controller;
    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = atspiPhone};
};

TEST_F(AtspiVoiceInputTests, LiveDictationIsShownCommittedAndCancelled) {
    const std::string first = base::Uuid::random().lowerText();
    ASSERT_EQ(code(send("voice_input_start", {{"sessionID", first}, {"liveOutput", true}})), "ok");
    EXPECT_EQ(code(send("voice_input_update", {{"sessionID", first}, {"revision", 1}, {"text", "hello"}})),
              "ok");
    EXPECT_EQ(entryText(), "hello");
    EXPECT_EQ(code(send("voice_input_update", {{"sessionID", first}, {"revision", 2}, {"text", "help"}})),
              "ok");
    EXPECT_EQ(entryText(), "help");
    EXPECT_EQ(code(send("voice_input_cancel", {{"sessionID", first}})), "ok");
    EXPECT_EQ(entryText(), "");

    ASSERT_EQ(window("set \"Dear \""), "OK");
    const std::string second = base::Uuid::random().lowerText();
    ASSERT_EQ(code(send("voice_input_start", {{"sessionID", second}, {"liveOutput", true}})), "ok");
    EXPECT_EQ(code(send("voice_input_update",
                        {{"sessionID", second}, {"revision", 1}, {"text", "caf\u00E9 \U0001F600"}})),
              "ok");
    EXPECT_EQ(entryText(), "Dear caf\u00E9 \U0001F600");
    EXPECT_EQ(code(send("voice_input_commit", {{"sessionID", second},
                                               {"revision", 2},
                                               {"text", "caf\u00E9 \U0001F600 w\u00F6rld"},
                                               {"commitID", base::Uuid::random().lowerText()}})),
              "ok");
    EXPECT_EQ(entryText(), "Dear caf\u00E9 \U0001F600 w\u00F6rld");
}

TEST_F(AtspiVoiceInputTests, TheFieldIsReadAndReplacedAsAWhole) {
    ASSERT_EQ(window("set \"abc\\u00e9def\""), "OK");
    const std::string session = base::Uuid::random().lowerText();
    ASSERT_EQ(code(send("voice_input_start", {{"sessionID", session}})), "ok");
    const auto read = send("voice_input_read_field", {{"sessionID", session}});
    ASSERT_EQ(code(read), "ok");
    ASSERT_TRUE(read.data && read.data->voiceInputField);
    EXPECT_EQ(read.data->voiceInputField->text, "abc\u00E9def");
    EXPECT_EQ(code(send("voice_input_replace_field",
                        {{"sessionID", session},
                         {"text", "abc\U0001F600e\u0301def"},
                         {"snapshotID", read.data->voiceInputField->snapshotID.lowerText()},
                         {"commitID", base::Uuid::random().lowerText()}})),
              "ok");
    EXPECT_EQ(entryText(), "abc\U0001F600e\u0301def");
}

TEST_F(AtspiVoiceInputTests, APasswordFieldIsRefused) {
    ASSERT_EQ(window("focus password"), "OK");
    const std::string session = base::Uuid::random().lowerText();
    EXPECT_EQ(code(send("voice_input_start", {{"sessionID", session}})), "VOICE_INPUT_SECURE_INPUT");
    ASSERT_EQ(window("focus button"), "OK");
    EXPECT_EQ(code(send("voice_input_start", {{"sessionID", base::Uuid::random().lowerText()}})),
              "VOICE_INPUT_TARGET_UNAVAILABLE");
}

// Characters outside the basic plane and sequences of several code points, shown live, replaced
// by the next words and taken back: the field always ends as the user left it.
TEST_F(AtspiVoiceInputTests, LiveEmojiAndCombinedSequencesAreShownAndTakenBack) {
    const char* const shown[] = {
        "\U0001F600",                 // one character outside the basic plane
        "hello \U0001F600",           // after words, with a space
        "\U0001F1EB\U0001F1F7 flag",  // a flag: two regional indicators
        "ok \U0001F44D\U0001F3FD",    // a skin tone
        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",  // a family joined by ZWJ
        "a\U0001F600b\U0001F600",
    };
    for (const char* text : shown) {
        SCOPED_TRACE(text);
        ASSERT_EQ(window("set \"Dear \""), "OK");
        const std::string session = base::Uuid::random().lowerText();
        ASSERT_EQ(code(send("voice_input_start", {{"sessionID", session}, {"liveOutput", true}})), "ok");
        EXPECT_EQ(
            code(send("voice_input_update", {{"sessionID", session}, {"revision", 1}, {"text", "hello"}})),
            "ok");
        EXPECT_EQ(code(send("voice_input_update", {{"sessionID", session}, {"revision", 2}, {"text", text}})),
                  "ok");
        EXPECT_EQ(entryText(), std::string("Dear ") + text);
        // The preview grows by a skin tone or a joined member: the sequence is replaced whole.
        const std::string longer = std::string(text) + "\U0001F3FB";
        EXPECT_EQ(
            code(send("voice_input_update", {{"sessionID", session}, {"revision", 3}, {"text", longer}})),
            "ok");
        EXPECT_EQ(entryText(), "Dear " + longer);
        EXPECT_EQ(code(send("voice_input_cancel", {{"sessionID", session}})), "ok");
        EXPECT_EQ(entryText(), "Dear ");
    }
}

// Dictation turns the desktop's accessibility switch on again when it was turned off; another
// program's keyboard grab stops it, so the phone can tell its user to wait.
TEST_F(AtspiVoiceInputTests, DictationTurnsAccessibilityOnAgainAndAKeyboardGrabStopsIt) {
    const auto status = [&](const std::string& method, const std::string& arguments) {
        return testsupport::busCall(rig->value("BUS_ADDRESS"), "org.a11y.Bus", "/org/a11y/bus",
                                    "org.freedesktop.DBus.Properties." + method, arguments);
    };
    ASSERT_TRUE(accessibility->isTrusted());
    EXPECT_FALSE(accessibility->isSecureInputEnabled());
    status("Set", "org.a11y.Status IsEnabled '<false>'");
    ASSERT_FALSE(accessibility->isTrusted());
    const std::string switchedOn = base::Uuid::random().lowerText();
    EXPECT_EQ(code(send("voice_input_start", {{"sessionID", switchedOn}})), "ok");
    EXPECT_NE(status("Get", "org.a11y.Status IsEnabled").find("true"), std::string::npos);
    EXPECT_EQ(code(send("voice_input_cancel", {{"sessionID", switchedOn}})), "ok");

    ASSERT_EQ(window("grab"), "OK");
    EXPECT_TRUE(accessibility->isSecureInputEnabled());
    EXPECT_EQ(code(send("voice_input_start", {{"sessionID", base::Uuid::random().lowerText()}})),
              "VOICE_INPUT_SECURE_INPUT");
    ASSERT_EQ(window("ungrab"), "OK");
    EXPECT_FALSE(accessibility->isSecureInputEnabled());

    // Asking never took the keyboard: the entry kept its focus and dictation goes on.
    const std::string session = base::Uuid::random().lowerText();
    ASSERT_EQ(code(send("voice_input_start", {{"sessionID", session}, {"liveOutput", true}})), "ok");
    for (int probe = 0; probe < 5; ++probe) accessibility->isSecureInputEnabled();
    EXPECT_EQ(
        code(send("voice_input_update", {{"sessionID", session}, {"revision", 1}, {"text", "still here"}})),
        "ok");
    EXPECT_EQ(entryText(), "still here");
    EXPECT_EQ(code(send("voice_input_cancel", {{"sessionID", session}})), "ok");
}

TEST_F(AtspiVoiceInputTests, KeyStrokesTypeAnyTextIntoTheFocusedEntry) {
    ASSERT_TRUE(typing->canPostEvents());
    EXPECT_TRUE(typing->typeChunk(0, u"ab\u00E9\U0001F600"));
    EXPECT_TRUE(typing->pressDelete(0));
    EXPECT_TRUE(typing->typeChunk(0, u"z"));
    std::string text;
    testsupport::pollUntil(
        [&] {
            text = entryText();
            return text == "ab\u00E9z";
        },
        std::chrono::seconds(2), std::chrono::milliseconds(20));
    EXPECT_EQ(text, "ab\u00E9z");
}

}  // namespace
}  // namespace orvanta
