// A paired phone's system commands end to end on the real desktop pieces: a private audio
// server, a private X session (where a window stands in for the desktop's volume-key handler)
// and logind mocked on a private bus. Real time, real threads; nothing outside the rigs changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "Orvantis/Commands/CommandControllerFixture.hpp"
#include "Orvantis/Commands/SystemAudioHardware.hpp"
#include "Platform/Linux/LogindSessionControl.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Platform/Linux/PulseAudioProperties.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Platform/Linux/XdgUrlOpener.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Platform/Simulated/SimulatedSessionControl.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/UrlHandlerDesktop.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace commandtest {
namespace {

using KeySym = unsigned long;

// Runs a shell command and returns its output with stderr merged in. The exit status is dropped
// and a pipe that cannot be opened gives an empty string, so callers judge success by searching
// the text.
std::string capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// The desktop side of the X session: a focused window that records the keys it gets and, as a
// desktop does, turns the volume-up key into a volume change on the audio server — over a
// connection of its own held open, as a desktop's volume handler does, so that a loaded machine
// does not spend the controller's confirmation time starting a program for each key.
class Desktop {
public:
    Desktop(const std::string& display, const std::string& pulseServer)
        : window_(display), audioConnection_(pulseServer), audio_(audioConnection_) {
        // The thread starts in the constructor body, when all members are initialised, including
        // stop_ and lock_, which are declared after it. Without a window there is no thread, and
        // no key is ever recorded.
        if (window_) thread_ = std::thread([this] { run(); });
    }
    ~Desktop() {
        // The flag must be set before the join, because run() leaves its loop only when it sees
        // the flag between two waits for a key.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Returns a copy taken under the lock, so a test can compare it while the thread goes on
    // recording.
    std::vector<KeySym> keys() {
        std::lock_guard guard(lock_);
        return keys_;
    }

private:
    void run() {
        while (!stop_) {
            // The wait is bounded so that the loop gets back to the stop flag even when no key
            // arrives.
            auto key = window_.nextKeyPress(50);
            if (!key) continue;
            if (*key == XF86XK_AudioRaiseVolume) {
                // Each press adds 5 to what the server reports at that moment, so two presses from
                // 40 give 45 and then 50. If the state cannot be read the volume stays, but the
                // key is still recorded.
                if (const auto state = audio_.readState()) (void)audio_.setVolume(state->volume + 5);
            }
            // The lock is taken only after the audio calls, so keys() never waits for the server,
            // and a volume key appears in the list only once its volume change has been tried.
            std::lock_guard guard(lock_);
            keys_.push_back(*key);
        }
    }

    testsupport::FocusedWindow window_;
    // Declared before audio_, which is built on this connection and must be destroyed before it.
    platform::PulseAudioProperties audioConnection_;
    SystemAudioHardware audio_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::mutex lock_;
    std::vector<KeySym> keys_;
};

// A command controller on real threads over the given desktop pieces, with the audio helper
// pointed at the rig's audio server.
struct RigCommands {
    // The desktop pieces are passed by reference and stay the caller's. The tests declare them
    // before this object, so they are destroyed after the controller that uses them.
    RigCommands(const testsupport::Rig& pulse, platform::AudioPropertyAccess& audio,
                platform::KeyEventPosting& keys, platform::SystemKeyPosting& systemKeys,
                platform::SessionControl& session, platform::UrlOpener& browser)
        : permissionHelper(permissions),
          keepAwake(keepAwakeManager, [] { return true; }),
          controller(
              [this]() -> base::Awaitable<bool> {
                  // The sleep command first waits for the fake keep-awake manager to prepare, so
                  // no real keep-awake state is involved.
                  co_return co_await keepAwakeManager.prepareForSleepCommand();
              },
              &keepAwake,
              CommandController::Collaborators{
                  .timeSource = clock,
                  .permissions = permissionHelper,
                  .system =
                      SystemController::Collaborators{
                          .loop = loop,
                          .runner = runner,
                          .audio = audio,
                          .keys = keys,
                          .session = session,
                          .workers = std::make_shared<base::ThreadPoolQueue>(2),
                          .audioQueue = std::make_shared<base::ThreadPoolQueue>(1),
                          .remoteAudioQueue = std::make_shared<base::ThreadPoolQueue>(1),
                          .audioFallback = helperRequest(pulse),
                          .urlOpener = &browser,
                      },
                  .media =
                      CommandController::Collaborators::Media{
                          .runner = runner,
                          .nowPlaying = {.readQueue = std::make_shared<base::ThreadPoolQueue>(1),
                                         .sendQueue = std::make_shared<base::ThreadPoolQueue>(1)},
                          .runningProcesses = {},
                          .systemKeys = systemKeys,
                          .makeMediaSessions = {},
                      },
                  .bluetoothWake = bluetooth,
                  .makeAppleTVSystemActions = nullptr,
              }) {}

