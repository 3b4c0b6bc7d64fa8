// The bootstrap answer on virtual time, where the listener rebuild it waits for is under the
// test's control: what happens to the phone when things change while the credential is on its way.

#include <gtest/gtest.h>

#include "Orvantis/Pairing/PairingBootstrapChallengeRequest.hpp"
#include "Orvantis/Pairing/PairingBootstrapRequest.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/SimulatedSecureTransport.hpp"
#include "Platform/Simulated/SimulatedTransportConnection.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/VirtualLoop.hpp"
#include "tests/Orvantis/SecureControl/FakeControlCredentials.hpp"

namespace orvanta {
namespace {

using Connection = platform::SimulatedTransportConnection;
using EnvelopeKind = SecureControlEnvelope::Kind;

const std::string bootstrapSessionID = "5e551011-0000-4000-8000-000000000001";
const std::string bootstrapPhoneID = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";

// Each session gets a 32-byte key made of one repeated byte, so two sessions with different fill
// values never share a key.
PairingBootstrapSessionMaterial bootstrapSession(const std::string& id, std::uint8_t fill) {
    return {id, base::Bytes(32, fill), PairingDate{0}, PairingDate{1e9}};
}

// The constructor brings the server up with a listener that is already ready. A test then takes a
// phone as far as its bootstrap request, where the credential exists but the answer is held back
// for the listener rebuild. It changes something in that gap, or nothing, and calls
// finishRebuild() to see whether the answer leaves.
class SecureControlServerBootstrapTests : public ::testing::Test {
protected:
    SecureControlServerBootstrapTests() {
        credentials.material = bootstrapSession(bootstrapSessionID, 0x42);
        credentials.provisioned =
            ProvisionedControlCredential{"c0ffee00-0000-4000-8000-000000000001", base::Bytes(32, 0x77)};
        server.onPairingProvisioned = [this](const std::string& deviceID) {
            provisioned.push_back(deviceID);
        };
        server.start();
        // The simulated listener does not become ready by itself; the test reports it, and the
        // poll lets the server take note.
        transport.latest()->reportReady(41000);
        v.poll();
    }

    // A phone that has its challenge answered and has sent its bootstrap.
    std::shared_ptr<Connection> bootstrappingPhone() {
        auto connection = std::make_shared<Connection>();
        server.acceptConnection(connection);
        connection->reportReady();
        v.poll();
        // The challenge is signed with the session key. The server replies with its own nonce, and
        // the bootstrap request must carry both nonces.
        PairingBootstrapChallengeRequest challenge{2, bootstrapSessionID, base::Uuid::random().lowerText()};
        challenge.signature = base::hmacSHA256Base64(challenge.canonicalSigningString(), key());
        deliver(connection, EnvelopeKind::bootstrapChallenge, challenge.toJson());
        const auto answer = received(connection, EnvelopeKind::bootstrapChallengeResponse);
        EXPECT_EQ(answer.size(), 1u);
        // ASSERT macros cannot be used in a function that returns a value, so this early return
        // keeps the code below from indexing an empty vector.
        if (answer.empty()) return connection;
        deliver(connection, EnvelopeKind::bootstrap,
                bootstrapRequest(challenge.clientNonce, answer[0].at("serverNonce")));
        return connection;
    }
    base::Json bootstrapRequest(const std::string& nonce, const std::string& serverNonce) const {
        PairingBootstrapRequest request{2,
                                        "12345678-1234-4234-8234-123456789abc",
                                        bootstrapSessionID,
                                        bootstrapPhoneID,
                                        "Phone",
                                        std::nullopt,
                                        nonce,
                                        serverNonce,
                                        1'700'000'000'000};
        // Signing comes last because the canonical text is made from the fields filled in above; a
        // field changed afterwards would no longer be covered by the signature.
        request.signature = base::hmacSHA256Base64(request.canonicalSigningString(), key());
        return request.toJson();
    }
    // Reads whichever session is current, so once a test replaces the material, later requests are
    // signed with the new key.
    const base::Bytes& key() const { return credentials.material->bootstrapPSK; }
    // Encoding must succeed, as its result is used unchecked. The second poll runs work that the
    // first one may have queued.
    void deliver(const std::shared_ptr<Connection>& connection, EnvelopeKind kind, const base::Json& record) {
        connection->deliverBinary(*SecureControlEnvelope::encode(kind, base::toBytes(record.dump())));
        v.poll();
        v.poll();
    }
    static std::vector<base::Json> received(const std::shared_ptr<Connection>& connection,
                                            EnvelopeKind kind) {
        // Looks through everything sent since the connection began, not only since the last call.
        // Messages that are no envelope or of another kind are skipped; matching ones must hold
        // valid JSON.
        std::vector<base::Json> records;
        for (const auto& message : connection->sent()) {
            auto envelope = SecureControlEnvelope::decode(message);
            if (!envelope || envelope->kind != kind) continue;
            records.push_back(*base::parseJson(base::toString(envelope->payload)));
        }
        return records;
    }
    // Lets the rebuild that the answer waits for install the listener with the new identity.
    void finishRebuild() { v.advance(0.4); }

