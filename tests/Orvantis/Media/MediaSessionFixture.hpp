/*
 * Runs a media session controller on a virtual loop among simulated surroundings, so that a test
 * decides what the system session answers and when. A command goes in through `send`; the engine
 * turns to the scripted session or the recording routes, and the result is appended to `answers`.
 * Some results arrive before `send` returns, others only once the loop is turned, which
 * `lastAnswer` does. The collaborators are declared before the controller and so outlive it.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "MediaTestSupport.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Platform/Simulated/ScriptedAccessibilityTree.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"

namespace mediatest {

using namespace orvanta;

// The media selection the phone's requests name in the media tests.
inline constexpr const char* selectionA = "0F0A1E1E-0000-4000-8000-00000000000A";

// The system now-playing session as a test scripts it: readings answer with `reading` (or wait
// while `holdReads` is set), sends record their action and flip `reading`'s playing state when
// `sendsTakeEffect` is set.
class ScriptedSystemSession final : public MediaSystemSession {
public:
    void read(bool systemOnly, bool allowCached, ReadCompletion completion) override {
        // Logged before the hold check, so held reads are counted too.
        reads.push_back({systemOnly, allowCached});
        if (holdReads) {
            held.push_back(std::move(completion));
            return;
        }
        completion(reading);
    }
    void send(MediaAction action, std::function<bool()> shouldLaunch,
              std::function<void(bool)> completion) override {
        // A refused launch answers false and leaves no trace, so `sent` lists just the actions
        // that were let through.
        if (!shouldLaunch()) return completion(false);
        sent.push_back(action);
        // Pause sets the state to false, and toggle turns true into false or back. Other actions
        // leave the reading as it is, and an unknown state stays unknown. `sendSucceeds` plays no
        // part, so a test can script a send that works but reports failure.
        if (sendsTakeEffect && reading && reading->playing &&
            (action == MediaAction::toggle || action == MediaAction::pause)) {
            reading->playing = action == MediaAction::pause ? false : !*reading->playing;
        }
        completion(sendSucceeds);
    }
    bool systemSeekFixEnabled() const override { return true; }

    // Answers the waiting reads with `reading` as it is now, not as it was when they were asked.
    // The list is moved out first because a completion may start another read, which would add to
    // `held` during the loop if `holdReads` is still set.
    void releaseHeld() {
        auto waiting = std::move(held);
        held.clear();
        for (auto& completion : waiting) completion(reading);
    }

    // Empty until a test fills it, which stands for a session that gives no reading.
    std::optional<NowPlayingReading> reading;
    bool holdReads = false;
    bool sendSucceeds = true;
    bool sendsTakeEffect = true;
    // Each pair is `systemOnly`, then `allowCached`.
    std::vector<std::pair<bool, bool>> reads;
    std::vector<MediaAction> sent;
    std::vector<ReadCompletion> held;
};

// Answers each hold, tap and seek at once with success and keeps its message identifier, or an
// empty string if there is none. Tests use the lists to see whether a command got as far as the
// routes. The authorization is not consulted here.
class RecordingSystemRoutes final : public MediaSystemRoutes {
public:
    // Set by the test alone; a hold recorded below does not change it.
    bool isKeyHeld() const override { return keyHeld; }
    void handleHold(const MediaKeyRequest&, const CommandMessage& message, const base::Uuid&, Authorization,
                    Completion completion) override {
        holds.push_back(message.messageId.value_or(""));
        completion(CommandResult{message.action, true, std::nullopt, 0, message.messageId, std::nullopt});
    }
    void tapKey(const MediaKeyRequest&, const CommandMessage& message, Authorization,
                Completion completion) override {
        taps.push_back(message.messageId.value_or(""));
        completion(CommandResult{message.action, true, std::nullopt, 0, message.messageId, std::nullopt});
    }
    void seek(const MediaSeekRequest&, const CommandMessage& message, const MediaSnapshot&,
              const std::optional<platform::RunningApplication>&,
              const std::vector<platform::RunningApplication>&, Authorization,
              Completion completion) override {
        seeks.push_back(message.messageId.value_or(""));
        completion(CommandResult{message.action, true, std::nullopt, 0, message.messageId, std::nullopt});
    }

    bool keyHeld = false;
    std::vector<std::string> holds, taps, seeks;
};

class MediaSessionTest : public ::testing::Test {
protected:
    MediaSessionTest() {
        // The short-video player's page cannot be reached unless a test scripts it.
        accessibility.trusted = false;
        // Done in the constructor's body because the engine needs the other members built, and
        // after `trusted` is cleared so that it starts without access.
        rebuild();
    }

    // Starts a fresh engine on the fixture's own session and routes. Recorded answers and scripted
    // state are kept.
    void rebuild() { rebuild(system, routes); }
    // The engine over another system session.
    void rebuild(MediaSystemSession& session, MediaSystemRoutes& systemRoutes) {
        // The old engine goes first; otherwise two would exist on the same collaborators while the
        // new one is built.
        controller.reset();
        // The configuration switch is read through a callback, so a test can flip it without a
        // rebuild. The worker's sleep returns at once, so its waits cost no real time.
        controller = std::make_unique<MediaSessionController>(MediaSessionController::Collaborators{
            .clock = loop.clock,
            .system = session,
            .systemRoutes = systemRoutes,
            .applications = applications,
            .windows = windows,
            .permissions = permissions,
            .queue = queue,
            .configurationRemoteControlEnabled = [this] { return configurationSwitch; },
            .douyin = std::make_unique<DouyinMediaClient>(
                loop.loop, std::make_unique<LoopQueue>(loop.loop),
                std::make_unique<DouyinAccessibilityWorker>(DouyinAccessibilityWorker::Collaborators{
                    .desktop = {accessibility, applications, windows, keys,
                                [this] { return loop.clock.uptime(); },
                                [this] { return loop.clock.wallTime(); }},
                    .sleep = [](int) { return true; },
                })),
        });
    }

    // `selection` is pasted in unescaped, so it must be the text of a whole JSON value.
    static std::string statusValue(const std::string& selectionID,
                                   const std::string& selection = "{\"allowYoukuForeground\":false}") {
        return "{\"selection\":" + selection + ",\"selectionID\":\"" + selectionID + "\"}";
    }
    // `extra` follows the action directly and so must begin with a comma when it is not empty.
    static std::string controlValue(const std::string& selectionID, const std::string& sourceID,
                                    const std::string& action, const std::string& extra = "") {
        return "{\"context\":" + statusValue(selectionID) + ",\"sourceID\":\"" + sourceID +
               "\",\"action\":\"" + action + "\"" + extra + "}";
    }

    // Sends one command; its answer lands in `answers` (in completion order).
    void send(const std::string& action, std::optional<std::string> value, std::string device = "phone-a",
              std::optional<std::string> messageId = "msg-0001") {
        CommandMessage message;
        message.action = action;
        if (value) message.value = *value;
        message.deviceId = device;
        message.messageId = messageId;
        // Noted before the command is handed over, because its answer may arrive during the call.
        // With two answers present, the third is awaited.
        awaited_ = answers.size() + 1;
        // `authorized` is looked up each time the engine asks, so a test can withdraw it while the
        // command is under way.
        controller->handleMediaCommand(
            message, connection, [this] { return authorized; }, loop.clock.uptime(),
            [this](CommandResult result) { answers.push_back(std::move(result)); });
    }

    // Waits for the answer of the command sent last (it may have come before `send` returned).
    CommandResult lastAnswer(double seconds = 5.0) {
        // Counts answers and does not match identifiers, so it fits a single outstanding command.
        // The seconds are virtual: 5.0 allows about 500 steps of 0.01.
        for (double passed = 0; passed < seconds && answers.size() < awaited_; passed += 0.01)
            loop.advance(0.01);
        EXPECT_GE(answers.size(), awaited_) << "no answer";
        // After a time-out this is the newest earlier answer or an empty result; the expectation
        // above has already failed the test by then.
        return answers.empty() ? CommandResult{} : answers.back();
    }

    static NowPlayingReading playingIn(const platform::RunningApplication& application, bool playing = true) {
        NowPlayingReading reading;
        reading.isSystemSession = true;
        reading.playing = playing;
        reading.bundleIdentifier = application.bundleIdentifier;
        reading.processIdentifier = application.processIdentifier;
        reading.track =
            TrackInfo{.title = "Song", .artist = "Artist", .album = "Album", .artworkData = "YXJ0"};
        return reading;
    }

    // The pointer leads into the snapshot, so the snapshot must outlive it. Null means that the
    // source is not listed.
    static const MediaSource* find(const MediaSnapshot& snapshot, const std::string& id) {
        for (const auto& source : snapshot.sources) {
            if (source.id == id) return &source;
        }
        return nullptr;
    }

    testsupport::VirtualLoop loop;
    LoopQueue queue{loop.loop};
    ScriptedSystemSession system;
    RecordingSystemRoutes routes;
    platform::SimulatedDesktopApplications applications;
    platform::SimulatedWindowSystem windows;
    platform::SimulatedPermissions permissions;
    platform::ScriptedAccessibilityTree accessibility;
    platform::RecordingKeyEvents keys;
    bool configurationSwitch = true;
    bool authorized = true;
    base::Uuid connection = base::Uuid::random();
    std::unique_ptr<MediaSessionController> controller;
    std::vector<CommandResult> answers;
    std::size_t awaited_ = 0;
};

}  // namespace mediatest
