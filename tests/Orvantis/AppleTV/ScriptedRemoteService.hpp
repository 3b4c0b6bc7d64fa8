/*
 * Assembles a working remote service for tests, with time under the test's control and every
 * collaborator open to inspection. Members are initialised in the order they are declared, and
 * that order carries the setup: the folder gives the paths, the paths give the settings, and the
 * service comes last because it is handed what stands above it. Destruction runs the other way, so
 * the service goes first.
 */
#pragma once

#include <memory>
#include <vector>

#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/AppleTV/RemoteServiceFakes.hpp"
#include "Orvantis/AppleTV/ScriptedRemoteHost.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace fakes {

// The real TV-remote service on virtual time, switched on in a settings file under a temporary
// folder, with recording commands and pointer and a scripted host for each server it makes —
// what the settings page's tests drive.
struct ScriptedRemoteService {
    testsupport::VirtualLoop v;
    testsupport::TemporaryDirectory root;
    platform::Paths paths = platform::Paths::underRoot(root.path());
    platform::SimulatedLoginItemService loginItems{platform::LoginItemStatus::enabled};
    std::unique_ptr<orvanta::ConfigurationManager> configuration = [this] {
        orvanta::ConfigurationManager::Options options;
        options.applicationSupport = paths.applicationSupport;
        options.bundleIdentifier = "org.velmark.Orvanta";
        auto made = std::make_unique<orvanta::ConfigurationManager>(loginItems, std::move(options));
        // The settings are read as a whole, changed and set back as a whole. This happens before
        // the service is constructed, so it starts out with both switches already on.
        auto value = made->configuration.get();
        value.appleTVRemote.enabled = true;
        value.remoteControlEnabled = true;
        made->configuration.set(value);
        return made;
    }();
    RecordingRemoteCommands commands;
    RecordingRemotePointer pointer;
    // Declared ahead of the service because its server factory appends here. The newest host is
    // the last element, and earlier ones stay available for checking their calls.
    std::vector<std::shared_ptr<ScriptedRemoteHost>> hosts;
    orvanta::AppleTVRemoteService service{orvanta::AppleTVRemoteService::Collaborators{
        .clock = v.clock,
        .configuration = *configuration,
        .pointer = pointer,
        .commands = commands,
        .hasPermission = [] { return true; },
        .makeServer =
            [this] {
                hosts.push_back(std::make_shared<ScriptedRemoteHost>());
                return hosts.back();
            },
        .pathMonitor = nullptr,
        .monitorsEnvironment = false,
        .presentPairing = [] { return true; },
        .advertisedName = "Study Mac",
        .localized = {},
    }};
};

}  // namespace fakes