    // The loop comes first so that it is destroyed after the server and everything else that uses
    // its clock.
    testsupport::VirtualLoop v;
    testsupport::FakeControlCredentials credentials;
    platform::SimulatedSecureTransport transport;
    platform::InMemoryBonjourPublisher bonjour;
    platform::FixedEnvironment environment;
    SecureControlServer server{{.credentials = credentials,
                                .transport = transport,
                                .bonjour = bonjour,
                                .defaults = platform::UserDefaults::memory(),
                                .environment = environment,
                                .timeSource = v.clock}};
    std::vector<std::string> provisioned;
};

TEST_F(SecureControlServerBootstrapTests, TheCredentialLeavesOnlyOnceTheListenerKnowsIt) {
    auto phone = bootstrappingPhone();
    // The request has been handled, yet nothing has been sent: the phone would otherwise connect
    // with a credential the listener does not know.
    EXPECT_TRUE(received(phone, EnvelopeKind::bootstrapResponse).empty());
    EXPECT_TRUE(server.isRebuildPending());

    finishRebuild();
    const auto answers = received(phone, EnvelopeKind::bootstrapResponse);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].at("ok"), true);
    EXPECT_EQ(answers[0].at("credentialID"), credentials.provisioned->credentialID);
    // Each attempt is closed with a flag, which is true here because the answer went out and false
    // in the tests where it was withheld.
    ASSERT_EQ(credentials.finishedAttempts.size(), 1u);
    EXPECT_TRUE(credentials.finishedAttempts[0].second);
    EXPECT_EQ(provisioned, std::vector<std::string>{bootstrapPhoneID});
    // Only draining now: the phone has three seconds to hang up, and the hello deadline that
    // would have struck at five no longer applies.
    v.advance(2.5);
    EXPECT_FALSE(phone->cancelled());
    v.advance(0.2);
    EXPECT_TRUE(phone->cancelled());
    // A connection closed by the hello deadline is recorded with the detail "secure-control", so
    // an empty detail shows that the drain ended this one.
    EXPECT_EQ(server.eventRecorder().events().back().detail, std::nullopt);
}

TEST_F(SecureControlServerBootstrapTests, ASessionResetDuringTheRebuildWithholdsTheCredential) {
    auto phone = bootstrappingPhone();
    // The new session has another identifier and another key. The swap comes after the request was
    // accepted, so the server has to compare sessions again just before it sends.
    credentials.material = bootstrapSession("5e551011-0000-4000-8000-000000000002", 0x43);
    finishRebuild();

    EXPECT_TRUE(received(phone, EnvelopeKind::bootstrapResponse).empty());
    EXPECT_TRUE(phone->cancelled());
    // The withheld attempt is still handed back, as failed, so the credential store is not left
    // with an open attempt.
    ASSERT_EQ(credentials.finishedAttempts.size(), 1u);
    EXPECT_FALSE(credentials.finishedAttempts[0].second);
    EXPECT_TRUE(provisioned.empty());
}

TEST_F(SecureControlServerBootstrapTests, ASecondBootstrapWhileTheFirstIsPreparedClosesTheConnection) {
    auto phone = bootstrappingPhone();
    // The request is signed with the right key but carries nonces that nobody issued. The
    // connection closes at once, without waiting for the rebuild.
    deliver(phone, EnvelopeKind::bootstrap, bootstrapRequest("x", "y"));

    EXPECT_TRUE(phone->cancelled());
    // The rebuild still runs to its end, which proves that the first request does not send its
    // answer late and that its attempt is finished only once.
    finishRebuild();
    EXPECT_TRUE(received(phone, EnvelopeKind::bootstrapResponse).empty());
    ASSERT_EQ(credentials.finishedAttempts.size(), 1u);
    EXPECT_FALSE(credentials.finishedAttempts[0].second);
}

}  // namespace
}  // namespace orvanta
