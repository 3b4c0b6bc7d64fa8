/*
 * Exercises the life of a bootstrap session: making its material, activating it, showing it as a
 * QR payload, provisioning a phone's credential under it, and ending or outliving it. Making
 * material stores nothing; activation makes it live, and only then can a payload be produced for
 * it. Sessions and pending credentials run on separate timers, so the tests step virtual time to
 * just before and just after each deadline. Pending credentials can outlast a restart, while the
 * live session does not.
 */
#include <gtest/gtest.h>

#include "Base/Base64.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pairing/PairingQRCodePayloadV2.hpp"
#include "PairingManagerFixture.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;
using CredentialPhase = PendingControlCredentialPhase;

// Starts from current trust markers and no document, so the launch has no migration to run and the
// manager is ready at once.
struct SessionFixture : PairingManagerFixture {
    SessionFixture() {
        markTrustCurrent();
        launch();
    }

    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    PairingBootstrapSessionMaterial activateNew() {
        auto material = manager->makeBootstrapSessionMaterial(wallNow(), 600);
        EXPECT_TRUE(material);
        manager->activateBootstrapSession(*material);
        return *material;
    }

    // Needs the material's session to be active. Failure is recorded and yields an empty id; the
    // transaction id is the same on every call.
    std::string provision(const PairingBootstrapSessionMaterial& material,
                          const std::string& device = phone) {
        auto provisioned = manager->provisionControlCredential(transaction, material.sessionID, device,
                                                               "Phone", std::nullopt);
        EXPECT_TRUE(provisioned);
        return provisioned ? provisioned->credentialID : std::string{};
    }
};

TEST(PairingManagerSession, MakingMaterial) {
    SessionFixture f;
    // Both calls get the same time and lifetime, so differing ids and keys cannot come from the
    // inputs.
    auto first = f.manager->makeBootstrapSessionMaterial(f.wallNow(), 600);
    auto second = f.manager->makeBootstrapSessionMaterial(f.wallNow(), 600);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sessionID, base::normalizedDeviceIdentifier(first->sessionID)) << "lower case";
    EXPECT_NE(first->sessionID, second->sessionID);
    EXPECT_NE(first->bootstrapPSK, second->bootstrapPSK);
    EXPECT_EQ(first->bootstrapPSK.size(), 32u);
    EXPECT_EQ(first->expiresAt, f.wallNow().adding(600));
    EXPECT_FALSE(f.manager->storedActiveBootstrapSession()) << "making stores nothing";
    // 600 seconds passed above, so 600.5 pins the upper bound, while 0 and -1 show that a lifetime
    // must be positive.
    for (double lifetime : {600.5, 0.0, -1.0}) {
        auto refused = f.manager->makeBootstrapSessionMaterial(f.wallNow(), lifetime);
        ASSERT_FALSE(refused) << lifetime;
        EXPECT_EQ(refused.error(), PairingBootstrapError::invalidSession);
    }
    // The arguments are the ones accepted above; only readiness changed, so it alone causes the
    // refusal.
    f.manager->isTrustSchemaReady = false;
    EXPECT_FALSE(f.manager->makeBootstrapSessionMaterial(f.wallNow(), 600));
}

TEST(PairingManagerSession, ActivationAndLivenessOnUptime) {
    SessionFixture f;
    auto base = f.sessionMaterial();
    struct Case {
        const char* name;
        PairingBootstrapSessionMaterial material;
        bool accepted;
    };
    // Each variant departs from the valid base in one field, so a refusal points to that field.
    auto shortKey = base;
    shortKey.bootstrapPSK.pop_back();
    auto upper = base;
    upper.sessionID = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";
    auto instant = base;
    instant.expiresAt = instant.issuedAt;
    auto tooLong = base;
    tooLong.expiresAt = tooLong.issuedAt.adding(601);
    for (const auto& c : std::vector<Case>{{"31-byte key", shortKey, false},
                                           {"upper-case session", upper, true},
                                           {"no lifetime", instant, false},
                                           {"over ten minutes", tooLong, false}}) {
        // A fresh manager per case keeps an accepted session from carrying over into the next one.
        // The counter shows that a refused activation also stays silent.
        SessionFixture g;
        g.manager->activateBootstrapSession(c.material);
        EXPECT_EQ(g.manager->activeBootstrapSessionMaterial().has_value(), c.accepted) << c.name;
        EXPECT_EQ(g.credentialSetChanges, c.accepted ? 1 : 0) << c.name;
    }

    f.manager->activateBootstrapSession(base);
    f.v.time->setWall(f.v.time->wall() + 86400);  // a wall-clock jump neither ends nor extends it
    f.v.advance(599);
    EXPECT_TRUE(f.manager->activeBootstrapSessionMaterial());
    // Two days back after one day forward leaves the wall clock a day behind the start. Uptime is
    // then 599 + 2 = 601 seconds, past the 600 allowed, so the session ends although the wall
    // clock says it has barely begun.
    f.v.time->setWall(f.v.time->wall() - 172800);
    f.v.advance(2);
    EXPECT_FALSE(f.manager->activeBootstrapSessionMaterial());
    EXPECT_TRUE(f.manager->storedActiveBootstrapSession()) << "a lapsed session stays stored";
}

