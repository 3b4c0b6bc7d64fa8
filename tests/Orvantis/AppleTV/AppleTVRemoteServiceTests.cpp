// The TV-remote service on virtual time with a scripted host: gating, runtimes and their
// generations, pairing requests, input admission and translation, the play/pause click sequence.
#include <gtest/gtest.h>

#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "RemoteServiceFakes.hpp"
#include "ScriptedRemoteHost.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using orvanta::AppleTVRemoteStatus;
using orvanta::RemoteButton;
using orvanta::RemoteMediaAction;
using tarnwick::AppleTVRemoteEvent;
using tarnwick::RemoteInput;

// Fixture that drives the service from outside. A test emits events on the newest scripted host,
// lets the loop settle, then checks the service's published values and what the recording fakes
// received. Both switches start on and the service is built but not started, so a test can still
// change switches or flags before calling start.
class RemoteService : public ::testing::Test {
protected:
    void SetUp() override {
        orvanta::ConfigurationManager::Options options;
        options.applicationSupport = paths.applicationSupport;
        options.bundleIdentifier = "org.velmark.Orvanta";
        configuration = std::make_unique<orvanta::ConfigurationManager>(loginItems, std::move(options));
        setSwitches(true, true);
        service =
            std::make_unique<orvanta::AppleTVRemoteService>(orvanta::AppleTVRemoteService::Collaborators{
                .clock = v.clock,
                .configuration = *configuration,
                .pointer = pointer,
                .commands = commands,
                .hasPermission = [this] { return permitted; },
                .makeServer =
                    [this] {
                        // Each call makes a fresh host and keeps the old ones, so earlier runtimes
                        // can still be inspected and hosts.size() counts how many were made.
                        // failStarts is copied at this moment, so changing it later affects only
                        // hosts made afterwards.
                        hosts.push_back(std::make_shared<::fakes::ScriptedRemoteHost>());
                        hosts.back()->failStart = failStarts;
                        return hosts.back();
                    },
                .pathMonitor = nullptr,
                .monitorsEnvironment = true,
                .presentPairing = [this] { return presentable; },
                .advertisedName = "Orvantis \u00b7 Mac",
                .localized = {},
            });
    }
    // The service goes first, while the clock, configuration and fakes it was given are still
    // alive. The poll then gives work left on the loop a turn before those members are destroyed.
    void TearDown() override {
        service.reset();
        v.poll();
    }

    // Copies the whole configuration, changes two fields and sets it once, so the other settings
    // survive and both switches arrive in a single update.
    void setSwitches(bool remote, bool global) {
        auto value = configuration->configuration.get();
        value.appleTVRemote.enabled = remote;
        value.remoteControlEnabled = global;
        configuration->configuration.set(value);
    }
    // Repeated polls let chained steps run, where one queues the next. The count is a fixed bound,
    // not a wait for idleness, and delays are left to v.advance in the tests.
    void settle() {
        for (int i = 0; i < 30; ++i) v.poll();
    }
    ::fakes::ScriptedRemoteHost& host() { return *hosts.back(); }
    // Start alone leaves the service at starting; the host's Ready event moves it to ready. A
    // failed ASSERT here returns from this helper only, so the calling test would carry on.
    void startReady() {
        service->start();
        settle();
        host().emit(AppleTVRemoteEvent::Ready{});
        settle();
        ASSERT_EQ(service->status.get(), AppleTVRemoteStatus::ready);
    }
    // Every call gets a new random session id, even for the same controller. Keep the returned
    // session: later inputs and SessionEnded must carry the same identity.
    tarnwick::RemoteSession connect(std::string controller = "phone-1") {
        tarnwick::RemoteSession session{base::Uuid::random(), std::move(controller), "Phone"};
        host().emit(AppleTVRemoteEvent::Connected{session});
        settle();
        return session;
    }
    // Without a revision the input carries the service's current one, like a phone that is up to
    // date. Pass an older value to imitate an input sent before a mode change.
    void input(const tarnwick::RemoteSession& session, RemoteInput value,
               std::optional<std::uint64_t> revision = {}) {
        host().emit(
            AppleTVRemoteEvent::Input{session, std::move(value), revision.value_or(service->modeRevision())});
        settle();
    }

