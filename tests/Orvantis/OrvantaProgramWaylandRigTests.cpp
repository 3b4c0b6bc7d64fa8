// The built application in a Wayland session (headless mutter with Xwayland, the desktop portal,
// the accessibility bus), driven by a paired phone (tests/peers/desktop-phone.mjs) as a user's
// phone drives it: the first input brings the desktop's consent dialog, which is answered through
// the accessibility bus as a screen reader would, and what the phone sends is read back from the
// probe windows.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>
#include <chrono>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Orvantis/Core/BluetoothWakeConfiguration.hpp"
#include "Platform/Linux/BluezBluetoothRadio.hpp"
#include "Support/BusCall.hpp"
#include "Support/BusScript.hpp"
#include "Support/ChildProgram.hpp"
#include "Support/NodePeer.hpp"
#include "Support/PollUntil.hpp"
#include "Support/PrivateAddressPrefix.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WaylandDesktop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::readTextFile;

// The application in the rig's session, with a phone paired through the files pairing leaves.
class WaylandProgram {
public:
    // `configuration` is added to what pairing leaves in the configuration file.
    WaylandProgram(const testsupport::WaylandDesktop& desktop, const fs::path& folder,
                   std::vector<std::string> environment = {}, const json& configuration = json::object())
        : home_(folder / "home"), log_(folder / "program.log") {
        fs::create_directories(home_);
        phone = json::parse(
            testsupport::commandOutput(
                "node '" +
                (testsupport::fixturesFolder().parent_path() / "install" / "pair-phone.mjs").string() +
                "' '" + home_.string() + "'"),
            nullptr, false);
        const auto configurationFile = home_ / ".local/share/Orvanta/config.json";
        auto written = json::parse(readTextFile(configurationFile), nullptr, false);
        written.update(configuration);
        std::ofstream(configurationFile, std::ios::trunc) << written.dump();
        const auto& rig = desktop.rig;
        // The child's runtime folder is its home: the compositor's socket is named by its path.
        environment.insert(
            environment.end(),
            {"WAYLAND_DISPLAY=" + rig.value("XDG_RUNTIME_DIR") + "/" + rig.value("WAYLAND_DISPLAY"),
             "DISPLAY=" + rig.value("DISPLAY"), "XAUTHORITY=" + rig.value("XAUTHORITY"),
             "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
             // As a desktop starts it: the accessibility bus is the session's.
             "AT_SPI_BUS_ADDRESS"});
        program_.emplace(ORVANTA_EXECUTABLE, home_, log_,
                         testsupport::ChildProgram::Options{.sessionBus = rig.value("BUS_ADDRESS"),
                                                            .environment = std::move(environment),
                                                            // As the session's autostart starts it: no
                                                            // window of its own opens and takes the focus.
                                                            .arguments = {"--login-item"}});
        port = testsupport::waitUntilListening(*program_, home_);
    }
    ~WaylandProgram() {
        if (!program_) return;
        program_->signal(SIGTERM);
        if (!program_->waitForExit(30s)) program_->signal(SIGKILL);
    }

    bool logHas(const std::string& text, std::chrono::seconds limit = 20s) const {
        return testsupport::pollUntil([&] { return readTextFile(log_).find(text) != std::string::npos; },
                                      limit, 50ms);
    }
    std::string log() const { return readTextFile(log_); }
    const fs::path& home() const { return home_; }

    json phone;
    std::optional<int> port;

private:
    fs::path home_;
    fs::path log_;
    std::optional<testsupport::ChildProgram> program_;
};

// The phone's answers to `action`, in order.
std::vector<json> resultsOf(const testsupport::NodePeerRun& run, const std::string& action) {
    std::vector<json> found;
    for (const auto& event : run.all("result"))
        if (event.value("action", "") == action) found.push_back(event);
    return found;
}

std::string eventsText(const testsupport::NodePeerRun& run) {
    return json(run.events).dump();
}

