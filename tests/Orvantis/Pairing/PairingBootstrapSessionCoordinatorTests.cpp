/*
 * Drives the bootstrap coordinator through the life of a session: preparing, ready, provisioning,
 * then completed, expired, failed or back to preparing under a new session. The tests move time
 * themselves, script the service's readiness and finish each rendering by hand, so every state in
 * between can be observed. Phones reach the coordinator by two routes, reports from the service
 * and callbacks from the trust store, and several tests check what happens when these arrive late,
 * twice or out of order.
 */
#include <gtest/gtest.h>

#include "PairingBootstrapSessionCoordinatorFixture.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;
using BootstrapState = PairingBootstrapSessionState;
using BootstrapKind = PairingBootstrapSessionState::Kind;

TEST(PairingBootstrapSessionCoordinator, ShowsTheCodeOfAFreshSession) {
    CoordinatorFixture f;
    f.coordinator->startSession();
    EXPECT_EQ(f.state(), BootstrapState::preparing());
    f.v.poll();
    // No time has been advanced yet, so the full 600 seconds remain.
    EXPECT_EQ(f.coordinator->remainingSeconds.get(), 600) << "set before the code is rendered";
    f.v.advance(0.1);
    ASSERT_EQ(f.renderer->requests.size(), 1u);
    // The image has been requested but not delivered, and the state waits for the delivery.
    EXPECT_EQ(f.state(), BootstrapState::preparing());
    EXPECT_NE(f.renderer->requests[0].payload.find(f.sessionID()), std::string::npos);
    EXPECT_EQ(f.service.advertisements.back(), std::make_pair(true, std::optional(f.sessionID())));
    EXPECT_EQ(f.service.reloads, 1);
    EXPECT_TRUE(f.manager->activeBootstrapSessionMaterial());
    // A degraded Bonjour is a separate flag and does not keep the code from being shown.
    EXPECT_TRUE(f.coordinator->isBonjourDegraded.get()) << "Bonjour is still registering";

    f.renderer->finishLast();
    EXPECT_EQ(f.state(), BootstrapState::ready(f.coordinator->material()->expiresAt));
    EXPECT_TRUE(f.coordinator->qrCodeImageData.get());

    auto shown = f.sessionID();
    // Unlike startSession, this keeps a session that is already ready.
    f.coordinator->ensureSession();
    EXPECT_EQ(f.sessionID(), shown) << "a shown session is kept";

    f.service.publish({SecureControlSocketState::ready(50505), SecureControlBonjourState::registered(shown)});
    EXPECT_FALSE(f.coordinator->isBonjourDegraded.get());
    EXPECT_EQ(f.renderer->requests.size(), 1u) << "unchanged endpoints are not rendered again";
    // Bonjour counts as healthy only when registered under this session's identifier, so "other"
    // is degraded. A socket that is merely starting does not take the code down.
    f.service.publish({SecureControlSocketState::starting(), SecureControlBonjourState::registered("other")});
    EXPECT_TRUE(f.coordinator->isBonjourDegraded.get());
    EXPECT_EQ(f.state().kind, BootstrapKind::ready);
}

TEST(PairingBootstrapSessionCoordinator, FailureReasons) {
    struct Case {
        const char* name;
        std::function<void(CoordinatorFixture&)> arrange;
        // Used only by cases that get as far as rendering. Both {} and std::nullopt leave it
        // empty, meaning that the renderer produced no image.
        std::optional<base::Bytes> image;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"trust store not ready",
         [](auto& f) { f.manager->isTrustSchemaReady = false; },
         {},
         "bootstrap_setup"},
        {"local network permission",
         [](auto& f) {
             f.service.readinessError = PairingServiceReadinessError::localNetworkPermissionDenied;
         },
         {},
         "local_network_permission"},
        {"socket unavailable",
         [](auto& f) { f.service.readinessError = PairingServiceReadinessError::socketUnavailable; },
         {},
         "secure_control_socket"},
        {"service stopped",
         [](auto& f) { f.service.readinessError = PairingServiceReadinessError::serviceStopped; },
         {},
         "secure_control_stopped"},
        {"ready without an address", [](auto& f) { f.service.endpoints.clear(); }, {}, "no_network_address"},
        {"payload not built",
         [](auto& f) {
             // A lone host name gets past the check for an empty endpoint list, but no payload can
             // be built from it.
             f.service.endpoints = {{"studio.local", 50505}};
         },
         {},
         "bootstrap_payload"},
        {"no image", [](auto&) {}, std::nullopt, "qr_rendering"},
    };
    for (const auto& c : cases) {
        CoordinatorFixture f;
        // Runs after the fixture has launched and before the session starts, so the fault is in
        // place for the first preparation.
        c.arrange(f);
        f.coordinator->startSession();
        f.v.advance(0.1);
        // Most cases fail before a code is requested, and then there is no request to finish.
        if (!f.renderer->requests.empty()) f.renderer->finishLast(c.image);
        EXPECT_EQ(f.state(), BootstrapState::failed(c.reason)) << c.name;
        EXPECT_FALSE(f.manager->storedActiveBootstrapSession()) << c.name << ": the session is withdrawn";
        EXPECT_EQ(f.coordinator->remainingSeconds.get(), 0) << c.name;
        EXPECT_FALSE(f.coordinator->qrCodeImageData.get()) << c.name;
    }
}