    // Order matters below: paths is initialised from root, and service comes last so that it would
    // be destroyed before everything it was given.
    testsupport::VirtualLoop v;
    testsupport::TemporaryDirectory root;
    platform::Paths paths = platform::Paths::underRoot(root.path());
    platform::SimulatedLoginItemService loginItems{platform::LoginItemStatus::enabled};
    std::unique_ptr<orvanta::ConfigurationManager> configuration;
    ::fakes::RecordingRemoteCommands commands;
    ::fakes::RecordingRemotePointer pointer;
    std::vector<std::shared_ptr<::fakes::ScriptedRemoteHost>> hosts;
    // Read through a lambda at each check, so a test can flip it while the service runs.
    bool permitted = true;
    bool presentable = true;
    bool failStarts = false;
    std::unique_ptr<orvanta::AppleTVRemoteService> service;
};

TEST_F(RemoteService, TheSwitchesPermissionAndSleepGateTheRuntime) {
    setSwitches(false, true);
    service->start();
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::disabled);
    // The first host is never started, but the paired phones are read from it.
    EXPECT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]->calls, std::vector<std::string>{"controllers"});
    EXPECT_EQ(service->devices.get().size(), 1u);

    setSwitches(true, true);
    settle();
    // Switching on makes a second host instead of starting the one used for reading, so host() now
    // means hosts[1].
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::starting);
    EXPECT_EQ(host().calls, (std::vector<std::string>{"start(0)"}));

    // Trust withdrawn: within about a second the runtime stops; granted again, it restarts.
    permitted = false;
    // Flipping the bool notifies nobody, so virtual time has to pass before the service asks
    // again.
    v.advance(1.0);
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::permission);
    EXPECT_EQ(host().calls.back(), "stop");
    permitted = true;
    v.advance(1.0);
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::starting);
    // One host for the disabled read, one for the first run and one after permission returned: a
    // stopped host is not started again.
    EXPECT_EQ(hosts.size(), 3u);

    // The flag is set before reconcile, which then acts on it. The same order holds on waking.
    service->setSleeping(true);
    service->reconcile(false);
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::sleeping);
    service->setSleeping(false);
    service->reconcile(true);
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::starting);
}

TEST_F(RemoteService, AFailedStartStaysFailedUntilForced) {
    failStarts = true;
    service->start();
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::failed);
    // The count is recorded, not spelled out, because only its staying the same matters. Three
    // seconds span several of the roughly one-second checks, so an automatic retry would show up
    // as an extra host.
    const auto made = hosts.size();
    v.advance(3);
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::failed);
    EXPECT_EQ(hosts.size(), made);
    failStarts = false;
    service->reconcile(true);
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::starting);
}

TEST_F(RemoteService, TurningTheRemoteSwitchOffWhileConnectedClearsEverything) {
    startReady();
    connect();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::connected);
    // This turns off remoteControlEnabled and leaves appleTVRemote.enabled on, which is why the
    // status is remoteDisabled and not disabled.
    setSwitches(true, false);
    settle();
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::remoteDisabled);
    EXPECT_TRUE(service->sessions.get().empty());
    EXPECT_EQ(host().calls.back(), "stop");
    // At least one cancel is required; the exact number is left open.
    EXPECT_GE(commands.cancels, 1);
}

