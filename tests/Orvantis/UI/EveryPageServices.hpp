#pragma once

#include <memory>

#include "Orvantis/AppleTV/ScriptedRemoteService.hpp"
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/KeepAwakeStandIns.hpp"

namespace uitest {

// Every service a settings page shows, on the TV remote's virtual loop: the remote service over a
// scripted host, Bluetooth unlock over a scripted radio, and keep-awake with a daemon that waits
// for approval.
struct EveryPageServices : ::fakes::ScriptedRemoteService {
    ::platform::ScriptedBluetoothRadio radio;
    ::platform::SimulatedLockScreen screen;
    ::platform::ScriptedProcessExecutor runner;
    ::platform::FixedEnvironment environment;
    ::bluetoothtests::ScriptedMedia media;
    orvanta::SystemControl system{orvanta::SystemControl::Collaborators{
        .loop = v.loop,
        .screen = screen,
        .runner = runner,
        .worker = std::make_shared<::base::InlineWork>(),
        .displaySleep = {.executable = "/usr/bin/xset", .arguments = {"dpms", "force", "off"}},
    }};
    orvanta::BluetoothWakeManager bluetooth{orvanta::BluetoothWakeManager::Collaborators{
        .clock = v.clock,
        .radio = radio,
        .system = system,
        .passwordManager = std::make_unique<orvanta::PasswordManager>(orvanta::PasswordManager::Collaborators{
            .loop = v.loop,
            .store = std::make_shared<::platform::MemorySecretStore>(),
            .keychainQueue = std::make_shared<::bluetoothtests::OnLoopQueue>(v.loop),
            .environment = environment,
            .account = "tester",
        }),
        .media = media,
    }};
    // The lambda prepares the daemon before keepAwake receives it: the status is requiresApproval
    // and answers is off, so each test begins from the same waiting state.
    std::shared_ptr<::keepawaketests::ScriptedLidDaemon> daemon = [] {
        auto waiting = std::make_shared<::keepawaketests::ScriptedLidDaemon>();
        waiting->status = ::platform::DaemonRegistrationStatus::requiresApproval;
        waiting->answers = false;
        return waiting;
    }();
    orvanta::KeepAwakeManager keepAwake{::platform::UserDefaults::memory(), v.clock,
                                        orvanta::KeepAwakeManager::Collaborators{
                                            daemon, std::make_shared<::keepawaketests::InstantAssertion>(),
                                            std::make_shared<::keepawaketests::InstantAssertion>(),
                                            std::make_shared<::keepawaketests::QuietDisplaySession>()}};

    // The remote service ready with one paired phone, keep-awake started and Bluetooth unlock on.
    template <class Settle>
    void startAll(Settle&& settle) {
        // The first settle lets the start calls finish, since the remote host is looked for only
        // afterwards.
        service.start();
        keepAwake.start();
        bluetooth.setEnabled(true);
        settle();
        // Without a host there is nothing to emit on, and back() on an empty list is undefined, so
        // the phone is left out.
        if (hosts.empty()) return;
        hosts.back()->emit(::tarnwick::AppleTVRemoteEvent::Ready{});
        // The host's own list is filled before the event is sent, and the event carries that same
        // list, so both tell of one phone.
        hosts.back()->paired = {{"phone-1", "Kitchen iPhone", {}}};
        hosts.back()->emit(::tarnwick::AppleTVRemoteEvent::Controllers{hosts.back()->paired});
        settle();
    }
};

}  // namespace uitest
