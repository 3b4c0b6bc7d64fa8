#pragma once

// The proximity feature as the application builds it on a real desktop's facilities: BlueZ on
// the given system bus, the given lock screen, the unlock password in the process's session
// keyring through libsecret, typing on a worker thread of its own. The manager's timers run on
// the virtual loop's clock.

#include <memory>
#include <string>

#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"
#include "Platform/Linux/BluezBluetoothRadio.hpp"
#include "Platform/Linux/LibsecretSecretStore.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Support/VirtualLoop.hpp"

namespace bluetoothrigs {

struct KeyringProximityStack {
    KeyringProximityStack(testsupport::VirtualLoop& loop, const std::string& systemBus,
                          platform::LockScreen& screen)
        : radio(loop.loop, {.busAddress = systemBus}),
          control({.loop = loop.loop,
                   .screen = screen,
                   .runner = runner,
                   .worker = std::make_shared<base::WorkerThread>(),
                   .displaySleep = {}}),
          manager({
              .clock = loop.clock,
              .radio = radio,
              .system = control,
              .passwordManager =
                  std::make_unique<orvanta::PasswordManager>(orvanta::PasswordManager::Collaborators{
                      .loop = loop.loop,
                      .store = std::make_shared<platform::LibsecretSecretStore>(),
                      .keychainQueue = std::make_shared<base::ThreadPoolQueue>(1),
                      .environment = environment,
                      .account = "tester",
                  }),
              .media = media,
          }) {}

    // Proximity and auto-unlock on for the phone `phoneAddress` heard through `adapterAddress`.
    static orvanta::BluetoothWakeConfiguration autoUnlockFor(const std::string& adapterAddress,
                                                             const std::string& phoneAddress) {
        orvanta::BluetoothWakeConfiguration configuration;
        configuration.enabled = true;
        configuration.monitoredDeviceUUID =
            platform::BluezBluetoothRadio::peripheralIdentifier(adapterAddress, phoneAddress).upperText();
        configuration.monitoredDeviceName = "Phone";
        configuration.monitoredDeviceConfirmed = true;
        configuration.autoUnlock = true;
        configuration.passiveMode = true;
        return configuration;
    }

    platform::BluezBluetoothRadio radio;
    platform::PosixBoundedProcessRunner runner;
    platform::FixedEnvironment environment;
    orvanta::UnavailableProximityMedia media;
    orvanta::SystemControl control;
    orvanta::BluetoothWakeManager manager;
};

}  // namespace bluetoothrigs