TEST_F(RemoteService, InputsAreTranslatedPerTrackpadMode) {
    startReady();
    const auto session = connect();
    input(session, RemoteInput::touchBegan());
    input(session, RemoteInput::touchMoved(3, 4));
    input(session, RemoteInput::touchEnded());
    input(session, RemoteInput::button(RemoteButton::select));
    input(session, RemoteInput::button(RemoteButton::up));
    ASSERT_EQ(pointer.moves.size(), 1u);
    // Movement is scaled by 1.9 on both axes: 3 becomes 5.7 and 4 becomes 7.6. The tolerance
    // absorbs floating-point rounding.
    EXPECT_NEAR(pointer.moves[0].first, 5.7, 1e-9);
    EXPECT_NEAR(pointer.moves[0].second, 7.6, 1e-9);
    // In this mode select becomes a pointer click, while up goes to the commands. Moves are
    // recorded in their own list, so they are absent here.
    EXPECT_EQ(pointer.events, (std::vector<std::string>{"begin", "end", "click"}));
    EXPECT_EQ(commands.buttons, std::vector{RemoteButton::up});

    // Siri flips the mode through the configuration; mode-dependent inputs of the old revision drop.
    const auto old = service->modeRevision();
    input(session, RemoteInput::button(RemoteButton::siri));
    EXPECT_EQ(service->mode.get(), tarnwick::RemoteTrackpadMode::direction);
    EXPECT_EQ(service->modeRevision(), old + 1);
    EXPECT_EQ(host().calls.back(), "mode(" + std::to_string(old + 1) + ")");
    // Both inputs carry the outdated revision. The arrow depends on the mode and is dropped; the
    // media action does not and goes through.
    input(session, RemoteInput::button(RemoteButton::down), old);
    input(session, RemoteInput::media(RemoteMediaAction::next), old);
    EXPECT_EQ(commands.buttons, std::vector{RemoteButton::up});
    EXPECT_EQ(commands.media, std::vector{RemoteMediaAction::next});
    // In direction mode the movement reaches no pointer, and click and select each become a select
    // command, hence two of them after the earlier up.
    input(session, RemoteInput::touchMoved(3, 4));
    input(session, RemoteInput::click());
    input(session, RemoteInput::button(RemoteButton::select));
    EXPECT_EQ(pointer.moves.size(), 1u);
    EXPECT_EQ(commands.buttons, (std::vector{RemoteButton::up, RemoteButton::select, RemoteButton::select}));

    // Another owner holds the pointer: arrows drop, power still goes through.
    pointer.drivable = false;
    input(session, RemoteInput::button(RemoteButton::left));
    input(session, RemoteInput::button(RemoteButton::power));
    EXPECT_EQ(commands.buttons.back(), RemoteButton::power);
}