    // Static so that a test can run exactly the request the controller gets as its audio fallback
    // and compare the two readings. Going through env sets PULSE_SERVER for the helper alone and
    // leaves the test process's environment as it was. The helper is found relative to the
    // fixtures folder, two levels up.
    static platform::BoundedProcessRequest helperRequest(const testsupport::Rig& pulse) {
        const auto helper = testsupport::fixturesFolder().parent_path().parent_path() / "Orvantis" /
                            "Commands" / "Helpers" / "orvanta-audio-state";
        return {"/usr/bin/env",
                {"PULSE_SERVER=" + pulse.value("PULSE_SERVER"), helper.string()},
                2.0,
                4096,
                65536,
                nullptr};
    }

    // Turns the asynchronous command into a blocking call: the answer is stored and stops the
    // loop, which is what lets this function return. Authorization is granted throughout.
    CommandResult run(CommandMessage message) {
        std::optional<CommandResult> answer;
        executeByOwner(
            clock, controller, message, InboundCommandContext{}, [] { return true; },
            [&](CommandResult result) {
                answer = std::move(result);
                loop.stop();
            });
        // Ends the wait after 15 seconds if no answer comes, so a stuck command fails its test
        // instead of hanging it.
        const auto guard = loop.callAfter(15, [&] { loop.stop(); });
        // An answer given before executeByOwner returned leaves nothing to wait for, so the loop
        // is not entered.
        if (!answer) loop.run();
        // The same loop serves the next command, which a timer left over from this one would
        // otherwise cut short.
        loop.cancel(guard);
        // A timeout becomes an ordinary failed result with the text "no answer", which the tests
        // print along with the failed check.
        return answer.value_or(CommandResult{message.action, false, "no answer"});
    }

