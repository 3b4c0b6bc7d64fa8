/*
 * Sets up a real CommandController over scripted audio, processes, key events and session control,
 * so that a test can send one command and look at the answer and at what reached each fake. A
 * command goes through executeByOwner, which applies the router's refusals and then picks the
 * controller entry, and run() turns the virtual loop until the answer is there. Fakes are members
 * of the fixture, so a test changes them before a command and reads their records afterwards. What
 * the controller takes in while it is built, such as the keep-awake handler, needs a new
 * makeController() call to change.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/AppleTV/AppleTVSystemActions.hpp"
#include "Orvantis/Commands/CommandController.hpp"
#include "Orvantis/Commands/CommandRouter.hpp"
#include "Orvantis/Commands/LoopQueue.hpp"
#include "Orvantis/Fakes/ScriptedSystemActionDriver.hpp"
#include "Orvantis/Localization/LocalizedBundle.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Platform/Simulated/RecordingUrlOpener.hpp"
#include "Platform/Simulated/ScriptedAudioProperties.hpp"
#include "Platform/Simulated/ScriptedProcessExecutor.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedSessionControl.hpp"
#include "Support/VirtualLoop.hpp"

namespace commandtest {

// The refusals' English texts, as the phone shows them.
inline const std::string noSystemSourceText = "No app on the computer is playing media right now.";
inline const std::string sleepFailedText =
    "Keep-awake could not be switched off, so the computer was not put to sleep.";

using namespace orvanta;
using platform::AudioPropertySelector;
using platform::NamedKey;

using testsupport::LoopQueue;

// The media sessions as a test sees them: records what reaches them.
class RecordingMedia final : public MediaCommandHandling {
public:
    // Completes with success before it returns and echoes the action and the message id, so that a
    // test can match the answer. It does not ask the authorization, since only the arrival of the
    // command is of interest.
    void handleMediaCommand(const CommandMessage& command, const base::Uuid&, Authorization,
                            double receiveTime, Completion completion) override {
        mediaCommands.push_back(command.action);
        receiveTimes.push_back(receiveTime);
        completion(CommandResult{command.action, true, std::nullopt, 0, command.messageId, std::nullopt});
    }

    std::vector<std::string> mediaCommands;
    // Runs parallel to mediaCommands: the same index belongs to the same command.
    std::vector<double> receiveTimes;
};

// Runs work on the loop, or keeps it back while `holding` is set, as a stalled adapter would.
class HoldingQueue final : public base::BackgroundQueue {
public:
    explicit HoldingQueue(base::MainLoop& loop) : loop_(loop) {}
    void submit(std::function<void()> work) override {
        if (holding) {
            // Held work keeps its order and is not posted when `holding` is cleared again. The
            // test has to call it itself.
            held.push_back(std::move(work));
            return;
        }
        // Posting keeps the work out of the caller's own turn, as a real background queue would.
        loop_.post(std::move(work));
    }
    bool holding = false;
    std::vector<std::function<void()>> held;

private:
    // Not owned, so the loop has to outlive the queue.
    base::MainLoop& loop_;
};

// A reading of a player that the process lookup knows as running.
inline const std::string mpvPlaying =
    R"({"bundleIdentifier":"mpv","processIdentifier":4242,"playing":true,"title":"Song","artist":"Band"})";

// What the now-playing adapter prints for a reading.
inline platform::BoundedProcessOutput adapterPrints(std::string json, int status = 0) {
    return platform::BoundedProcessOutput{std::move(json), {}, status};
}

class FakeBluetoothWake final : public BluetoothWakeSwitching {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override {
        enabled = value;
        // Counts each call, also one that sets the value already there. A test that writes
        // `enabled` directly is not counted.
        ++sets;
    }
    bool enabled = false;
    int sets = 0;
};

// Keeps the whole keep-awake state in plain flags. The desired and the actual state read the same
// flag, so they cannot differ here.
class FakeKeepAwake final : public KeepAwakeManaging {
public:
    bool desiredEnabled() const override { return enabled; }
    bool isEnabled() const override { return enabled; }
    bool keepAwakeWithLidClosed() const override { return false; }
    bool resumeAfterClamshellSleep() const override { return resume; }
    void setResumeAfterClamshellSleep(bool value) override { resume = value; }
    void start() override {}
    void stop() override {}
    base::Awaitable<void> shutdown() override { co_return; }
    base::Awaitable<bool> prepareForSleepCommand() override {
        // Counted before the outcome is decided, so failed preparations count too and a zero
        // proves that none was run.
        ++prepareCalls;
        // A failed preparation leaves keep-awake switched on and gives false.
        if (prepares) enabled = false;
        co_return prepares;
    }
    void suspendForSystemSleep() override {}
    void resumeAfterWake() override {
        // The resume wish is used up by one wake: `resume` is cleared, so a second wake changes
        // nothing until it is set again.
        if (resume) enabled = true;
        resume = false;
    }
    base::Awaitable<bool> resetUserSettings() override { co_return true; }

    bool enabled = false;
    bool resume = false;
    // Set to false to make the preparation for sleep fail.
    bool prepares = true;
    int prepareCalls = 0;
};

// Runs a command as the router hands it to the controller: through the router's own gate and
// permission check, then to the owner the catalogue gives it — the media sessions on the next turn
// of the loop, the others through the controller's entry.
inline void executeByOwner(base::ControlTimeSource& clock, CommandControlling& controller,
                           const CommandMessage& message, const InboundCommandContext& context,
                           CommandExecuting::Authorization isAuthorized,
                           CommandExecuting::Completion completion) {
    // A refusal is answered at once, within this call, and the controller's command entries are
    // not reached. isAuthorized is passed on without being moved, because the owner below still
    // needs it.
    if (auto refused = CommandRouter::refusal(message, isAuthorized, controller.permissions())) {
        return completion(CommandResult::failure(message, clock.wallTime(), std::move(*refused)));
    }
    switch (message.action.traits().owner) {
        case CommandOwner::keepAwake:
            return controller.executeKeepAwake(message, context, std::move(isAuthorized),
                                               std::move(completion));
        case CommandOwner::mediaSession:
            // The work outlives this call, so message, context and callbacks are captured by
            // value; only the controller is a reference and has to live until the loop turns.
            // receiveTime is taken here, at posting, while mediaSessions() is called inside the
            // work, so the sessions are not made before that later turn.
            return clock.loop().post([&controller, message, context, isAuthorized = std::move(isAuthorized),
                                      receiveTime = clock.uptime(), completion = std::move(completion)] {
                controller.mediaSessions().handleMediaCommand(message, context.connectionID, isAuthorized,
                                                              receiveTime, completion);
            });
        default:
            return controller.executeSystemAction(message, context, std::move(isAuthorized),
                                                  std::move(completion));
    }
}

// The default id lets tests check that an answer carries it back. Pass std::nullopt for a message
// without one.
inline CommandMessage command(std::string action, std::optional<CommandValue> value = std::nullopt,
                              std::optional<std::string> messageId = "m-1") {
    CommandMessage message;
    message.action = std::move(action);
    message.value = std::move(value);
    message.messageId = std::move(messageId);
    return message;
}

constexpr platform::AudioObjectID speakers = 42;

class CommandControllerTest : public ::testing::Test {
protected:
    // The members are already initialized when this body runs, so the controller can refer to
    // them. The device is set first, at 30 percent and unmuted.
    CommandControllerTest() {
        audio.setDevice(speakers, 0.3f, 0);
        makeController();
    }

    // May be called again by a test that has changed withKeepAwake. That replaces the controller
    // and also nowPlayingQueue, so a queue pointer taken earlier no longer belongs to the current
    // controller.
    void makeController() {
        auto queue = std::make_shared<LoopQueue>(v.loop);
        nowPlayingQueue = std::make_shared<HoldingQueue>(v.loop);
        controller = std::make_unique<CommandController>(
            [this]() -> base::Awaitable<bool> {
                // Asks the manager directly and not the keepAwake handler, so the preparation also
                // works when the handler passed below is null.
                co_return co_await keepAwakeManager.prepareForSleepCommand();
            },
            withKeepAwake ? &keepAwake : nullptr,
            CommandController::Collaborators{
                .timeSource = v.clock,
                .permissions = permissionHelper,
                .system =
                    SystemController::Collaborators{
                        .loop = v.loop,
                        .runner = runner,
                        .audio = audio,
                        .keys = keys,
                        .session = session,
                        .workers = queue,
                        .audioQueue = queue,
                        .remoteAudioQueue = queue,
                        .audioFallback =
                            platform::BoundedProcessRequest{
                                "/usr/libexec/audio-state", {}, 2.0, 4096, 65536, nullptr},
                        .urlOpener = &browser,
                    },
                .media =
                    CommandController::Collaborators::Media{
                        .runner = adapter,
                        .nowPlaying =
                            MediaController::Setup{
                                .adapter = {.script = "/usr/libexec/nowplaying-adapter",
                                            .framework = "/usr/libexec/nowplaying-adapter.json"},
                                .musicTool = "/usr/libexec/music-tool",
                                .isMusicRunning = [this] { return musicRunning; },
                                .encodeArtwork = {},
                                .readQueue = nowPlayingQueue,
                                .sendQueue = queue,
                            },
                        .runningProcesses =
                            [this](std::string_view bundle) {
                                // Only "mpv" has running processes, by default 4242, the same
                                // number that mpvPlaying reports. Other bundles get an empty list
                                // and so count as not running. The list is read at each lookup, so
                                // a test can change it at any time.
                                return bundle == "mpv" ? playerProcesses : std::vector<std::int32_t>{};
                            },
                        .systemKeys = keys,
                        .makeMediaSessions =
                            [this](MediaSessionServices) {
                                auto recording = std::make_unique<RecordingMedia>();
                                // The raw pointer is taken before ownership goes to the caller. It
                                // is valid as long as the sessions the caller keeps.
                                media = recording.get();
                                return recording;
                            },
                    },
                .bluetoothWake = bluetooth,
                .makeAppleTVSystemActions =
                    [this](SystemAudioKeyEvents& keyEvents) {
                        ++appleTVActionsMade;
                        return std::make_unique<AppleTVSystemActions>(v.clock, keyEvents, systemActionDriver);
                    },
                // The refusals a phone shows are worded from the interface's own tables.
                .localized =
                    [](std::string_view key) {
                        // The language is fixed to English, so the texts do not depend on the
                        // machine and can be compared with constants such as noSystemSourceText.
                        return LocalizedBundle(&StringCatalog::builtIn(), "en", "en_US").text(key);
                    },
            });
    }

    // The command words of every adapter run, without the program and its property file.
    std::vector<std::vector<std::string>> adapterCommands() const {
        std::vector<std::vector<std::string>> commands;
        for (const auto& each : adapter.runs()) {
            // A run that was not launched did no work and is left out.
            if (!each.launched) continue;
            auto words = each.request.arguments;
            // Only the adapter has its property file as first argument. Runs of another program
            // keep all their words. The words are a copy, so the recorded run stays whole.
            if (!words.empty() && each.request.executable == "/usr/libexec/nowplaying-adapter")
                words.erase(words.begin());
            commands.push_back(std::move(words));
        }
        return commands;
    }

    // Runs one command to its answer (or to none, when it never answers within `within`).
    std::optional<CommandResult> run(const CommandMessage& message, double within = 5.0) {
        std::optional<CommandResult> answer;
        int answers = 0;
        executeByOwner(
            v.clock, *controller, message, InboundCommandContext{},
            [this] {
                // Counts how often the gate or an owner asks, so a test can show that a command
                // was let through or refused without asking.
                ++authorizationChecks;
                return authorized;
            },
            [&](CommandResult result) {
                ++answers;
                answer = std::move(result);
            });
        const double deadline = v.clock.uptime() + within;
        // Work that needs no time is done first, so such an answer comes without moving the clock.
        v.poll();
        while (!answer && v.clock.uptime() < deadline) {
            // Small steps keep the clock close to the moment of the answer. With the default limit
            // of 5 seconds there are about 1250 of them at most.
            v.advance(0.004);
        }
        // One more turn gives a wrong second answer the chance to show up before the count is
        // checked. No answer passes here, and the caller has to test for it.
        v.poll();
        EXPECT_LE(answers, 1) << message.action << " answered more than once";
        return answer;
    }

    // Stays first: members below are built from its clock, and it is destroyed after everything
    // that refers to its loop.
    testsupport::VirtualLoop v;
    platform::SimulatedPermissions permissions;
    platform::RecordingUrlOpener browser;
    PermissionHelper permissionHelper{permissions};
    platform::ScriptedProcessExecutor runner;
    // The now-playing adapter's and the fallback player's runs, in order.
    platform::ScriptedProcessExecutor adapter;
    bool musicRunning = false;
    std::shared_ptr<HoldingQueue> nowPlayingQueue;
    std::vector<std::int32_t> playerProcesses{4242};
    platform::ScriptedAudioProperties audio;
    platform::RecordingKeyEvents keys;
    platform::SimulatedSessionControl session;
    FakeBluetoothWake bluetooth;
    FakeKeepAwake keepAwakeManager;
    KeepAwakeCommandHandler keepAwake{keepAwakeManager, [] { return true; }};
    // Read only by makeController(), so a change takes effect with the next call of it.
    bool withKeepAwake = true;
    bool authorized = true;
    // Adds up over all commands of a test, so reset it before the command in question.
    int authorizationChecks = 0;
    int appleTVActionsMade = 0;
    std::shared_ptr<::fakes::ScriptedSystemActionDriver> systemActionDriver =
        std::make_shared<::fakes::ScriptedSystemActionDriver>(v.clock);
    // Null until the controller makes its media sessions. The controller side owns the object.
    RecordingMedia* media = nullptr;
    // Declared last so that it is destroyed first, while the fakes it refers to still exist.
    std::unique_ptr<CommandController> controller;
};

}  // namespace commandtest
