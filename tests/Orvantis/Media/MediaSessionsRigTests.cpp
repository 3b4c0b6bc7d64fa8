// A phone's media commands end to end on real players: command execution with the media engine
// it makes on the first media command, our now-playing adapter as a child process, two MPRIS
// players on a private session bus (mpv and a second application) with fixture desktop entries
// and icons, and, for the media keys, a private X session. The players are read back
// independently with playerctl. Real time, real threads.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "MprisRigSupport.hpp"
#include "Orvantis/Commands/CommandControllerFixture.hpp"
#include "Orvantis/Media/MediaSessionCommands.hpp"
#include "Orvantis/Media/RunningProcessIdentifiers.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"
#include "Support/FocusedWindow.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;
using mprisrig::playerctl;

constexpr const char* secondEntry = "org.orvanta.SecondPlayer";
constexpr const char* selectionID = "0F0A1E1E-0000-4000-8000-00000000000A";

std::string statusValue(const std::optional<std::string>& bundle = std::nullopt) {
    const std::string selection =
        bundle ? R"({"allowYoukuForeground":false,"bundleIdentifier":")" + *bundle + "\"}"
               : R"({"allowYoukuForeground":false})";
    return R"({"selection":)" + selection + R"(,"selectionID":")" + selectionID + "\"}";
}

std::string requestValue(const std::string& bundle, const std::string& sourceID, const std::string& rest) {
    return R"({"context":)" + statusValue(bundle) + R"(,"sourceID":")" + sourceID + "\"," + rest + "}";
}

const MediaSource* sourceOf(const CommandResult& result, const std::string& bundle) {
    if (!result.data || !result.data->media) return nullptr;
    for (const auto& source : result.data->media->sources) {
        if (source.bundleIdentifier == bundle) return &source;
    }
    return nullptr;
}

// A source's state and a control's delivery by their wire names, so that a failed check reads
// "unknown" against "paused" and not as two enumerations' bytes.
std::string stateOf(const CommandResult& result, const std::string& bundle) {
    const auto* source = sourceOf(result, bundle);
    return source ? std::string(rawValue(source->state)) : "not listed";
}

std::string deliveryOf(const CommandResult& result) {
    if (!result.data || !result.data->media || !result.data->media->delivery) return "none";
    return std::string(rawValue(*result.data->media->delivery));
}

class MediaSessionsRigTest : public ::testing::Test {
protected:
    MediaSessionsRigTest()
        : rig("mpris-player.sh",
              {std::string("--second-player=") + secondEntry, mprisrig::silentMedia("first.wav").string(),
               mprisrig::silentMedia("second.wav").string()}) {
        if (!rig.ready()) return;
        applications =
            std::make_unique<platform::MprisDesktopApplications>(platform::MprisDesktopApplications::Options{
                .busAddress = rig.value("BUS_ADDRESS"),
                .dataFolders = {testsupport::fixturesFolder() / "media-desktop"}});
    }