    // Order matters here: the clock is built on the loop, each helper on the object declared
    // before it, and the controller on all of them. Being last, the controller is also destroyed
    // first.
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    platform::PosixBoundedProcessRunner runner;
    platform::SimulatedPermissions permissions;
    PermissionHelper permissionHelper;
    FakeBluetoothWake bluetooth;
    FakeKeepAwake keepAwakeManager;
    KeepAwakeCommandHandler keepAwake;
    CommandController controller;
};

TEST(CommandControllerRigs, PhoneCommandsActOnTheDesktop) {
    testsupport::Rig pulse("pulse.sh");
    ORVANTA_REQUIRE_RIG(pulse);
    testsupport::Rig x("x-session.sh");
    ORVANTA_REQUIRE_RIG(x);
    testsupport::Rig bus("dbus-mock.sh", {"system", "logind"});
    ORVANTA_REQUIRE_RIG(bus);

    const std::string busSend =
        "dbus-send --bus=" + bus.value("BUS_ADDRESS") + " --print-reply --dest=org.freedesktop.login1 ";
    // The path ends in the same session name, auto, that AddSession registers and that
    // LogindSessionControl is given below; the three have to agree.
    const std::string session = "/org/freedesktop/login1/session/auto";
    // The session object has to exist before methods can be added to it, so this call comes first.
    capture(busSend +
            "/org/freedesktop/login1 org.freedesktop.DBus.Mock.AddSession string:auto string:seat0 "
            "uint32:1000 string:tester boolean:true");
    // The signature ssu is subsystem, device name and value. The mock does nothing with a call
    // except record it, and the record is read back after the brightness command.
    capture(busSend + session +
            " org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.login1.Session "
            "string:SetBrightness string:ssu string: string:");
    // The mocked Lock sets LockedHint to true, so anyone reading that property afterwards sees a
    // locked session.
    capture(busSend + session +
            " org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.login1.Session "
            "string:Lock string: string: 'string:self.UpdateProperties(\"org.freedesktop.login1."
            "Session\", {\"LockedHint\": dbus.Boolean(True)})'");

    testsupport::TemporaryDirectory folder;
    std::filesystem::create_directories(folder.path() / "backlight" / "panel");
    // A maximum of 1000 makes the conversion from percent visible: 50 % must arrive at logind as
    // 500.
    std::ofstream(folder.path() / "backlight" / "panel" / "max_brightness") << "1000\n";
    testsupport::UrlHandlerDesktop browser({"http", "https"});
    // Points pactl at the private server and at the rig's own home folder, so the user's sound
    // settings are neither read nor changed.
    const std::string pulseEnvironment =
        "PULSE_SERVER=" + pulse.value("PULSE_SERVER") + " HOME=" + (pulse.workFolder() / "home").string();

    platform::XTestKeyEventPoster keys(x.value("DISPLAY"));
    // The poster is connected first: it keeps X errors from ending the process.
    ASSERT_TRUE(keys.canPostEvents());
    Desktop desktop(x.value("DISPLAY"), pulse.value("PULSE_SERVER"));
    platform::PulseAudioProperties audio(pulse.value("PULSE_SERVER"));
    platform::LogindSessionControl logind({.busAddress = bus.value("BUS_ADDRESS"),
                                           .sessionId = "auto",
                                           .backlightRoot = folder.path() / "backlight"});
    platform::XdgUrlOpener opener({.portalBus = "", .environment = browser.environment()});
    // The one X poster serves both for ordinary keys and for system keys, so everything posted
    // reaches the same focused window in order.
    RigCommands rig(pulse, audio, keys, keys, logind, opener);
    auto& runner = rig.runner;
    const auto run = [&](CommandMessage message) { return rig.run(std::move(message)); };

    auto volume = run(command("volume", std::int64_t{40}));
    EXPECT_TRUE(volume.ok) << volume.error.value_or("");
    ASSERT_TRUE(volume.data);
    EXPECT_EQ(volume.data->volume, 40);
    // pactl asks the server itself, so this check does not depend on what the controller says it
    // did.
    EXPECT_NE(capture(pulseEnvironment + " pactl get-sink-volume @DEFAULT_SINK@").find("40%"),
              std::string::npos);

    auto mute = run(command("mute"));
    EXPECT_TRUE(mute.ok);
    EXPECT_EQ(mute.data->muted, true);
    auto status = run(command("get_status"));
    EXPECT_TRUE(status.ok);
    // Muting leaves the level alone: the status still reports 40 while muted is true.
    EXPECT_EQ(status.data->volume, 40);
    EXPECT_EQ(status.data->muted, true);
    // Unmuting is needed for the next check as well, which expects the helper to read 40 and not
    // muted.
    EXPECT_TRUE(run(command("unmute")).ok);

    // The helper reads the same state as the application's own connection.
    auto helperRun = runner.run(RigCommands::helperRequest(pulse));
    ASSERT_TRUE(helperRun);
    EXPECT_EQ(SystemAudioStateReader::parseFallbackOutput(helperRun->stdoutData),
              (SystemAudioState{40, false}));

    // The controller only posts the key; the Desktop thread changes the volume. Two steps of 5
    // take the sink from 40 to 50, and the answer has to carry the level reached.
    auto volumeKey = run(command("volume_key", std::string(R"({"version":1,"direction":"up","steps":2})")));
    EXPECT_TRUE(volumeKey.ok) << volumeKey.error.value_or("");
    if (volumeKey.data) {
        EXPECT_EQ(volumeKey.data->volume, 50);
    }

    EXPECT_TRUE(run(command("send_key", std::string("x"))).ok);
    EXPECT_TRUE(run(command("send_key", std::string("return"))).ok);
    // Keys reach the window on another thread, so an answered command does not mean a recorded
    // key. The wait ends at four keys, two volume presses and two letters' worth of typing, and
    // the comparison below then checks their order and that there are no extras.
    testsupport::pollUntil([&] { return desktop.keys().size() >= 4; }, std::chrono::seconds(2),
                           std::chrono::milliseconds(20));
    EXPECT_EQ(desktop.keys(),
              (std::vector<KeySym>{XF86XK_AudioRaiseVolume, XF86XK_AudioRaiseVolume, XK_x, XK_Return}));

    EXPECT_TRUE(run(command("brightness", std::int64_t{50})).ok);
    // Half of the panel's maximum of 1000 is 500, found in the mock's record of calls.
    EXPECT_NE(capture(busSend + session + " org.freedesktop.DBus.Mock.GetMethodCalls string:SetBrightness")
                  .find("uint32 500"),
              std::string::npos);
    EXPECT_TRUE(run(command("lock")).ok);
    EXPECT_TRUE(run(command("sleep")).ok);
    // Suspend takes one boolean, whether the user may be asked to authorize; the recorded false
    // means that no prompt was allowed.
    EXPECT_NE(
        capture(busSend + "/org/freedesktop/login1 org.freedesktop.DBus.Mock.GetMethodCalls string:Suspend")
            .find("boolean false"),
        std::string::npos);
    // The desktop takes the page and the browser it starts keeps running after the answer.
    EXPECT_TRUE(run(command("open_url", std::string("https://example.org/page"))).ok);
    // The handler is a process of its own and may report the address after the command was
    // answered, hence the wait.
    EXPECT_EQ(browser.waitForAddress(std::chrono::seconds(5)), "https://example.org/page");
    for (const auto handler : browser.handlerProcesses())
        EXPECT_TRUE(testsupport::UrlHandlerDesktop::isRunning(handler));
}

// PulseAudio lets a sink go above 100 %; every reading then counts as full volume, so the phone
// still sees the volume and can bring it down.
TEST(CommandControllerRigs, ASinkAboveFullVolumeReadsAsFullAndComesBackDown) {
    testsupport::Rig pulse("pulse.sh");
    ORVANTA_REQUIRE_RIG(pulse);
    const std::string pactl = "PULSE_SERVER=" + pulse.value("PULSE_SERVER") +
                              " HOME=" + (pulse.workFolder() / "home").string() + " pactl ";
    // Sets the level past the controller, straight on the server.
    const auto setLoud = [&] { capture(pactl + "set-sink-volume @DEFAULT_SINK@ 150%"); };
    setLoud();
    // If the server refused 150 %, the checks below would pass without testing anything, so the
    // test stops here.
    ASSERT_NE(capture(pactl + "get-sink-volume @DEFAULT_SINK@").find("150%"), std::string::npos);

    platform::PulseAudioProperties audio(pulse.value("PULSE_SERVER"));
    // No X session here: the presses are only recorded, and nothing acts on them until onPress is
    // set.
    platform::RecordingKeyEvents keys;
    platform::SimulatedSessionControl session;
    platform::RecordingUrlOpener browser;
    RigCommands rig(pulse, audio, keys, keys, session, browser);

    for (const auto* action : {"get_status", "remote_volume_status"}) {
        auto status = rig.run(command(action));
        EXPECT_TRUE(status.ok) << action;
        ASSERT_TRUE(status.data) << action;
        EXPECT_EQ(status.data->volume, 100) << action;
        EXPECT_EQ(status.data->muted, false) << action;
    }
    // The fallback helper has to cap its reading too, or the volume would jump whenever the
    // controller switched to it.
    auto helper = rig.runner.run(RigCommands::helperRequest(pulse));
    ASSERT_TRUE(helper);
    EXPECT_EQ(SystemAudioStateReader::parseFallbackOutput(helper->stdoutData),
              (SystemAudioState{100, false}));

    auto down = rig.run(command("volume_down"));
    EXPECT_TRUE(down.ok) << down.error.value_or("");
    // The step starts from the capped reading, not from the real level: 150 counts as 100, and 10
    // less is 90. The leading space keeps 190% from matching.
    EXPECT_NE(capture(pactl + "get-sink-volume @DEFAULT_SINK@").find(" 90%"), std::string::npos);

    // As the desktop does, the volume key steps the sink; from 150 % the reading stays full.
    setLoud();
    // Plays the desktop's part: the sink goes from 150 to 140 while the controller reads 100
    // before and after. The command must still succeed although the reading did not move.
    keys.onPress = [&](platform::NamedKey pressed) {
        if (pressed == platform::NamedKey::volumeDown) capture(pactl + "set-sink-volume @DEFAULT_SINK@ -10%");
    };
    auto key = rig.run(command("volume_key", std::string(R"({"version":1,"direction":"down","steps":1})")));
    EXPECT_TRUE(key.ok) << key.error.value_or("");
    EXPECT_NE(capture(pactl + "get-sink-volume @DEFAULT_SINK@").find("140%"), std::string::npos);
    // With no handler left, a key press can no longer change the sink, so the level after
    // volume_up is the controller's own doing.
    keys.onPress = nullptr;
    setLoud();
    auto up = rig.run(command("volume_up"));
    EXPECT_TRUE(up.ok) << up.error.value_or("");
    // Going up also starts from the capped 100 and cannot pass it, so the sink comes down from 150
    // to 100.
    EXPECT_NE(capture(pactl + "get-sink-volume @DEFAULT_SINK@").find("100%"), std::string::npos);
}

}  // namespace
}  // namespace commandtest