TEST(PairingBootstrapSessionCoordinator, CountdownEndsTheSessionAtItsExpiry) {
    CoordinatorFixture f;
    f.showCode();
    // showCode has already advanced 0.1 seconds, so this lands at 599.7 of 600. The remaining 0.3
    // is rounded up to 1, and zero is shown only once the session is over.
    f.v.advance(599.7 - 0.1);
    EXPECT_EQ(f.coordinator->remainingSeconds.get(), 1);
    f.v.advance(1);
    EXPECT_EQ(f.state(), BootstrapState::expired());
    EXPECT_EQ(f.coordinator->remainingSeconds.get(), 0);
    EXPECT_FALSE(f.manager->storedActiveBootstrapSession());
    EXPECT_EQ(f.service.advertisements.back(), std::make_pair(false, std::optional<std::string>()));
    // An expired session is not kept, so ensureSession begins a new one here.
    f.coordinator->ensureSession();
    EXPECT_EQ(f.state(), BootstrapState::preparing());
}

TEST(PairingBootstrapSessionCoordinator, ProvisionedPhoneThatNeverCommitsGetsAFreshSession) {
    CoordinatorFixture f;
    f.showCode();
    auto first = f.sessionID();
    f.provisionPhone();
    EXPECT_EQ(f.state(), BootstrapState::provisioning());
    EXPECT_FALSE(f.coordinator->qrCodeImageData.get());
    // The first phone stays the candidate; a report from another phone does not replace it.
    f.service.onPairingProvisioned(otherPhone);  // a second report is ignored
    f.service.publish({SecureControlSocketState::failed("posix"), SecureControlBonjourState::unavailable()});
    EXPECT_EQ(f.state(), BootstrapState::provisioning())
        << "a lost socket does not disturb a provisioning phone";

    // The two steps straddle the 60 seconds a provisioned credential lives: 59.9, then 60.1. The
    // session itself still has minutes left, so the result is a fresh session and not an expired
    // one.
    f.v.advance(59.9);
    EXPECT_EQ(f.state(), BootstrapState::provisioning());
    f.v.advance(0.2);
    EXPECT_EQ(f.state(), BootstrapState::preparing());
    EXPECT_NE(f.sessionID(), first);
    EXPECT_FALSE(f.manager->pendingCredentialPhase(phone)) << "the unconfirmed credential is dropped";
}

TEST(PairingBootstrapSessionCoordinator, PreparedCredentialSurvivesANewSession) {
    CoordinatorFixture f;
    PairingDataV2 data;
    data.macID = macID;
    data.pendingCredentials = {f.pendingEntry()};  // a phone that has already prepared its credential
    // Stored before relaunch, because the trust store takes up the document at launch.
    f.store(data);
    f.relaunch();
    f.showCode();
    // Reported directly, without provisionPhone, since the phone's credential already exists.
    f.service.onPairingProvisioned(phone);
    EXPECT_EQ(f.state(), BootstrapState::provisioning());
    f.coordinator->startSession();
    // Replacing the session drops a credential that is only provisioned, but one in the prepared
    // phase is kept.
    EXPECT_EQ(f.manager->pendingCredentialPhase(phone), PendingControlCredentialPhase::prepared);
}

TEST(PairingBootstrapSessionCoordinator, ProvisionedLateInTheSessionExpires) {
    CoordinatorFixture f;
    f.showCode();
    // The phone is provisioned at 580 seconds, so its credential would live until 640. The session
    // ends first, at 600, and the check at 600.5 sees it expired and not replaced.
    f.v.advance(580 - 0.1);
    f.provisionPhone();
    f.v.advance(20.5);
    EXPECT_EQ(f.state(), BootstrapState::expired());
}