    // Command execution as the application makes it, with the real now-playing side and the
    // simulated rest of the system.
    void makeController(platform::SystemKeyPosting& systemKeys) {
        controller = std::make_unique<CommandController>(
            []() -> base::Awaitable<bool> { co_return false; }, nullptr,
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
                        .workers = std::make_shared<base::ThreadPoolQueue>(1),
                        .audioQueue = std::make_shared<base::ThreadPoolQueue>(1),
                        .remoteAudioQueue = std::make_shared<base::ThreadPoolQueue>(1),
                        .audioFallback = {},
                    },
                .media = CommandController::Collaborators::Media{
                    .runner = runner,
                    .nowPlaying = mprisrig::adapterSetup(rig),
                    .runningProcesses =
                        [](std::string_view bundle) { return runningProcessIdentifiers(bundle); },
                    .systemKeys = systemKeys,
                    .makeMediaSessions =
                        [this](MediaSessionServices services) {
                            ++mediaSessionsMade;
                            return MediaSessionCommands::make(
                                services, MediaSessionCommands::Desktop{
                                              .clock = clock,
                                              .applications = *applications,
                                              .windows = windows,
                                              .permissions = permissions,
                                              .queue = mediaQueue,
                                              .keyQueue = keyQueue,
                                              .configurationRemoteControlEnabled = [] { return true; },
                                          });
                        },
                },
                .bluetoothWake = bluetooth,
                .makeAppleTVSystemActions = nullptr,
            });
    }

    CommandResult run(const std::string& action, std::optional<std::string> value = std::nullopt) {
        CommandMessage message;
        message.action = action;
        if (value) message.value = *value;
        message.deviceId = "phone-a";
        message.messageId = "rig-" + std::to_string(++sent);
        // Owned with the completion: a command that did not answer in time may still answer while
        // a later one waits, and must not write into a call that has returned.
        auto answer = std::make_shared<std::optional<CommandResult>>();
        commandtest::executeByOwner(
            clock, *controller, message, InboundCommandContext{}, [] { return true; },
            [answer](CommandResult result) { *answer = std::move(result); });
        testsupport::turnLoopUntil(
            loop, [&] { return answer->has_value(); }, std::chrono::seconds(20),
            std::chrono::milliseconds(5));
        return answer->value_or(CommandResult{action, false, "no answer"});
    }

    // Asks for the status until the snapshot shows what is expected (players take a moment).
    CommandResult statusUntil(const std::function<bool(const CommandResult&)>& expected,
                              const std::optional<std::string>& bundle = std::nullopt) {
        CommandResult result;
        testsupport::pollUntil(
            [&] {
                result = run("media_status", statusValue(bundle));
                return result.ok && expected(result);
            },
            std::chrono::seconds(10), std::chrono::milliseconds(100));
        return result;
    }
    // Asks playerctl until the player reports `status`.
    std::string playerStatusUntil(const std::string& player, const std::string& status) {
        std::string now;
        testsupport::pollUntil(
            [&] {
                now = playerctl(rig.value("BUS_ADDRESS"), "-p " + player + " status");
                return now == status;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(50));
        return now;
    }
    std::string bus() const { return rig.value("BUS_ADDRESS"); }

    testsupport::Rig rig;
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    platform::PosixBoundedProcessRunner runner;
    std::unique_ptr<platform::MprisDesktopApplications> applications;
    platform::SimulatedWindowSystem windows;
    platform::SimulatedPermissions permissions;
    PermissionHelper permissionHelper{permissions};
    platform::ScriptedAudioProperties audio;
    platform::RecordingKeyEvents keys;
    platform::SimulatedSessionControl session;
    commandtest::FakeBluetoothWake bluetooth;
    base::ThreadPoolQueue mediaQueue{1};
    base::ThreadPoolQueue keyQueue{1};
    std::unique_ptr<CommandController> controller;
    int mediaSessionsMade = 0;
    int sent = 0;
};

