// Dictation in a session as it starts: the desktop's accessibility switch is off, as it is in a
// fresh GNOME session, and a GTK entry has the focus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Base/WorkerThread.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "Platform/Linux/AtspiAccessibleText.hpp"
#include "Platform/Linux/XTestTextTyping.hpp"
#include "Support/BusCall.hpp"
#include "Support/ChildProgram.hpp"
#include "Support/ControlSocket.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

const std::string freshSessionPhone = "a0000000-0000-4000-8000-000000000002";

// The real accessibility service and voice controller of the application on a rig's desktop.
class FreshSessionDictation {
public:
    explicit FreshSessionDictation(const testsupport::Rig& rig)
        : accessibility(rig.value("ATSPI_BUS_ADDRESS"), 0.25, rig.value("BUS_ADDRESS"), rig.value("DISPLAY")),
          typing_(rig.value("DISPLAY")),
          controller_(clock_, std::make_unique<AccessibilityVoiceTextInputSink>(accessibility, typing_,
                                                                                clock_, worker_)) {}

    // The command's answer code ("ok" for success), the loop turned until it came.
    std::string send(const std::string& action, const base::Json& payload, bool remoteControl = true) {
        std::optional<CommandResult> answer;
        CommandMessage command{action,       payload.dump(),    1.7e9, "sig",
                               std::nullopt, freshSessionPhone, "2.0", "m-1"};
        controller_.handleCommand(command, context_, remoteControl,
                                  [&](CommandResult result) { answer = std::move(result); });
        testsupport::turnLoopUntil(
            loop_, [&] { return answer.has_value(); }, std::chrono::seconds(10),
            std::chrono::milliseconds(2));
        if (!answer) return "no answer";
        return answer->ok ? "ok" : answer->error.value_or("?");
    }
    // Starts a session and commits `text` into the focused field.
    std::string dictate(const std::string& text) {
        const std::string session = base::Uuid::random().lowerText();
        const auto started = send("voice_input_start", {{"sessionID", session}});
        if (started != "ok") return started;
        return send("voice_input_commit", {{"sessionID", session},
                                           {"revision", 1},
                                           {"text", text},
                                           {"commitID", base::Uuid::random().lowerText()}});
    }

    platform::AtspiAccessibleText accessibility;

private:
    platform::XTestTextTyping typing_;
    base::MainLoop loop_;
    base::SystemControlTimeSource clock_{loop_};
    base::WorkerThread worker_;
    VoiceInputSessionController controller_;
    InboundCommandContext context_{.connectionID = base::Uuid::random(), .deviceID = freshSessionPhone};
};

// The accessibility library serves the first accessibility bus of a process for the process's
// life (it can be set up once and ended only at exit) and leaves that bus's address in the
// process's environment: a second rig's desktop in the same process is out of its reach. CTest
// runs every rig case in a process of its own; run together, the later case says so.
std::optional<std::string> accessibilityLibraryServesAnotherBus(const testsupport::Rig& rig) {
    const char* served = std::getenv("AT_SPI_BUS_ADDRESS");
    if (!served || !*served || served == rig.value("ATSPI_BUS_ADDRESS")) return std::nullopt;
    return std::string(
        "this process's accessibility library already serves another desktop's bus; "
        "the case needs a process of its own");
}

// Remote control off leaves the switch as the user has it; with remote control on the first
// dictation turns it on and its text reaches the field.
TEST(VoiceInputFreshSessionRig, DictationWithRemoteControlOnTurnsAccessibilityOn) {
    testsupport::Rig rig("atspi-session.sh", {"--accessibility-off"});
    ORVANTA_REQUIRE_RIG(rig);
    if (auto reason = accessibilityLibraryServesAnotherBus(rig)) GTEST_SKIP() << *reason;
    const auto switchState = [&] {
        return testsupport::busCall(rig.value("BUS_ADDRESS"), "org.a11y.Bus", "/org/a11y/bus",
                                    "org.freedesktop.DBus.Properties.Get", "org.a11y.Status IsEnabled");
    };
    ASSERT_NE(switchState().find("false"), std::string::npos) << switchState();
    FreshSessionDictation dictation(rig);
    ASSERT_TRUE(dictation.accessibility.isAvailable());
    ASSERT_EQ(testsupport::askControlSocket(rig.value("CONTROL"), "focus entry"), "OK");

    EXPECT_EQ(dictation.send("voice_input_start", {{"sessionID", base::Uuid::random().lowerText()}}, false),
              "VOICE_INPUT_DISABLED");
    EXPECT_NE(switchState().find("false"), std::string::npos) << switchState();

    EXPECT_EQ(dictation.dictate("hello"), "ok");
    EXPECT_NE(switchState().find("true"), std::string::npos) << switchState();
    EXPECT_EQ(testsupport::askControlSocket(rig.value("CONTROL"), "text"), "TEXT \"hello\"");
}

// A fresh Wayland session: the text reaches the focused Wayland-native window, which logs what its
// field holds.
TEST(VoiceInputFreshSessionRig, DictationReachesAWaylandWindowInAFreshWaylandSession) {
    testsupport::Rig rig("wayland-session.sh", {"--accessibility-off"});
    ORVANTA_REQUIRE_RIG(rig);
    if (auto reason = accessibilityLibraryServesAnotherBus(rig)) GTEST_SKIP() << *reason;
    ::setenv("XAUTHORITY", rig.value("XAUTHORITY").c_str(), 1);
    FreshSessionDictation dictation(rig);
    ASSERT_TRUE(dictation.accessibility.isAvailable());
    ASSERT_FALSE(dictation.accessibility.isTrusted());
    EXPECT_EQ(dictation.dictate("bonjour"), "ok");
    EXPECT_TRUE(dictation.accessibility.isTrusted());
    const auto probes = testsupport::readTextFile(rig.value("PROBE_LOG"));
    EXPECT_NE(probes.find(R"({"text": "bonjour", "t": )"), std::string::npos) << probes;
    EXPECT_NE(probes.find(R"("win": "wl", "ev": "text")"), std::string::npos) << probes;
}

}  // namespace
}  // namespace orvanta