TEST(PairingBootstrapSessionCoordinator, FinalizeByTheCandidateCompletes) {
    {
        CoordinatorFixture f;
        f.showCode();
        f.provisionPhone();
        // A finalize for a phone other than the candidate changes nothing.
        f.manager->onPairingCredentialTransactionFinalized(otherPhone);
        EXPECT_EQ(f.state(), BootstrapState::provisioning());
        // The candidate is matched regardless of letter case, yet the completed state carries the
        // spelling it was given.
        f.manager->onPairingCredentialTransactionFinalized(phoneUpper);
        EXPECT_EQ(f.state(), BootstrapState::completed(phoneUpper)) << "the window names the phone by it";
    }
    {
        CoordinatorFixture f;
        f.showCode();
        // Goes to the trust store alone and skips the service's report, so the coordinator is
        // still showing the code when the finalize arrives.
        ASSERT_TRUE(
            f.manager->provisionControlCredential(transaction, f.sessionID(), phone, "P", std::nullopt));
        f.manager->onPairingCredentialTransactionFinalized(phone);
        EXPECT_EQ(f.state(), BootstrapState::completed(phone))
            << "the finalize may overtake the provisioned report";
    }
}

TEST(PairingBootstrapSessionCoordinator, DiscardedCandidateOfThisSessionStartsAFreshOne) {
    CoordinatorFixture f;
    f.showCode();
    auto first = f.sessionID();
    // Names a different session, so the current one must stay.
    f.manager->onPairingBootstrapCandidateDiscarded("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(f.sessionID(), first);
    f.provisionPhone();
    // The coordinator is not called here; it learns of the discard through the trust store's
    // callback.
    f.manager->discardPendingCandidate(phone);  // an abort
    EXPECT_EQ(f.state(), BootstrapState::preparing());
    EXPECT_NE(f.sessionID(), first);
}

TEST(PairingBootstrapSessionCoordinator, LostSocketRecoversTheSameSession) {
    CoordinatorFixture f;
    f.showCode();
    // A copy, not a reference, so that it can be compared with the material after recovery.
    auto material = *f.coordinator->material();
    f.service.publish(
        {SecureControlSocketState::waiting("network"), SecureControlBonjourState::unavailable()});
    EXPECT_EQ(f.state(), BootstrapState::preparing());
    EXPECT_FALSE(f.coordinator->qrCodeImageData.get());
    // The address changes while the socket is down, so the old code would be useless and a second
    // one has to be rendered.
    f.service.endpoints = {{"10.0.0.5", 50505}};
    f.v.advance(0.1);
    ASSERT_EQ(f.renderer->requests.size(), 2u);
    EXPECT_NE(f.renderer->requests[1].payload.find("10.0.0.5"), std::string::npos);
    f.renderer->finishLast();
    EXPECT_EQ(f.state(), BootstrapState::ready(material.expiresAt));
    // Recovery renews the code only: the expiry is not extended, and a phone that scanned the
    // earlier code still meets the same session.
    EXPECT_EQ(*f.coordinator->material(), material) << "same session, key and expiry";
}

TEST(PairingBootstrapSessionCoordinator, LostSocketBeforeItWasEverReadyStartsNoRecovery) {
    CoordinatorFixture f;
    // Readiness takes one second, so the loss at 0.5 falls within the first wait.
    f.service.readyDelay = 1;
    f.coordinator->startSession();
    f.v.advance(0.5);
    f.service.publish({SecureControlSocketState::failed("posix"), SecureControlBonjourState::unavailable()});
    EXPECT_EQ(f.service.readinessWaits, 1);
    f.v.advance(1);
    // Still one wait at 1.5 seconds: a recovery started by the loss would have added a second and
    // raced the first.
    EXPECT_EQ(f.service.readinessWaits, 1);
    EXPECT_EQ(f.renderer->requests.size(), 1u) << "the preparation's own wait decides";
}

TEST(PairingBootstrapSessionCoordinator, LateResultsOfAnEndedSessionAreDropped) {
    CoordinatorFixture f;
    f.coordinator->startSession();
    f.v.advance(0.1);
    ASSERT_EQ(f.renderer->requests.size(), 1u);
    // Ends the session while its rendering is outstanding; finishing request 0 then delivers an
    // image nobody is waiting for.
    f.coordinator->resetSession(BootstrapState::idle());
    f.renderer->finish(0);
    EXPECT_EQ(f.state(), BootstrapState::idle());
    EXPECT_FALSE(f.coordinator->qrCodeImageData.get());

    f.service.publish({SecureControlSocketState::ready(1), SecureControlBonjourState::registered("x")});
    // Without a session there is no candidate to take, so the report must not move the state to
    // provisioning.
    f.service.onPairingProvisioned(phone);
    EXPECT_EQ(f.state(), BootstrapState::idle()) << "without a session nothing reacts";
}

}  // namespace
