/*
 * Runs a CommunicationManager against simulated transport, permissions, network interfaces and
 * virtual time. The order in a test is startServer(), then connectPhone(), which sends a signed
 * hello over a simulated connection, then recordOf() or contextOf() to reach what the server
 * stored for that connection. Requests for a pointer UDP receiver come back to the fixture, which
 * by default hands out fakes and keeps them, so a test can decide when a start succeeds or fails.
 * Work posted to the loop moves forward when a helper or a test polls or advances it.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/SecureControl/CommunicationManager.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Simulated/FakeNetworkInterfaces.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedSecureTransport.hpp"
#include "Platform/Simulated/SimulatedTransportConnection.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/VirtualLoop.hpp"
#include "tests/Orvantis/SecureControl/FakeControlCredentials.hpp"
#include "tests/Orvantis/SecureControl/HelloFixture.hpp"
#include "tests/Orvantis/SecureControl/InboundCallbacks.hpp"

namespace testsupport {

// A UDP receiver whose listener the test drives; it keeps the receiver's contract: one start
// report, `pointerTransportUnavailable` for a second start or after a cancel, and a cancel that
// answers a pending start with `disconnected` before it returns.
class FakePointerUDPReceiver final : public orvanta::PointerUDPRealtimeReceiver {
public:
    // The base is initialised before the member, so it reads context while the parameter is still
    // intact; the move into the member comes second.
    explicit FakePointerUDPReceiver(Inputs inputs)
        : PointerUDPRealtimeReceiver(inputs.context), inputs(std::move(inputs)) {}

    void start(StartCompletion completion) override {
        if (started || cancelled) {
            completion(std::unexpected(orvanta::SecureControlError::pointerTransportUnavailable()));
            return;
        }
        started = true;
        pending_ = std::move(completion);
    }
    void cancel() override {
        ++cancelCalls;
        if (cancelled) return;
        cancelled = true;
        // cancelled is set and the completion taken out before it is called, so a completion that
        // calls cancel() again cannot trigger a second report.
        if (auto completion = std::exchange(pending_, nullptr))
            completion(std::unexpected(orvanta::SecureControlError::disconnected()));
    }

    bool isPending() const { return static_cast<bool>(pending_); }
    // Needs a pending start: the completion is taken out and called without a check.
    void reportPort(std::uint16_t port) { std::exchange(pending_, nullptr)(port); }
    // A listener failure: the report, then the receiver cancels itself.
    void reportFailure() {
        // Emptying pending_ here keeps the cancel() below from adding a second report,
        // disconnected, to this one.
        std::exchange(pending_, nullptr)(std::unexpected(
            platform::TransportError{platform::TransportError::Domain::posix, 99, "cannot bind"}));
        cancel();
    }

    Inputs inputs;
    bool started = false;
    bool cancelled = false;
    int cancelCalls = 0;

private:
    StartCompletion pending_;
};

// Everything the facade needs, in memory, with a server the test can start and phones it can
// connect over simulated transport connections.
class CommunicationManagerFixture : public ::testing::Test {
protected:
    CommunicationManagerFixture() { credentials.committed[phoneID] = phoneKey; }

    std::unique_ptr<orvanta::CommunicationManager> makeManager(std::vector<std::string> loopbackHosts = {}) {
        auto monitor = std::make_unique<platform::SimulatedNetworkPathMonitor>();
        // A plain pointer into the monitor the manager takes over. Each call replaces it, and it
        // is valid as long as that manager keeps the monitor.
        pathMonitor = monitor.get();
        return std::make_unique<orvanta::CommunicationManager>(orvanta::CommunicationManager::Collaborators{
            .server = {.credentials = credentials,
                       .transport = transport,
                       .bonjour = bonjour,
                       .defaults = defaults,
                       .environment = environment,
                       .timeSource = v.clock},
            .pathMonitor = std::move(monitor),
            .networkInterfaces = interfaces,
            .permissions = permissions,
            .showAccessibilityTrustPrompt = [this] { ++trustPrompts; },
            .makePointerUDPReceiver = [this](orvanta::PointerUDPRealtimeReceiver::Inputs inputs)
                -> orvanta::PointerUDPRealtimeReceiver::Made {
                // Counts requests, so refused inputs and real receivers are included; receivers
                // holds just the fakes that were made.
                ++receiverCreations;
                // Looked up at each request, so a test can set the factory after the manager has
                // been built.
                if (realPointerUDPReceivers) return realPointerUDPReceivers(std::move(inputs));
                if (auto usable = orvanta::PointerUDPRealtimeReceiver::checkInputs(inputs); !usable)
                    return std::unexpected(usable.error());
                receivers.push_back(std::make_shared<FakePointerUDPReceiver>(std::move(inputs)));
                return receivers.back();
            },
            .loopbackListenerHosts = std::move(loopbackHosts),
        });
    }

    // Starts the server and lets its listener come up on `port`.
    void startServer(std::uint16_t port = 50505) {
        manager->secureControlServer().start();
        transport.latest()->reportReady(port);
        v.poll();
    }

    // A phone connection whose signed hello was accepted.
    std::shared_ptr<platform::SimulatedTransportConnection> connectPhone(
        const std::string& deviceID = phoneID, const std::string& name = "Test Phone") {
        // An extra phone shares phoneKey. A key the test has already committed for the device is
        // left alone, but the hello is signed with phoneKey all the same.
        if (!credentials.committed.contains(deviceID)) credentials.committed[deviceID] = phoneKey;
        auto connection = std::make_shared<platform::SimulatedTransportConnection>();
        manager->secureControlServer().acceptConnection(connection);
        connection->reportReady();
        v.poll();
        // The counter gives each hello of a test its own nonce, so a second phone is not taken for
        // a repeat of the first.
        auto hello = signedHello(phoneKey, credentials.macDeviceID, "nonce-" + std::to_string(++hellos));
        hello.deviceID = deviceID;
        hello.deviceName = name;
        // The id and name were changed after signing, so the old signature no longer covers the
        // message.
        resign(hello, phoneKey);
        connection->deliverBinary(*orvanta::SecureControlEnvelope::encode(
            orvanta::SecureControlEnvelope::Kind::hello, helloPayload(hello)));
        v.poll();
        v.poll();
        return connection;
    }

    // Finds the client by the identity of its connection object. Once the server has dropped the
    // connection this is null, and contextOf(), which dereferences it, must not be called.
    std::shared_ptr<orvanta::SecureControlClientRecord> recordOf(
        const std::shared_ptr<platform::SimulatedTransportConnection>& connection) const {
        for (const auto& [id, client] : manager->secureControlServer().clients()) {
            if (client->connection == connection) return client;
        }
        return nullptr;
    }

    orvanta::InboundCommandContext contextOf(
        const std::shared_ptr<platform::SimulatedTransportConnection>& connection,
        const std::string& deviceID = phoneID) const {
        return {.routeKind = orvanta::ConnectionRouteKind::secureWebSocket,
                .connectionID = recordOf(connection)->id,
                .deviceID = deviceID,
                .peerDisplayName = "Test Phone",
                .isWithinCommandWindow = true};
    }

    VirtualLoop v;
    FakeControlCredentials credentials;
    base::Bytes phoneKey = keyOf(0x11);
    platform::SimulatedSecureTransport transport;
    platform::InMemoryBonjourPublisher bonjour;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    platform::FakeNetworkInterfaces interfaces;
    platform::SimulatedPermissions permissions;
    platform::SimulatedNetworkPathMonitor* pathMonitor = nullptr;
    std::vector<std::shared_ptr<FakePointerUDPReceiver>> receivers;
    int receiverCreations = 0;
    // When set, negotiations get these receivers instead of the scripted fakes.
    orvanta::PointerUDPRealtimeReceiver::Factory realPointerUDPReceivers;
    int trustPrompts = 0;
    int hellos = 0;
    // A consumer for the tests to connect to the server; it outlives the facade.
    InboundCallbacks inbound;
    // Has to stay last. makeManager() uses the members above and sets pathMonitor, whose own
    // nullptr initialiser would otherwise run afterwards and wipe it; and the manager is destroyed
    // before the members it refers to.
    std::unique_ptr<orvanta::CommunicationManager> manager = makeManager();
};

}  // namespace testsupport
