/*
 * Drives SecureControlServer over a simulated transport and publisher on a virtual clock, so that
 * restart, rebuild and readiness times are checked without real waiting. A test reports a state on
 * the newest fake listener, settles the loop, and then reads the server's status, its recorded
 * events or the number of listeners made so far. Reports take effect when the loop turns, so an
 * expectation placed before settling would still see the old state. The fixture's history of
 * published statuses catches states that are replaced within the same turn.
 */
#include "Orvantis/SecureControl/SecureControlServer.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/SimulatedSecureTransport.hpp"
#include "Support/VirtualLoop.hpp"
#include "tests/Orvantis/SecureControl/FakeControlCredentials.hpp"

namespace orvanta {
namespace {

using platform::TransportError;
using Domain = platform::TransportError::Domain;

// Ignores the requested range and returns a set value, which makes back-off delays exact. The
// default of 0 leaves them unstretched.
class FixedJitter final : public base::ControlJitterSource {
public:
    double uniform(double, double) override { return value; }
    double value = 0;
};

// The tests tell these errors apart by domain and code: the server reports the first and third
// under posix, or as port_in_use for a remembered port, and the second under dns or as a local
// network permission problem.
const TransportError kAddressInUse{Domain::posix, EADDRINUSE, "in use"};
const TransportError kPermissionRefused{Domain::dns, -65570, "refused"};
const TransportError kReset{Domain::posix, ECONNRESET, "reset"};

// The server made by a test holds references to these members and a callback into the fixture.
// Each test keeps it in a local, so it is destroyed before them.
class SecureControlServerListenerTests : public ::testing::Test {
protected:
    // Returns the server unstarted, so a test can still change the defaults, credentials or
    // advertisement before calling start.
    std::unique_ptr<SecureControlServer> makeServer(SecureControlServerConfiguration configuration = {}) {
        auto server = std::make_unique<SecureControlServer>(SecureControlServer::Collaborators{
            .credentials = credentials,
            .transport = transport,
            .bonjour = bonjour,
            .defaults = defaults,
            .environment = environment,
            .timeSource = virtualLoop.clock,
            .configuration = configuration,
            .jitterSource = jitter,
        });
        // Keeps each published status in order, because a restart without delay replaces a failed
        // status before the test can read it from the server.
        server->onServiceStatusChange = [this](const SecureControlServiceStatus& status) {
            statuses.push_back(status);
        };
        return server;
    }
    // Runs the work already due without moving the clock, so a delay that is still pending stays
    // pending.
    void settle() { virtualLoop.advance(0); }
    std::shared_ptr<platform::SimulatedTransportListener> latest() { return transport.latest(); }
    // The suffix is the instance name used while ORVANTA_INSTANCE is unset, as it is in this
    // environment unless a test sets it.
    const std::string rememberedKey = "secureControl.rememberedPort.default";