TEST(PairingManagerSession, QRPayloadText) {
    SessionFixture f;
    auto material = f.activateNew();
    std::vector<PairingEndpoint> one = {{"192.168.1.20", 50505}};

    // Without a computer name the payload falls back to "Mac", checked below.
    f.manager->computerName = [] { return std::nullopt; };
    auto text = f.manager->bootstrapQRCodePayloadText(material, one);
    ASSERT_TRUE(text);
    auto payload = PairingQRCodePayloadV2::fromJson(*base::parseJson(*text));
    ASSERT_TRUE(payload);
    // Pins the start of the raw text, which the parsed payload cannot show.
    EXPECT_TRUE(text->starts_with("{\"bootstrapKey\":"));
    EXPECT_EQ(payload->macName, "Mac");
    EXPECT_EQ(payload->macID, f.manager->deviceUUID());
    EXPECT_EQ(payload->sessionID, material.sessionID);
    EXPECT_EQ(payload->bootstrapKey, base::base64Encode(material.bootstrapPSK));
    // 600 seconds of lifetime become 600000 milliseconds.
    EXPECT_EQ(payload->expiresAtMilliseconds - payload->issuedAtMilliseconds, 600000);
    // The cast drops fractions of a millisecond, so the payload has to truncate in the same way.
    EXPECT_EQ(payload->issuedAtMilliseconds,
              static_cast<std::int64_t>(material.issuedAt.secondsSince1970() * 1000));
    EXPECT_EQ(payload->endpoints, one);

    f.manager->computerName = [] { return std::string("Studio"); };
    EXPECT_NE(f.manager->bootstrapQRCodePayloadText(material, one)->find("\"macName\":\"Studio\""),
              std::string::npos);

    struct Case {
        const char* name;
        std::vector<PairingEndpoint> endpoints;
    };
    // The session is still live here, so the endpoints alone cause each refusal. The nine entries
    // repeat the address accepted above, which rules out a bad address as the reason.
    for (const auto& c : std::vector<Case>{{"none", {}},
                                           {"nine", std::vector<PairingEndpoint>(9, one[0])},
                                           {"host ending in a space", {{"192.168.1.20 ", 50505}}},
                                           {"host name", {{"studio.local", 50505}}},
                                           {"port 0", {{"192.168.1.20", 0}}}}) {
        auto refused = f.manager->bootstrapQRCodePayloadText(material, c.endpoints);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), PairingPayloadTextError::invalidSession) << c.name;
    }
    // Key and times still match the live session; a differing id is enough for refusal.
    auto other = material;
    other.sessionID = "11111111-2222-4333-8444-555555555555";
    EXPECT_FALSE(f.manager->bootstrapQRCodePayloadText(other, one)) << "not the live session";
    f.v.advance(601);
    EXPECT_FALSE(f.manager->bootstrapQRCodePayloadText(material, one)) << "the session lapsed";
}

TEST(PairingManagerSession, EndingASession) {
    {
        SessionFixture f;
        auto material = f.activateNew();
        f.provision(material);
        // Activation has already raised the counter, so it is cleared to count only what ending
        // does.
        f.credentialSetChanges = 0;
        // An id other than the active session's must change nothing and notify nobody.
        f.manager->endBootstrapSession("11111111-2222-4333-8444-555555555555");
        EXPECT_TRUE(f.manager->activeBootstrapSessionMaterial());
        EXPECT_EQ(f.credentialSetChanges, 0);

        f.manager->endBootstrapSession(material.sessionID);
        EXPECT_FALSE(f.manager->storedActiveBootstrapSession());
        EXPECT_FALSE(f.manager->activeBootstrapDeviceID());
        EXPECT_FALSE(f.manager->pendingCredentialPhase(phone)) << "the provisioned candidate goes with it";
        EXPECT_EQ(f.keychain->size(), 0u);
        EXPECT_TRUE(f.stored().pendingCredentials.empty());
        // Session and candidate go together under a single notification.
        EXPECT_EQ(f.credentialSetChanges, 1);
        // Ending a session on request does not report the candidate as discarded; the hook does
        // fire when a candidate lapses, as a later test shows.
        EXPECT_TRUE(f.discardedSessions.empty());
    }
    {
        SessionFixture f;
        f.manager->endBootstrapSession(session);
        EXPECT_EQ(f.credentialSetChanges, 0) << "nothing stored, nothing to end";
        f.activateNew();
        f.credentialSetChanges = 0;
        auto material = *f.manager->storedActiveBootstrapSession();
        f.manager->endBootstrapSession(material.sessionID);
        EXPECT_EQ(f.credentialSetChanges, 1) << "the bootstrap identity is withdrawn";
    }
}

