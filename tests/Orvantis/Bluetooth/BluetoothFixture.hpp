#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"
#include "Orvantis/Commands/LoopQueue.hpp"
#include "Platform/Simulated/MemorySecretStore.hpp"
#include "Platform/Simulated/ScriptedBluetoothCentral.hpp"
#include "Platform/Simulated/ScriptedProcessExecutor.hpp"
#include "Platform/Simulated/SimulatedLockScreen.hpp"
#include "Support/VirtualLoop.hpp"

namespace bluetoothtests {

using namespace orvanta;

using OnLoopQueue = testsupport::LoopQueue;

// The system media session as a test scripts it. Readings and commands are answered when the
// test says so (`answerRead`, `finishSend`), or at once with `autoAnswer`.
class ScriptedMedia final : public ProximityMediaControlling {
public:
    struct Sent {
        Command command;
        std::function<bool()> guard;
        std::function<void(bool)> completion;
    };

    void readSystemSession(std::function<void(std::optional<std::optional<bool>>)> completion) override {
        ++reads;
        if (autoAnswer) return completion(std::optional<bool>(playing));
        pendingReads.push_back(std::move(completion));
    }
    void send(Command command, std::function<bool()> guard, std::function<void(bool)> completion) override {
        if (autoAnswer) {
            const bool launched = guard();
            if (launched) commands.push_back(command);
            return completion(launched && succeeds);
        }
        pending.push_back(Sent{command, std::move(guard), std::move(completion)});
    }

    void answerRead() {
        auto completion = std::move(pendingReads.front());
        pendingReads.pop_front();
        completion(std::optional<bool>(playing));
    }
    // The oldest command is about to start: its guard decides whether it runs.
    void launch() {
        auto& sent = pending.front();
        launched = sent.guard();
        if (*launched) commands.push_back(sent.command);
    }
    // The oldest command ends (launching it first when the test did not).
    void finishSend() {
        if (!launched) launch();
        auto sent = std::move(pending.front());
        pending.pop_front();
        const bool ran = *launched;
        launched.reset();
        sent.completion(ran && succeeds);
    }

    bool autoAnswer = true;
    bool playing = true;
    bool succeeds = true;
    int reads = 0;
    std::vector<Command> commands;
    std::deque<std::function<void(std::optional<std::optional<bool>>)>> pendingReads;
    std::deque<Sent> pending;
    std::optional<bool> launched;
};

// The input worker as a test drives it: jobs run at once, as on a worker that is never busy, or
// while `holding` wait until the test releases them (a job in flight while the loop goes on).
class HoldableWork final : public base::SerialWork {
public:
    void submit(Job job) override {
        if (!holding) return job();
        held.push_back(std::move(job));
    }
    // Runs the held jobs in order; their answers reach the loop at its next turn.
    void release() {
        holding = false;
        while (!held.empty()) {
            auto job = std::move(held.front());
            held.pop_front();
            job();
        }
    }

    bool holding = false;
    std::deque<Job> held;
};

inline base::Uuid deviceId(std::uint8_t last) {
    std::array<std::uint8_t, 16> bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x4D, 0xEF,
                                       0x80, 0,    0,    0,    0,    0,    0,    last};
    return base::Uuid(bytes);
}

// A manager on virtual time with a scripted radio, screen, media and secret store.
struct ManagerFixture : ::testing::Test {
    testsupport::VirtualLoop loop;
    platform::ScriptedBluetoothRadio radio;
    platform::SimulatedLockScreen screen;
    platform::ScriptedProcessExecutor runner;
    std::shared_ptr<platform::MemorySecretStore> store = std::make_shared<platform::MemorySecretStore>();
    platform::FixedEnvironment environment;
    ScriptedMedia media;
    std::shared_ptr<HoldableWork> worker = std::make_shared<HoldableWork>();
    SystemControl system{SystemControl::Collaborators{
        .loop = loop.loop,
        .screen = screen,
        .runner = runner,
        .worker = worker,
        .displaySleep = {.executable = "/usr/bin/xset", .arguments = {"dpms", "force", "off"}},
    }};
    std::unique_ptr<BluetoothWakeManager> manager;
    base::Uuid phone = deviceId(1);

    ManagerFixture() {
        manager = std::make_unique<BluetoothWakeManager>(BluetoothWakeManager::Collaborators{
            .clock = loop.clock,
            .radio = radio,
            .system = system,
            .passwordManager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
                .loop = loop.loop,
                .store = store,
                .keychainQueue = std::make_shared<OnLoopQueue>(loop.loop),
                .environment = environment,
                .account = "tester",
            }),
            .media = media,
        });
        loop.poll();
    }

    platform::ScriptedBluetoothRadio::Central& central() { return *radio.last; }

    // A confirmed device, monitoring on.
    void monitor(bool autoUnlock = false, bool pauseMedia = false, bool passive = true) {
        BluetoothWakeConfiguration configuration;
        configuration.enabled = true;
        configuration.monitoredDeviceUUID = phone.upperText();
        configuration.monitoredDeviceName = "Phone";
        configuration.monitoredDeviceConfirmed = true;
        configuration.autoUnlock = autoUnlock;
        configuration.pauseMediaOnLock = pauseMedia;
        configuration.passiveMode = passive;
        manager->applyBluetoothConfiguration(configuration);
        loop.poll();
    }

    void sample(std::int64_t rssi) {
        central().advertise(phone, rssi);
        loop.poll();
    }

    std::u16string typed() const {
        std::u16string text;
        for (const auto& post : screen.posts)
            if (post.kind == platform::SimulatedLockScreen::Post::Kind::text) text += post.text;
        return text;
    }
    int keys(platform::LockScreenKey key) const {
        int count = 0;
        for (const auto& post : screen.posts)
            if (post.kind == platform::SimulatedLockScreen::Post::Kind::key && post.key == key) ++count;
        return count;
    }
};

}  // namespace bluetoothtests