    testsupport::VirtualLoop virtualLoop;
    platform::SimulatedSecureTransport transport;
    platform::InMemoryBonjourPublisher bonjour;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    std::shared_ptr<FixedJitter> jitter = std::make_shared<FixedJitter>();
    // One identity is enough for a listener. The device ID comes back as the id entry of the
    // advertised TXT record.
    testsupport::FakeControlCredentials credentials = [] {
        testsupport::FakeControlCredentials fake;
        fake.macDeviceID = "mac-id";
        fake.tlsIdentities = {{"device:a", base::Bytes(32, 1)}};
        return fake;
    }();
    std::vector<SecureControlServiceStatus> statuses;
};

TEST_F(SecureControlServerListenerTests, RestartsFailedListenersAfterTheBackOffWithJitter) {
    // Stretches each wait by a fifth: 0.5, 1, 2 and 4 seconds become 0.6, 1.2, 2.4 and 4.8, while
    // the first restart stays immediate.
    jitter->value = 0.2;
    auto server = makeServer();
    server->start();
    // Attempts 0..4 wait 0, 0.6, 1.2, 2.4 and 4.8 seconds.
    const std::vector<double> expectedDelays{0, 0.6, 1.2, 2.4, 4.8};
    for (double delay : expectedDelays) {
        // Counted before the failure is reported, since the restart without delay already makes
        // its listener while settling.
        const auto made = transport.listeners().size();
        latest()->reportFailed(kReset);
        settle();
        EXPECT_TRUE(std::ranges::any_of(statuses, [&](const auto& status) {
            return status.socket == SecureControlSocketState::failed("posix");
        }));
        // Brackets the delay by a hundredth of a second on both sides: for 0.6 there is no new
        // listener at 0.59 and one at 0.61.
        if (delay > 0) {
            virtualLoop.advance(delay - 0.01);
            EXPECT_EQ(transport.listeners().size(), made) << delay;
            virtualLoop.advance(0.02);
        }
        EXPECT_EQ(transport.listeners().size(), made + 1) << delay;
    }
    const auto& events = server->eventRecorder().events();
    EXPECT_EQ(std::ranges::count_if(events,
                                    [](const auto& event) {
                                        return event.kind == ConnectionReliabilityEventKind::listenerFailed &&
                                               event.detail == "posix";
                                    }),
              5);
}

// A first failure would otherwise restart at once, so the wait here comes from the five-second
// floor: nothing at 4.9 seconds, a second listener at 5.1.
TEST_F(SecureControlServerListenerTests, APermissionRefusalWhileFailedWaitsAtLeastFiveSeconds) {
    auto server = makeServer();
    server->start();
    latest()->reportFailed(kPermissionRefused);
    settle();
    EXPECT_EQ(server->serviceStatus().bonjour, SecureControlBonjourState::failed("dns"));
    virtualLoop.advance(4.9);
    EXPECT_EQ(transport.listeners().size(), 1u);
    virtualLoop.advance(0.2);
    EXPECT_EQ(transport.listeners().size(), 2u);
    EXPECT_TRUE(server->lastFailureWasBonjourAuthorization());
}

// A waiting listener may still recover by itself, so it is neither cancelled nor replaced, even
// after 30 seconds. The same error that reads dns on a failure is named local_network_permission
// here.
TEST_F(SecureControlServerListenerTests, APermissionRefusalWhileWaitingOnlyChangesTheStatus) {
    auto server = makeServer();
    server->start();
    latest()->reportWaiting(kPermissionRefused);
    settle();
    EXPECT_EQ(server->serviceStatus(),
              (SecureControlServiceStatus{SecureControlSocketState::waiting("local_network_permission"),
                                          SecureControlBonjourState::failed("local_network_permission")}));
    virtualLoop.advance(30);
    EXPECT_EQ(transport.listeners().size(), 1u);
    EXPECT_FALSE(latest()->cancelled());
}

// Waiting on a busy port would never end if another process keeps it, so a port that was merely
// remembered is given up. Port 0 lets the system choose.
TEST_F(SecureControlServerListenerTests, ARememberedPortInUseIsForgottenAndTheRestartTakesAnyPort) {
    defaults->set(rememberedKey, 52000);
    auto server = makeServer();
    server->start();
    ASSERT_EQ(latest()->parameters().port, 52000);

    latest()->reportWaiting(kAddressInUse);
    settle();

    // The restart follows at once, so the failure shows in the published history.
    EXPECT_NE(std::ranges::find(statuses,
                                SecureControlServiceStatus{SecureControlSocketState::failed("port_in_use"),
                                                           SecureControlBonjourState::failed("port_in_use")}),
              statuses.end());
    // The port must be gone from the stored defaults too, or the next server would ask for 52000
    // again.
    EXPECT_FALSE(server->rememberedDynamicPort());
    EXPECT_FALSE(defaults->integer(rememberedKey));
    EXPECT_TRUE(transport.listeners().front()->cancelled());
    ASSERT_EQ(transport.listeners().size(), 2u);
    EXPECT_EQ(latest()->parameters().port, 0);
}

// A configured port is a demand, not a preference: the server keeps the same listener waiting for
// 6000 and does not move to another port. The detail is therefore posix, not port_in_use.
TEST_F(SecureControlServerListenerTests, AddressInUseOnAConfiguredPortKeepsWaiting) {
    auto server = makeServer({.port = 6000});
    server->start();
    latest()->reportWaiting(kAddressInUse);
    settle();
    EXPECT_EQ(server->serviceStatus().socket, SecureControlSocketState::waiting("posix"));
    virtualLoop.advance(10);
    EXPECT_EQ(transport.listeners().size(), 1u);
}

TEST_F(SecureControlServerListenerTests, RemembersTheDynamicPortOnlyWithoutAConfiguredPort) {
    for (auto [configuredPort, remembered] : {std::pair<std::uint16_t, bool>{0, true}, {6000, false}}) {
        // Clears what the previous pass stored, so the check sees this pass's own effect.
        defaults->remove(rememberedKey);
        auto server = makeServer({.port = configuredPort});
        server->start();
        latest()->reportReady(configuredPort ? configuredPort : 49999);
        settle();
        EXPECT_EQ(defaults->integer(rememberedKey).has_value(), remembered) << configuredPort;
        server->stop();
    }
    // The last pass used the configured port 6000, and stopping the server stored nothing either.
    EXPECT_EQ(defaults->integer(rememberedKey), std::nullopt);
}

// Valid ports run from 1 to 65535, both ends included. The stored integer is wider than a port, so
// it has to be checked before narrowing: 65536 would otherwise wrap to 0 and -1 to 65535.
TEST_F(SecureControlServerListenerTests, RememberedPortsOutsideTheRangeAreIgnored) {
    for (auto [stored, expected] : std::vector<std::pair<std::int64_t, std::optional<std::uint16_t>>>{
             {0, std::nullopt}, {65536, std::nullopt}, {-1, std::nullopt}, {1, 1}, {65535, 65535}}) {
        defaults->set(rememberedKey, stored);
        EXPECT_EQ(makeServer()->rememberedDynamicPort(), expected) << stored;
    }
    // An instance name set to empty is not treated as unset: the key ends in a bare dot instead of
    // falling back to default.
    environment.set("ORVANTA_INSTANCE", "");
    EXPECT_EQ(SecureControlServer::rememberedPortDefaultsKey(environment), "secureControl.rememberedPort.");
    environment.set("ORVANTA_INSTANCE", "b");
    EXPECT_EQ(SecureControlServer::rememberedPortDefaultsKey(environment), "secureControl.rememberedPort.b");
}

// Without a port there is nothing to advertise or remember, so the socket stays in starting
// although the event is recorded.
TEST_F(SecureControlServerListenerTests, ReadyWithoutAPortOnlyRecordsTheEvent) {
    auto server = makeServer();
    server->start();
    latest()->reportReady(std::nullopt);
    settle();
    EXPECT_EQ(server->serviceStatus().socket, SecureControlSocketState::starting());
    EXPECT_EQ(server->eventRecorder().events().back().kind, ConnectionReliabilityEventKind::listenerReady);
}

// The time-out bounds the wait for the old listener: still one listener at 0.99 seconds, two at
// 1.01.
TEST_F(SecureControlServerListenerTests, ARebuildWhoseOldListenerNeverConfirmsProceedsAfterOneSecond) {
    defaults->set(rememberedKey, 52000);
    auto server = makeServer();
    server->start();
    latest()->reportReady(52000);
    settle();
    latest()->confirmsCancellation = false;
    // Added before the rebuild is requested, so the replacement listener must carry two
    // identities.
    credentials.tlsIdentities.push_back({"device:b", base::Bytes(32, 2)});

    auto first = server->requestListenerRebuild();
    // A second request during a rebuild joins it and gets the same handle, so there is one
    // teardown and one new listener.
    EXPECT_EQ(server->requestListenerRebuild(), first);
    virtualLoop.advance(0.99);
    EXPECT_EQ(transport.listeners().size(), 1u);
    EXPECT_EQ(server->serviceStatus().socket, SecureControlSocketState::starting());
    virtualLoop.advance(0.02);

    ASSERT_EQ(transport.listeners().size(), 2u);
    // The old listener never confirmed that it let go of 52000, so the replacement asks for any
    // port and the remembered one is dropped.
    EXPECT_EQ(latest()->parameters().port, 0);
    EXPECT_EQ(latest()->parameters().identities.size(), 2u);
    EXPECT_FALSE(server->rememberedDynamicPort());
    EXPECT_TRUE(first->finished());
    EXPECT_FALSE(server->isRebuildPending());
}

// The rebuild outlives the call that requested it, so destroying the server must end it, or it
// would go on to work with a server that no longer exists.
TEST_F(SecureControlServerListenerTests, AServerEndedDuringARebuildLeavesNothingOfItBehind) {
    auto server = makeServer();
    server->start();
    latest()->reportReady(52000);
    settle();
    const auto old = latest();
    old->confirmsCancellation = false;
    auto rebuild = server->requestListenerRebuild();
    settle();
    ASSERT_FALSE(rebuild->finished());
    ASSERT_GT(old.use_count(), 2) << "the rebuild holds the old listener while it waits";

    server.reset();
    EXPECT_TRUE(rebuild->finished());
    // The rebuild ends on the next turn, without waiting out its time-out, and lets go of the
    // listener (here only the transport and this test still hold it).
    settle();
    EXPECT_EQ(old.use_count(), 2);
    // Goes well past the one-second time-out, where a surviving rebuild would have made a second
    // listener.
    virtualLoop.advance(5);
    EXPECT_EQ(transport.listeners().size(), 1u);
}

// Confirmation alone does not bring the new listener: there is still one after settling, and the
// second appears once the short grace has passed, within 0.11 seconds.
TEST_F(SecureControlServerListenerTests, ARebuildWaitsTheGraceAfterConfirmationAndIgnoresTheOldListener) {
    auto server = makeServer();
    server->start();
    auto old = latest();
    old->reportReady(40000);
    settle();
    server->requestListenerRebuild();
    settle();
    EXPECT_EQ(transport.listeners().size(), 1u);
    virtualLoop.advance(0.11);
    ASSERT_EQ(transport.listeners().size(), 2u);

    // A late failure from the replaced listener must not be taken for one of its successor, which
    // would start a needless restart.
    old->reportFailed(kReset);
    settle();
    EXPECT_EQ(server->serviceStatus().socket, SecureControlSocketState::starting());
    EXPECT_FALSE(old->hasStateHandler());
}

// The rebuild must not spin when its listener cannot be created: it ends, and the restart
// back-off retries with growing delays.
TEST_F(SecureControlServerListenerTests, ARebuildThatCannotCreateItsListenerLeavesTheRetryToTheBackOff) {
    auto server = makeServer();
    server->start();
    latest()->reportReady(40000);
    settle();
    // The count is far above what the test can use up, so creation keeps failing throughout.
    transport.failCreations({Domain::posix, EMFILE, "no descriptors"}, 100);

    bool reloaded = false;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named local that outlives it. A temporary would leave the references dangling after the
    // first suspension.
    auto reload = [&]() -> base::Awaitable<void> {
        co_await server->reloadCredentials();
        reloaded = true;
    };
    base::spawn(virtualLoop.loop, reload());
    virtualLoop.advance(0.2);

    EXPECT_TRUE(reloaded);
    EXPECT_FALSE(server->isRebuildPending());
    EXPECT_EQ(server->serviceStatus().socket, SecureControlSocketState::failed("posix"));
    // Fits the first start, the rebuild and one immediate retry. With no jitter the next waits are
    // 0.5 and 1 second, which gives the five allowed below, and the one after that takes 2
    // seconds.
    EXPECT_LE(transport.creationAttempts(), 3);
    virtualLoop.advance(2);
    EXPECT_LE(transport.creationAttempts(), 5);
}

// The teardown is already under way when the reload arrives. Two listeners in all show that the
// reload joined it and did not queue another rebuild, yet it still returned only after the new
// credentials were installed.
TEST_F(SecureControlServerListenerTests, ReloadDuringATeardownIsCarriedByThatRebuild) {
    auto server = makeServer();
    server->start();
    latest()->reportReady(40000);
    settle();
    server->noteCredentialSetChanged();
    settle();
    bool reloaded = false;
    auto reload = [&]() -> base::Awaitable<void> {
        co_await server->reloadCredentials();
        reloaded = true;
    };
    base::spawn(virtualLoop.loop, reload());
    virtualLoop.advance(0.5);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(transport.listeners().size(), 2u);
    EXPECT_EQ(server->installedCredentialConfigurationRevision(), 2);
}

// A stopped server answers at once, since waiting could not help. A started one gets a rebuild at
// five seconds and an error at ten: the checks fall at 4.9, 5.25, 9.75 and 10.75 seconds after the
// wait began.
TEST_F(SecureControlServerListenerTests, WaitUntilReadyRebuildsAfterFiveSecondsAndGivesUpAfterTen) {
    auto server = makeServer();
    std::optional<SecureControlServer::Readiness> outcome;
    auto wait = [&]() -> base::Awaitable<void> { outcome = co_await server->waitUntilReady(); };

    base::spawn(virtualLoop.loop, wait());
    settle();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error().error, PairingServiceReadinessError::serviceStopped);