TEST_F(RemoteService, AudioInputsSetTheVolumeAndFeedTheRealStateBack) {
    startReady();
    const auto session = connect();
    struct Case {
        std::optional<double> volume;
        std::optional<bool> muted;
        std::optional<::fakes::RecordingRemoteCommands::Volume> expected;
    };
    // Volumes become whole percentages, rounded and clamped: 0.504 gives 50, 0.125 gives 12.5 and
    // so 13, 1.7 gives 100 and -0.2 gives 0. A missing volume stays missing beside a mute, and NaN
    // alone sends no command.
    const std::vector<Case> cases{
        {0.504, std::nullopt, ::fakes::RecordingRemoteCommands::Volume{50, std::nullopt}},
        {0.125, false, ::fakes::RecordingRemoteCommands::Volume{13, false}},
        {1.7, std::nullopt, ::fakes::RecordingRemoteCommands::Volume{100, std::nullopt}},
        {-0.2, std::nullopt, ::fakes::RecordingRemoteCommands::Volume{0, std::nullopt}},
        {std::nullopt, true, ::fakes::RecordingRemoteCommands::Volume{std::nullopt, true}},
        {std::nan(""), std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        commands.volumes.clear();
        // Cleared for each case, since the fake accumulates. What arrives next is the state read
        // back, 0.4 and unmuted from the fake, not the requested volume.
        host().audio.clear();
        input(session, RemoteInput::audio(test.volume, test.muted));
        if (test.expected) {
            EXPECT_EQ(commands.volumes, std::vector{*test.expected});
        } else {
            EXPECT_TRUE(commands.volumes.empty());
        }
        // Read back and pushed to the host, whatever was set.
        EXPECT_EQ(host().audio, (std::vector<std::pair<double, bool>>{{0.4, false}}));
    }
    // A volume button reads back 0.1 s later; a second press within that time replaces the read.
    commands.answerAudioReads = true;
    host().audio.clear();
    input(session, RemoteInput::button(RemoteButton::volumeUp));
    // The first read would be due at 0.10 s and the second press moves it to 0.15 s. The clock
    // stops at 0.15 s, when two independent reads would both have arrived, so a single entry
    // proves the replacement.
    v.advance(0.05);
    input(session, RemoteInput::button(RemoteButton::volumeUp));
    v.advance(0.1);
    settle();
    EXPECT_EQ(host().audio.size(), 1u);
}

TEST_F(RemoteService, PlayPausePressesResolveByCount) {
    startReady();
    const auto session = connect();
    const auto press = [&] { input(session, RemoteInput::button(RemoteButton::playPause)); };
    struct Case {
        int presses;
        std::vector<RemoteMediaAction> expected;
    };
    // Three presses are the longest sequence, so four resolve as three plus one: previous, then
    // toggle.
    for (const auto& [presses, expected] :
         {Case{1, {RemoteMediaAction::toggle}}, Case{2, {RemoteMediaAction::next}},
          Case{3, {RemoteMediaAction::previous}},
          Case{4, {RemoteMediaAction::previous, RemoteMediaAction::toggle}}}) {
        commands.media.clear();
        for (int i = 0; i < presses; ++i) {
            press();
            v.advance(0.2);
        }
        // With the 0.2 s after the last press this makes 0.7 s of quiet, enough to close the
        // sequence so the next case counts from zero.
        v.advance(0.5);
        settle();
        EXPECT_EQ(commands.media, expected) << presses;
    }
    // A press dropped by the session's end does nothing.
    commands.media.clear();
    press();
    host().emit(AppleTVRemoteEvent::SessionEnded{session.id});
    // Longer than the 0.7 s that resolved a single press above, so a surviving press would have
    // shown up as a toggle.
    v.advance(1);
    settle();
    EXPECT_TRUE(commands.media.empty());
}

TEST_F(RemoteService, APhonesPairingRequestIsPresentedOrRejected) {
    startReady();
    host().emit(AppleTVRemoteEvent::PairingRequested{base::Uuid::random()});
    settle();
    EXPECT_EQ(host().calls.back(), "accept");
    EXPECT_EQ(service->pairing.get(), host().window);
    EXPECT_FALSE(service->busy.get());
    // With a window shown, the next request is rejected.
    host().emit(AppleTVRemoteEvent::PairingRequested{base::Uuid::random()});
    settle();
    EXPECT_EQ(host().calls.back(), "reject");
    // A window nobody asked for is closed on the host and never published.
    service->cancelPairing();
    settle();
    // Cancelling came first, so the service no longer expects a window when the host delivers one.
    host().emit(AppleTVRemoteEvent::Pairing{host().window});
    settle();
    EXPECT_FALSE(service->pairing.get());
    EXPECT_EQ(host().calls.back(), "close");
}

TEST_F(RemoteService, RemovingAPhoneRefusesItsInputsAtOnce) {
    startReady();
    const auto removed = connect("phone-1");
    const auto kept = connect("phone-2");
    service->removeControllers("phone-1");
    // Checked before any settle: the session disappears within the call itself, while the host's
    // revoke is looked for only after the loop has run.
    EXPECT_EQ(service->sessions.get().size(), 1u);
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::connected);
    input(removed, RemoteInput::button(RemoteButton::up));
    input(kept, RemoteInput::button(RemoteButton::down));
    EXPECT_EQ(commands.buttons, std::vector{RemoteButton::down});
    settle();
    EXPECT_FALSE(service->busy.get());
    // Searched for anywhere in the list, because other host calls may follow the revoke.
    EXPECT_NE(std::find(host().calls.begin(), host().calls.end(), "revoke(phone-1)"), host().calls.end());

    bool cleared = false;
    // The result comes from a coroutine, so it is spawned on the loop and finished by settle.
    // cleared starts false, so a coroutine that never completes fails the check.
    base::spawn(v.loop,
                [&]() -> base::Awaitable<void> { cleared = co_await service->clearAllControllers(); });
    settle();
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(service->devices.get().empty());
    // The remaining phone's session is gone too, but the runtime keeps going: ready, not connected
    // and not disabled.
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::ready);
}

}  // namespace