TEST_F(MediaSessionsRigTest, APhoneSeesTheRealPlayersAndControlsTheOneItChooses) {
    ORVANTA_REQUIRE_RIG(rig);
    makeController(keys);

    // mpv plays: it is the system session, listed with its desktop entry's name and icon.
    auto status = statusUntil([](const CommandResult& r) {
        const auto* mpv = sourceOf(r, "mpv");
        return mpv && mpv->state == MediaPlaybackState::playing && mpv->canSeek == true;
    });
    ASSERT_TRUE(status.ok) << status.error.value_or("");
    const auto* mpv = sourceOf(status, "mpv");
    ASSERT_TRUE(mpv);
    EXPECT_EQ(mpv->name, "Rig Video Player");
    EXPECT_TRUE(mpv->appIconData && !mpv->appIconData->empty()) << "the fixture icon, encoded";
    EXPECT_EQ(status.data->media->selectedSourceID, mpv->id);
    EXPECT_EQ(mpv->title, "first.wav");
    const auto mpvID = mpv->id;
    EXPECT_TRUE(mpvID.starts_with("mpv:" + rig.value("PLAYER_PID") + ":")) << mpvID;

    // Command execution's own transport commands drive the same session beside the engine, and
    // the engine's next reading sees what they did.
    auto answer = run("pause");
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(playerStatusUntil("mpv", "Paused"), "Paused");
    // The engine's next reading with a state says paused. On a loaded machine the adapter can miss
    // its time bound, and mpv is then listed without a state: only such a reading is asked again.
    status = statusUntil([](const CommandResult& r) { return stateOf(r, "mpv") != "unknown"; });
    EXPECT_EQ(stateOf(status, "mpv"), "paused");
    EXPECT_EQ(mediaSessionsMade, 1) << "media engines made";

    // The computer's user stops mpv and starts the second player: both are listed now. (A stopped
    // player has no session to offer, so the second player stays the session when it pauses.)
    playerctl(bus(), "-p mpv stop");
    playerctl(bus(), "-p secondplayer play");
    status = statusUntil([](const CommandResult& r) {
        const auto* second = sourceOf(r, secondEntry);
        return second && sourceOf(r, "mpv") && second->state == MediaPlaybackState::playing;
    });
    ASSERT_TRUE(status.ok) << status.error.value_or("");
    const auto* second = sourceOf(status, secondEntry);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "Second Player");
    EXPECT_TRUE(second->appIconData && !second->appIconData->empty());
    EXPECT_EQ(second->title, "Second Player track 1");
    EXPECT_EQ(sourceOf(status, "mpv")->name, "Rig Video Player");
    EXPECT_EQ(status.data->media->sources.size(), 2u);
    const auto secondID = second->id;
    EXPECT_TRUE(secondID.starts_with(std::string(secondEntry) + ":" + rig.value("SECOND_PLAYER_PID") + ":"));

    // The phone chooses the second player and pauses it; the readback sees it paused.
    answer = run("media_control", requestValue(secondEntry, secondID, R"("action":"pause")"));
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(deliveryOf(answer), "confirmed");
    EXPECT_EQ(answer.data->media->selectedSourceID, secondID);
    EXPECT_EQ(stateOf(answer, secondEntry), "paused");
    EXPECT_EQ(playerStatusUntil("secondplayer", "Paused"), "Paused");

    // mpv does not own the session: the phone cannot drive it through the session.
    answer = run("media_control", requestValue("mpv", mpvID, R"("action":"play")"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(playerctl(bus(), "-p mpv status"), "Stopped");
    EXPECT_EQ(playerctl(bus(), "-p secondplayer status"), "Paused");

    // Play again through the adapter, read back as playing.
    answer = run("media_control", requestValue(secondEntry, secondID, R"("action":"play")"));
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(deliveryOf(answer), "confirmed");
    EXPECT_EQ(playerStatusUntil("secondplayer", "Playing"), "Playing");

    // Paused again, so that the position stands still while it is checked.
    answer = run("media_control", requestValue(secondEntry, secondID, R"("action":"toggle")"));
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(deliveryOf(answer), "confirmed");
    EXPECT_EQ(playerStatusUntil("secondplayer", "Paused"), "Paused");

    // Ten seconds on, confirmed by reading the player back.
    status = statusUntil(
        [](const CommandResult& r) {
            const auto* player = sourceOf(r, secondEntry);
            return player && player->state == MediaPlaybackState::paused && player->canSeek == true;
        },
        secondEntry);
    const double before = std::stod(playerctl(bus(), "-p secondplayer position"));
    answer = run("media_seek", requestValue(secondEntry, secondID, R"("offsetSeconds":10)"));
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(deliveryOf(answer), "confirmed");
    EXPECT_NEAR(std::stod(playerctl(bus(), "-p secondplayer position")), before + 10, 0.5);
}

// The desktop side of the X session: a focused window that records the keys it gets.
class KeyWindow {
public:
    explicit KeyWindow(const std::string& display) : window_(display) {
        if (window_) thread_ = std::thread([this] { run(); });
    }
    ~KeyWindow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    explicit operator bool() const { return bool(window_); }
    std::vector<testsupport::FocusedWindow::KeyEvent> events() {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    void run() {
        while (!stop_) {
            auto event = window_.nextKeyEvent(50);
            if (!event) continue;
            std::lock_guard guard(lock_);
            events_.push_back(*event);
        }
    }

    testsupport::FocusedWindow window_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::mutex lock_;
    std::vector<testsupport::FocusedWindow::KeyEvent> events_;
};

TEST_F(MediaSessionsRigTest, MediaKeysReachTheDesktopOnlyForTheSessionsOwner) {
    ORVANTA_REQUIRE_RIG(rig);
    testsupport::Rig x("x-session.sh");
    ORVANTA_REQUIRE_RIG(x);
    platform::XTestKeyEventPoster poster(x.value("DISPLAY"));
    // The poster is connected first: it keeps X errors from ending the process.
    ASSERT_TRUE(poster.canPostEvents());
    KeyWindow window(x.value("DISPLAY"));
    ASSERT_TRUE(window);
    makeController(poster);

    auto status = statusUntil([](const CommandResult& r) {
        const auto* mpv = sourceOf(r, "mpv");
        return mpv && mpv->state == MediaPlaybackState::playing;
    });
    const auto* mpv = sourceOf(status, "mpv");
    ASSERT_TRUE(mpv) << status.error.value_or("");
    const auto mpvID = mpv->id;

    using Event = testsupport::FocusedWindow::KeyEvent;
    auto waitForEvents = [&](std::size_t count) {
        testsupport::pollUntil([&] { return window.events().size() >= count; }, std::chrono::seconds(2));
        return window.events();
    };
    auto answer = run("media_key", requestValue("mpv", mpvID, R"("key":"rewind")"));
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(waitForEvents(2),
              (std::vector<Event>{{XF86XK_AudioRewind, true}, {XF86XK_AudioRewind, false}}));

    // A hold: down while the phone's button is down, up when it lets go. Its first repeat comes
    // with the press and reads as up-and-down again, so the hold is over once a release follows
    // more than one press; the refusal below counts on nothing of it arriving later.
    ASSERT_TRUE(
        run("media_key_hold", requestValue("mpv", mpvID, R"("key":"fastForward","holdPhase":"begin")")).ok);
    ASSERT_TRUE(
        run("media_key_hold", requestValue("mpv", mpvID, R"("key":"fastForward","holdPhase":"end")")).ok);
    const Event forwardDown{XF86XK_AudioForward, true};
    const Event forwardUp{XF86XK_AudioForward, false};
    testsupport::pollUntil(
        [&] {
            const auto seen = window.events();
            return std::ranges::count(seen, forwardDown) >= 2 && seen.back() == forwardUp;
        },
        std::chrono::seconds(2));
    const auto events = window.events();
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(std::vector<Event>(events.begin() + 2, events.end()),
              (std::vector<Event>{forwardDown, forwardUp, forwardDown, forwardUp}));

    // The second player is running but does not own the session: no key for it.
    const auto posted = window.events().size();
    const auto second = "org.orvanta.SecondPlayer:" + rig.value("SECOND_PLAYER_PID") + ":";
    status = run("media_status", statusValue(std::string(secondEntry)));
    const auto* secondSource = sourceOf(status, secondEntry);
    ASSERT_TRUE(secondSource) << "a selected player is listed";
    EXPECT_TRUE(secondSource->id.starts_with(second)) << secondSource->id;
    answer = run("media_key", requestValue(secondEntry, secondSource->id, R"("key":"rewind")"));
    EXPECT_EQ(answer.error, "MEDIA_TARGET_CHANGED");
    // A key for the session's owner, sent after the refusal, arrives after anything the refusal
    // could have posted: once it is in, only its own two events may have come.
    ASSERT_TRUE(run("media_key", requestValue("mpv", mpvID, R"("key":"rewind")")).ok);
    const auto after = waitForEvents(posted + 2);
    EXPECT_EQ(std::vector<Event>(after.begin() + static_cast<std::ptrdiff_t>(std::min(posted, after.size())),
                                 after.end()),
              (std::vector<Event>{{XF86XK_AudioRewind, true}, {XF86XK_AudioRewind, false}}));
}

}  // namespace