    outcome.reset();
    server->start();
    base::spawn(virtualLoop.loop, wait());
    virtualLoop.advance(4.9);
    EXPECT_EQ(transport.listeners().size(), 1u);
    virtualLoop.advance(0.35);  // the rebuild: teardown, grace, new listener
    EXPECT_EQ(transport.listeners().size(), 2u);
    virtualLoop.advance(4.5);
    EXPECT_FALSE(outcome);
    virtualLoop.advance(1);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error().error, PairingServiceReadinessError::socketUnavailable);

    // The earlier time-out does not stick: a new wait succeeds once the listener reports ready.
    outcome.reset();
    base::spawn(virtualLoop.loop, wait());
    virtualLoop.advance(1);
    latest()->reportReady(41000);
    virtualLoop.advance(0.1);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->has_value());
}

TEST_F(SecureControlServerListenerTests, AdvertisesTheTxtRecordAndFollowsRegistrationChanges) {
    auto server = makeServer();
    server->start();
    // Fails once first, so that the attempt counter stands at 1 and its later reset can be seen.
    latest()->reportFailed(kReset);
    virtualLoop.advance(1);
    latest()->reportReady(40000);
    settle();
    ASSERT_TRUE(bonjour.latest());
    EXPECT_EQ(bonjour.latest()->service.name, "Studio");
    EXPECT_EQ(bonjour.latest()->service.type, "_orvanta._tcp");
    EXPECT_EQ(bonjour.latest()->service.port, 40000);
    EXPECT_EQ(bonjour.latest()->service.txt,
              (std::map<std::string, std::string>{{"version", "2"},
                                                  {"transport", "secure-control"},
                                                  {"capabilities", "commands,pointer"},
                                                  {"pairing_version", "2"},
                                                  {"id", "mac-id"},
                                                  {"pairing", "0"},
                                                  {"generation", ""}}));
    // A ready socket does not clear the back-off by itself; the counter returns to 0 when the
    // Bonjour registration is confirmed.
    EXPECT_EQ(server->restartAttempt(), 1);
    bonjour.report({platform::BonjourRegistrationChange::Kind::added, std::nullopt});
    settle();
    EXPECT_EQ(server->restartAttempt(), 0);
    EXPECT_EQ(server->serviceStatus().bonjour, SecureControlBonjourState::registered(std::nullopt));

    server->setPairingAdvertisement(true, "g1");
    EXPECT_EQ(server->serviceStatus().bonjour, SecureControlBonjourState::registered("g1"));
    EXPECT_EQ(bonjour.latest()->service.txt.at("capabilities"), "commands,pointer,pairing-v2");
    EXPECT_EQ(bonjour.latest()->service.txt.at("pairing"), "1");
    EXPECT_EQ(bonjour.latest()->service.txt.at("generation"), "g1");
    // Repeating the same advertisement must publish nothing, so observers are not woken without a
    // change.
    const auto published = statuses.size();
    server->setPairingAdvertisement(true, "g1");
    EXPECT_EQ(statuses.size(), published);

    // A generation passed while pairing is off is discarded. The following call with no generation
    // therefore describes the same state and publishes nothing.
    server->setPairingAdvertisement(false, "ignored");
    EXPECT_EQ(bonjour.latest()->service.txt.at("generation"), "");
    const auto afterOff = statuses.size();
    server->setPairingAdvertisement(false, std::nullopt);
    EXPECT_EQ(statuses.size(), afterOff);

    // Without a discovery daemon the Bonjour half fails and the listener keeps working.
    bonjour.report({platform::BonjourRegistrationChange::Kind::failed,
                    TransportError{Domain::dns, -65537, "no daemon"}});
    settle();
    EXPECT_EQ(server->serviceStatus(),
              (SecureControlServiceStatus{SecureControlSocketState::ready(40000),
                                          SecureControlBonjourState::failed("dns")}));
}