TEST(PairingManagerSession, PhaseQueryAndDroppingAnUnconfirmedCandidate) {
    SessionFixture f;
    auto material = f.activateNew();
    f.provision(material);
    // Provisioning used the lower-case id, so this lookup and the drop below also show that case
    // is ignored.
    EXPECT_EQ(f.manager->pendingCredentialPhase(phoneUpper), CredentialPhase::provisioned);
    EXPECT_FALSE(f.manager->pendingCredentialPhase(otherPhone));
    // Dropping for a phone without a candidate leaves the other phone's candidate in place.
    f.manager->dropUnconfirmedCandidate(otherPhone);
    EXPECT_EQ(f.manager->pendingCredentialPhase(phone), CredentialPhase::provisioned);
    f.manager->dropUnconfirmedCandidate(phoneUpper);
    EXPECT_FALSE(f.manager->pendingCredentialPhase(phone));
}

TEST(PairingManagerSession, ProvisionedCredentialLapsesAtSixtySecondsAndTheSessionAtSixHundred) {
    SessionFixture f;
    auto material = f.activateNew();
    // Provisioned at 540, the credential is due at 600, the same moment as the session. The checks
    // fall at 599.5 and 600.5, either side of that shared deadline.
    f.v.advance(540);  // a phone that arrives late in the session
    f.provision(material);
    f.v.advance(59.5);
    EXPECT_EQ(f.manager->pendingCredentialPhase(phone), CredentialPhase::provisioned);
    EXPECT_TRUE(f.manager->activeBootstrapSessionMaterial());
    f.v.advance(1);
    EXPECT_FALSE(f.manager->pendingCredentialPhase(phone));
    EXPECT_FALSE(f.manager->activeBootstrapSessionMaterial());
    EXPECT_EQ(f.discardedSessions, std::vector<std::string>{material.sessionID})
        << "the candidate of the stored session is reported even when the session lapsed with it";
}

TEST(PairingManagerSession, RescheduledExpiryReplacesTheSixtySecondOne) {
    SessionFixture f;
    auto material = f.activateNew();
    auto credentialID = f.provision(material);
    f.v.advance(30);
    // What a prepare does to the timer: the credential now has a week.
    f.manager->schedulePendingCredentialExpiry(phone, credentialID, 604800);
    // 61 seconds after provisioning, so the original task would have fired by now.
    f.v.advance(31);
    EXPECT_TRUE(f.manager->pendingCredentialPhase(phone)) << "the sixty-second task was replaced";
    // The week counts from the rescheduling, 31 seconds of which have passed. This stops half a
    // second short of it, and the next step ends half a second beyond.
    f.v.advance(604800 - 31 - 0.5);
    EXPECT_TRUE(f.manager->pendingCredentialPhase(phone));
    f.v.advance(1);
    EXPECT_FALSE(f.manager->pendingCredentialPhase(phone));

    SessionFixture g;
    auto replaced = g.provision(g.activateNew());
    // The id is not the one provisioned, so the task finds a different credential when it fires
    // and must leave it.
    g.manager->schedulePendingCredentialExpiry(phone, "99999999-0000-4000-8000-000000000000", 0.2);
    g.v.advance(0.5);
    EXPECT_TRUE(g.manager->pendingCredentialPhase(phone)) << "a delay below one second still waits one";
    // 1.5 seconds in total, past the one-second minimum, so the mismatched task has had its turn.
    g.v.advance(1);
    EXPECT_EQ(g.manager->pendingDeviceControlCredentials().at(phone).credentialID, replaced)
        << "a task for another credential of the phone leaves the current one alone";
}

TEST(PairingManagerSession, RestartRestoresPendingCredentialsWithTheirRemainingTime) {
    SessionFixture f;
    PairingDataV2 data;
    data.macID = macID;
    // Written with ten seconds left, which the restarted manager has to honour instead of granting
    // a new period.
    auto soon = f.pendingEntry(10);
    auto gone = soon;
    gone.deviceID = otherPhone;
    gone.credentialID = "12121212-3434-4565-8787-909090909090";  // no key in the keychain
    data.pendingCredentials = {soon, gone};
    f.store(data);
    // A second launch over the same defaults: the constructor's markers are still current, so the
    // document is loaded and not migrated away.
    f.launch();

    EXPECT_EQ(f.manager->pendingCredentialPhase(phone), CredentialPhase::prepared);
    // A restored prepared entry counts as having had its bootstrap response written.
    EXPECT_TRUE(f.manager->pendingDeviceControlCredentials().at(phone).bootstrapResponseWritten);
    EXPECT_FALSE(f.manager->pendingCredentialPhase(otherPhone));
    EXPECT_FALSE(f.manager->activeBootstrapSessionMaterial()) << "no session survives a restart";
    // Half a second before the ten-second expiry; the next step ends half a second after it.
    f.v.advance(9.5);
    EXPECT_EQ(f.manager->pendingCredentialPhase(phone), CredentialPhase::prepared);
    f.v.advance(1);
    EXPECT_FALSE(f.manager->pendingCredentialPhase(phone));
    EXPECT_TRUE(f.stored().pendingCredentials.empty()) << "the write drops the keyless entry too";
}

}  // namespace