// The paired phone of `program` taking `steps` on a thread of its own, so that the test can answer
// the desktop meanwhile; `run` holds what it printed once the thread is joined.
std::thread phoneTakes(const WaylandProgram& program, json steps, int timeoutMs,
                       testsupport::NodePeerRun& run) {
    return std::thread([&program, &run, steps = std::move(steps), timeoutMs] {
        run = testsupport::runNodePeer("desktop-phone.mjs", {{"port", program.port.value_or(0)},
                                                             {"phone", program.phone},
                                                             {"steps", steps},
                                                             {"timeoutMs", timeoutMs}});
    });
}

bool fileAppears(const fs::path& path, std::chrono::seconds limit = 40s) {
    return testsupport::pollUntil([&] { return fs::exists(path); }, limit, 20ms);
}

struct OrvantaProgramWaylandRig : ::testing::Test {
    testsupport::WaylandDesktop desktop{{}, 30s};
    testsupport::TemporaryDirectory folder;

    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        ORVANTA_REQUIRE_RIG(desktop.rig);
    }
    fs::path mark(const std::string& name) const { return folder.path() / name; }
    void dumpEvents(std::size_t from) const {
        for (const auto& event : desktop.probeEvents(from)) std::cerr << event.dump() << '\n';
    }
};

TEST_F(OrvantaProgramWaylandRig, ThePhonesPointerKeysAndDictationReachTheFocusedWaylandWindowOnceAllowed) {
    // Set into the entry after the typed k, at its caret, byte for byte.
    const std::string dictated = " h\u00E9llo w\u00F6rld \U0001F600";
    WaylandProgram program(desktop, folder.path());
    ASSERT_TRUE(program.port) << program.log();
    testsupport::NodePeerRun run;
    std::thread phone = phoneTakes(
        program,
        json::array({
            {{"pointerStart", {{"untilOkMs", 30000}}}},
            {{"touch", mark("started").string()}},
            {{"awaitFile", mark("go").string()}},
            {{"motion", {{"gesture", 1}, {"sequence", 1}, {"x", 0}, {"y", 0}, {"phase", 0}}}},
            {{"motion", {{"gesture", 1}, {"sequence", 2}, {"x", 25}, {"y", 10}, {"phase", 1}}}},
            {{"motion", {{"gesture", 1}, {"sequence", 3}, {"x", 40}, {"y", 30}, {"phase", 2}}}},
            {{"pointer",
              {{"action", "pointer_gesture_checkpoint"},
               {"payload", {{"g", 1}, {"fx", 40}, {"fy", 30}, {"fb", 0}, {"mp", 2}}}}}},
            {{"pointer", {{"action", "pointer_click"}, {"payload", {{"b", "left"}, {"c", 1}}}}}},
            {{"pointer",
              {{"action", "pointer_scroll"},
               {"payload", {{"x", 0}, {"y", -30}, {"p", "began"}}},
               {"reply", false}}}},
            {{"pointer", {{"action", "pointer_scroll"}, {"payload", {{"p", "ended"}}}, {"reply", false}}}},
            {{"command", {{"action", "send_key"}, {"value", "k"}}}},
            {{"command", {{"action", "send_key"}, {"value", "return"}}}},
            {{"dictate", dictated}},
        }),
        90000, run);

    // The first input asks the desktop; its dialog is answered as a screen reader user would.
    ASSERT_TRUE(program.logHas("remote input consent is now asking")) << program.log();
    const bool allowed = desktop.allowRemoteInput();
    const bool started = allowed && fileAppears(mark("started"));
    // What the dialog's closing and the rig's priming sent the window is not the phone's.
    desktop.letEventsSettle();
    const auto from = desktop.probeLines();
    const auto before = desktop.lastPointer();
    std::ofstream(mark("go")).close();
    phone.join();
    ASSERT_TRUE(allowed) << program.log();
    ASSERT_TRUE(started) << eventsText(run) << program.log();

    const auto starts = resultsOf(run, "pointer_session_start");
    ASSERT_GE(starts.size(), 2u) << eventsText(run);
    EXPECT_EQ(starts.front().value("error", ""), "PERMISSION_REQUIRED: PostEvent access required");
    EXPECT_TRUE(starts.back().value("ok", false)) << eventsText(run);
    for (const auto* action : {"pointer_click", "send_key", "voice_input_start", "voice_input_commit"}) {
        EXPECT_FALSE(resultsOf(run, action).empty()) << action << eventsText(run) << program.log();
        for (const auto& result : resultsOf(run, action))
            EXPECT_TRUE(result.value("ok", false)) << action << eventsText(run) << program.log();
    }

    // The visible pointer moved by what the gesture travelled, over the Wayland-native window.
    ASSERT_TRUE(before);
    EXPECT_TRUE(testsupport::pollUntil([&] {
        const auto now = desktop.lastPointer();
        return now && now->first == before->first + 40 && now->second == before->second + 30;
    })) << desktop.lastPointer().value_or(std::pair{0.0, 0.0}).first;
    EXPECT_TRUE(desktop.waitFor(from, "wl", "press", {{"button", 1}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "release", {{"button", 1}}));
    // A smooth scroll (GDK's direction 4) downwards, for the phone's negative delta.
    EXPECT_TRUE(testsupport::pollUntil([&] {
        for (const auto& event : desktop.probeEvents(from))
            if (event.value("win", "") == "wl" && event.value("ev", "") == "scroll" &&
                event.value("dir", 0) == 4 && event.value("dy", 0.0) > 0)
                return true;
        return false;
    }));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "key", {{"key", "k"}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "key", {{"key", "Return"}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "text", {{"text", "k"}}));
    EXPECT_TRUE(desktop.waitFor(from, "wl", "text", {{"text", "k" + dictated}}));

    // The X11 window beside it got none of it: the marker of the user's own keyboard goes to the
    // focused window after everything the phone sent.
    ASSERT_TRUE(desktop.userMarker(88, "F12", from));
    for (const auto* kind : {"press", "release", "key", "text", "scroll"})
        EXPECT_FALSE(desktop.got(from, "x11", kind)) << kind;
    if (HasFailure()) dumpEvents(from);
}

TEST_F(OrvantaProgramWaylandRig, ARefusedDialogPostsNothingAndThePhoneGetsThePermissionAnswers) {
    WaylandProgram program(desktop, folder.path());
    ASSERT_TRUE(program.port) << program.log();
    const auto from = desktop.probeLines();
    const auto before = desktop.lastPointer();
    testsupport::NodePeerRun run;
    std::thread phone = phoneTakes(program,
                                   json::array({
                                       {{"pointerStart", {{"untilOkMs", 0}}}},
                                       {{"awaitFile", mark("refused").string()}},
                                       {{"pointerStart", {{"untilOkMs", 0}}}},
                                       {{"command", {{"action", "send_key"}, {"value", "k"}}}},
                                       {{"command", {{"action", "send_key"}, {"value", "return"}}}},
                                       {{"command", {{"action", "volume_key"}, {"value", "up"}}}},
                                   }),
                                   60000, run);
    ASSERT_TRUE(program.logHas("remote input consent is now asking")) << program.log();
    const bool refused = desktop.refuseRemoteInput() && program.logHas("remote input consent is now refused");
    std::ofstream(mark("refused")).close();
    phone.join();
    ASSERT_TRUE(refused) << program.log();

    const auto starts = resultsOf(run, "pointer_session_start");
    ASSERT_EQ(starts.size(), 2u) << eventsText(run);
    for (const auto& start : starts)
        EXPECT_EQ(start.value("error", ""), "PERMISSION_REQUIRED: PostEvent access required");
    // Keys, media and volume keys alike answer the missing event-posting permission, so the phone
    // can tell its user what is missing.
    const auto keys = resultsOf(run, "send_key");
    ASSERT_EQ(keys.size(), 2u) << eventsText(run);
    for (const auto& key : keys)
        EXPECT_EQ(key.value("error", ""),
                  "PERMISSION_DENIED: Event-posting permission required for this command");
    const auto volume = resultsOf(run, "volume_key");
    ASSERT_EQ(volume.size(), 1u) << eventsText(run);
    EXPECT_EQ(volume[0].value("error", ""),
              "PERMISSION_DENIED: Event-posting permission required for this command");
    // The refusal stands: the next need does not ask again.
    EXPECT_EQ(program.log().find("remote input consent is now asking", program.log().find("now refused")),
              std::string::npos);

    // Everything the phone sent was answered before the user's own key; nothing reached a window
    // before that key did, and the pointer stayed where it was.
    ASSERT_TRUE(desktop.userMarker(88, "F12", from));
    for (const auto& event : desktop.probeEvents(from)) {
        if (event.value("ev", "") == "key" && event.value("key", "") == "F12") break;
        for (const auto* kind : {"press", "release", "key", "text", "scroll"})
            EXPECT_NE(event.value("ev", ""), kind) << event.dump();
    }
    EXPECT_EQ(desktop.lastPointer(), before);
    if (HasFailure()) dumpEvents(from);
}

// The proximity unlock from end to end in a Wayland session: gnome-shell with its lock screen, the
// BlueZ stand-in holding the phone's device, the unlock password in the session's keyring. The
// device leaving locks the session; its return lifts the lock screen's curtain and the password
// goes through the desktop's keyboard into the lock screen's field, never into a window behind.
struct OrvantaProgramWaylandUnlockRig : ::testing::Test {
    static constexpr const char* adapterAddress = "00:01:02:03:04:05";
    static constexpr const char* phoneAddress = "AA:BB:CC:DD:EE:01";
    static constexpr const char* phonePath = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01";

    testsupport::WaylandDesktop desktop{{"--shell", "--bluez", "--keyring"}, 60s};
    testsupport::TemporaryDirectory folder;

    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        ORVANTA_REQUIRE_RIG(desktop.rig);
    }
    std::string onSystemBus(const std::string& code) const {
        return testsupport::busScript(desktop.rig.value("SYSTEM_BUS_ADDRESS"), code);
    }
    void deviceSignal(int rssi) const {
        onSystemBus("bus.get_object('org.bluez', '" + std::string(phonePath) +
                    "').UpdateProperties('org.bluez.Device1', {'RSSI': dbus.Int16(" + std::to_string(rssi) +
                    ")}, dbus_interface='org.freedesktop.DBus.Mock')");
    }
    // The unlock password as the program keeps it: a Secret Service item of this account.
    bool storePassword(const std::string& password) const {
        const passwd* entry = ::getpwuid(::getuid());
        const std::string account = entry && entry->pw_name ? entry->pw_name : "";
        const auto said = testsupport::commandOutput(
            desktop.environment() +
            "/usr/bin/python3 -W ignore -c \"import sys, gi; gi.require_version('Secret', '1'); "
            "from gi.repository import Secret; A = Secret.SchemaAttributeType.STRING; "
            "s = Secret.Schema.new('org.velmark.orvanta.GenericPassword', Secret.SchemaFlags.NONE, "
            "{'service': A, 'account': A}); print(Secret.password_store_sync(s, {'service': "
            "'org.velmark.orvanta.bleunlock', 'account': sys.argv[1]}, Secret.COLLECTION_DEFAULT, "
            "'Orvanta Bluetooth Unlock', sys.argv[2], None))\" '" +
            account + "' '" + password + "' 2>&1");
        return said == "True\n";
    }
    // Whether gnome-shell said, last, that its lock screen is up.
    bool shellLocked() const {
        const auto log = readTextFile(desktop.rig.value("LOGIND_LOG"));
        const auto last = log.rfind("LockedHint now ");
        return last != std::string::npos && log.compare(last + 15, 4, "True") == 0;
    }
    bool probeGotKeys() const {
        for (const auto& event : desktop.probeEvents())
            if (event.value("ev", "") == "key" || event.value("ev", "") == "text") return true;
        return false;
    }

    // With `password` stored and proximity on, the program gets the desktop's consent, locks the
    // session when the device is heard far away, and `whenNear` runs once the device came near
    // again.
    void leaveAndReturn(const std::string& password,
                        const std::function<void(const WaylandProgram&)>& whenNear) {
        onSystemBus(
            "bus.get_object('org.bluez', '/org/bluez').AddAdapter('hci0', 'orvanta-test', "
            "dbus_interface='org.bluez.Mock')");
        ASSERT_TRUE(storePassword(password));
        orvanta::BluetoothWakeConfiguration proximity;
        proximity.enabled = true;
        proximity.monitoredDeviceUUID =
            platform::BluezBluetoothRadio::peripheralIdentifier(adapterAddress, phoneAddress).upperText();
        proximity.monitoredDeviceName = "Phone";
        proximity.monitoredDeviceConfirmed = true;
        proximity.autoUnlock = true;
        proximity.passiveMode = true;
        proximity.proximityTimeout = 1;

        std::string whyNot;
        const bool ran = testsupport::inPrivateAddressPrefix(
            [&](const testsupport::PrivateAddressPrefix&) {
                // Not a trial run: the unlock password is read from the session's keyring. The
                // listener is the namespace's, reached on its loopback only.
                WaylandProgram program(desktop, folder.path(),
                                       {"ORVANTA_LOOPBACK_ONLY",
                                        "DBUS_SYSTEM_BUS_ADDRESS=" + desktop.rig.value("SYSTEM_BUS_ADDRESS"),
                                        "XDG_SESSION_ID=s5"},
                                       {{"bluetoothWake", proximity.toJson()}});
                ASSERT_TRUE(program.port) << program.log();
                // The desktop's consent is given while the desktop is open: the lock screen shows
                // no dialog.
                testsupport::NodePeerRun run;
                std::thread phone = phoneTakes(
                    program, json::array({{{"pointerStart", {{"untilOkMs", 30000}}}}}), 45000, run);
                const bool asked = program.logHas("remote input consent is now asking");
                const bool allowed = asked && desktop.allowRemoteInput();
                phone.join();
                ASSERT_TRUE(allowed) << program.log();
                ASSERT_TRUE(program.logHas("remote input consent is now allowed")) << program.log();
                desktop.letEventsSettle();
                std::ofstream(desktop.rig.value("PROBE_LOG"), std::ios::trunc).close();

                // The device is heard far away: after the away time the session is locked.
                onSystemBus("bus.get_object('org.bluez', '/org/bluez').AddDevice('hci0', '" +
                            std::string(phoneAddress) + "', 'Phone', dbus_interface='org.bluez.Mock')");
                deviceSignal(-90);
                ASSERT_TRUE(testsupport::pollUntil([&] { return shellLocked(); }, 20s, 50ms))
                    << program.log();
                deviceSignal(-40);
                whenNear(program);
                EXPECT_FALSE(probeGotKeys()) << "a window behind the lock got a key";
            },
            &whyNot);
        if (!ran) GTEST_SKIP() << whyNot;
    }
};

TEST_F(OrvantaProgramWaylandUnlockRig,
       TheDeviceLeavingLocksAndItsReturnTypesThePasswordIntoTheLockScreenOnly) {
    leaveAndReturn("pw-123", [&](const WaylandProgram& program) {
        // A dot a character in the lock screen's own field.
        std::optional<std::string> field;
        EXPECT_TRUE(testsupport::pollUntil(
            [&] {
                field = desktop.passwordField();
                return field == "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF";
            },
            20s, 20ms))
            << field.value_or("no field") << program.log();
    });
}

TEST_F(OrvantaProgramWaylandUnlockRig, APasswordTheKeyboardCannotTypeIsRefusedWhole) {
    leaveAndReturn("p\u00E9-123", [&](const WaylandProgram& program) {
        // The attempt says it typed nothing; the user's own key after it is the field's only dot.
        ASSERT_TRUE(program.logHas("not typed")) << program.log();
        desktop.userInput("key 30 1\nkey 30 0\n");
        std::optional<std::string> field;
        EXPECT_TRUE(testsupport::pollUntil(
            [&] {
                field = desktop.passwordField();
                return field == "\u25CF";
            },
            10s, 20ms))
            << field.value_or("no field") << program.log();
    });
}

}  // namespace
