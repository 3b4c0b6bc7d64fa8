#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Commands/CommandController.hpp"
#include "Orvantis/Commands/LoopQueue.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Platform/Simulated/RecordingUrlOpener.hpp"
#include "Platform/Simulated/ScriptedAudioProperties.hpp"
#include "Platform/Simulated/ScriptedProcessExecutor.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedSessionControl.hpp"
#include "Support/VirtualLoop.hpp"

namespace commandtest {

using namespace orvanta;
using platform::AudioPropertySelector;
using platform::NamedKey;

using testsupport::LoopQueue;

// The media side as a test scripts it: records what reaches it; the status reading is answered
// at once with `nowPlaying`, or held back while `holdStatus` is set.
class RecordingMedia final : public MediaCommandHandling {
public:
    void handleMediaCommand(const CommandMessage& command, const base::Uuid&, Authorization,
                            double receiveTime, Completion completion) override {
        mediaCommands.push_back(command.action);
        receiveTimes.push_back(receiveTime);
        completion(CommandResult{command.action, true, std::nullopt, 0, command.messageId, std::nullopt});
    }
    void handleTransport(const CommandMessage& command, Authorization, Completion completion) override {
        transport.push_back(command.action);
        completion(CommandResult{command.action, true, std::nullopt, 0, command.messageId, std::nullopt});
    }
    void readForStatus(bool systemOnly,
                       std::function<void(std::optional<NowPlayingStatus>)> completion) override {
        statusReads.push_back(systemOnly);
        if (holdStatus) {
            held.push_back(std::move(completion));
            return;
        }
        completion(nowPlaying);
    }
    void performRemoteAction(MediaAction action, Authorization) override { remoteActions.push_back(action); }

    std::vector<std::string> mediaCommands;
    std::vector<double> receiveTimes;
    std::vector<std::string> transport;
    std::vector<bool> statusReads;
    std::vector<MediaAction> remoteActions;
    std::optional<NowPlayingStatus> nowPlaying;
    bool holdStatus = false;
    std::vector<std::function<void(std::optional<NowPlayingStatus>)>> held;
};

class FakeBluetoothWake final : public BluetoothWakeSwitching {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override {
        enabled = value;
        ++sets;
    }
    bool enabled = false;
    int sets = 0;
};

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
        ++prepareCalls;
        if (prepares) enabled = false;
        co_return prepares;
    }
    void suspendForSystemSleep() override {}
    void resumeAfterWake() override {
        if (resume) enabled = true;
        resume = false;
    }
    base::Awaitable<bool> resetUserSettings() override { co_return true; }

    bool enabled = false;
    bool resume = false;
    bool prepares = true;
    int prepareCalls = 0;
};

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
    CommandControllerTest() {
        audio.setDevice(speakers, 0.3f, 0);
        makeController();
    }

    void makeController() {
        auto recordingMedia = std::make_unique<RecordingMedia>();
        media = recordingMedia.get();
        auto queue = std::make_shared<LoopQueue>(v.loop);
        controller = std::make_unique<CommandController>(
            [this]() -> base::Awaitable<bool> {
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
                        .urlOpener = "/usr/bin/xdg-open",
                    },
                .media = std::move(recordingMedia),
                .bluetoothWake = bluetooth,
                .makeAppleTVSystemActions =
                    [this] {
                        ++appleTVActionsMade;
                        return std::make_unique<UnavailableAppleTVSystemActions>();
                    },
            });
    }

    // Runs one command to its answer (or to none, when it never answers within `within`).
    std::optional<CommandResult> run(const CommandMessage& message, double within = 5.0) {
        std::optional<CommandResult> answer;
        int answers = 0;
        controller->execute(
            message, InboundCommandContext{},
            [this] {
                ++authorizationChecks;
                return authorized;
            },
            [&](CommandResult result) {
                ++answers;
                answer = std::move(result);
            });
        const double deadline = v.clock.uptime() + within;
        v.poll();
        while (!answer && v.clock.uptime() < deadline) {
            v.advance(0.004);
        }
        v.poll();
        EXPECT_LE(answers, 1) << message.action << " answered more than once";
        return answer;
    }

    testsupport::VirtualLoop v;
    platform::SimulatedPermissions permissions;
    platform::RecordingUrlOpener settingsOpener;
    PermissionHelper permissionHelper{permissions, settingsOpener};
    platform::ScriptedProcessExecutor runner;
    platform::ScriptedAudioProperties audio;
    platform::RecordingKeyEvents keys;
    platform::SimulatedSessionControl session;
    FakeBluetoothWake bluetooth;
    FakeKeepAwake keepAwakeManager;
    KeepAwakeCommandHandler keepAwake{keepAwakeManager, [] { return true; }};
    bool withKeepAwake = true;
    bool authorized = true;
    int authorizationChecks = 0;
    int appleTVActionsMade = 0;
    RecordingMedia* media = nullptr;
    std::unique_ptr<CommandController> controller;
};

}  // namespace commandtest