TEST_F(SecureControlServerListenerTests, AdvertisementWhileStoppedIsStoredForTheNextStart) {
    // Without a host name the service is advertised as Mac.
    bonjour.hostName.reset();
    auto server = makeServer();
    // Publishes no status while stopped, but the generation is kept and shows as registering as
    // soon as the server starts.
    server->setPairingAdvertisement(true, "g2");
    EXPECT_TRUE(statuses.empty());
    server->start();
    EXPECT_EQ(server->serviceStatus().bonjour, SecureControlBonjourState::registering("g2"));
    latest()->reportReady(40001);
    settle();
    EXPECT_EQ(bonjour.latest()->service.name, "Mac");
    EXPECT_EQ(bonjour.latest()->service.txt.at("generation"), "g2");
    server->stop();
    EXPECT_EQ(server->serviceStatus(),
              (SecureControlServiceStatus{SecureControlSocketState::stopped(),
                                          SecureControlBonjourState::unavailable()}));
    EXPECT_TRUE(bonjour.live().empty());
}

// The wanted name may stand at any position, but it must match exactly: v1 is refused and an empty
// list selects nothing.
TEST(SecureControlServerParameterTests, TheSubprotocolMustBeOfferedSomewhereInTheList) {
    using Offered = std::vector<std::string>;
    EXPECT_EQ(SecureControlServer::selectSubprotocol(Offered{"x", "quillon.control.v2"}),
              "quillon.control.v2");
    EXPECT_FALSE(SecureControlServer::selectSubprotocol(Offered{}));
    EXPECT_FALSE(SecureControlServer::selectSubprotocol(Offered{"quillon.control.v1"}));

    // Entries with an empty key or an empty name are left out, so two of the four remain. The
    // message limit below is 256 * 1024 bytes.
    const auto parameters = SecureControlServer::makeListenerParameters({{"device:a", base::Bytes(32, 1)},
                                                                         {"device:b", {}},
                                                                         {"", base::Bytes(32, 3)},
                                                                         {"device:c", base::Bytes(32, 4)}});
    EXPECT_EQ(parameters.identities.size(), 2u);
    EXPECT_EQ(parameters.webSocket.maximumMessageSize, 262144u);
    EXPECT_EQ(parameters.tcp.keepAliveIdleSeconds, 5);
    EXPECT_EQ(parameters.tcp.connectionDropTimeSeconds, 8);
}

}  // namespace
}  // namespace orvanta
