/*
 * Drives a session directly with hand-built pairing and verify frames, without sockets, and checks
 * the exact error and the authentication state that follow. The pairing tests use a fixture whose
 * clock, window and controllers can be changed between frames; the verify tests use a simulated
 * phone that can complete the exchange. Many cases send a refused frame first and then another on
 * the same session, because a refusal must leave the earlier state intact.
 */
#include <gtest/gtest.h>

#include "CompanionTestPhone.hpp"

namespace {

using base::Bytes;
using tarnwick::CompanionSession;
using tarnwick::OPACK;
using tarnwick::RemoteProtocolError;
using tarnwicktest::opackDictionary;
using tarnwicktest::pairingBody;
using tarnwicktest::replyItems;

using tarnwicktest::pairSetupStart;

// The clock stands at 1000 and the window expires at 1120. Tests move either one directly to reach
// the limits.
struct CompanionPairing : ::testing::Test {
    tarnwick::RemoteIdentity identity = tarnwick::makeRemoteIdentity();
    std::vector<tarnwick::PairedRemoteController> controllers;
    std::optional<tarnwick::RemotePairingWindow> window =
        tarnwick::RemotePairingWindow{base::Uuid::random(), "0042", 1000.0 + 120};
    double now = 1000;
    CompanionSession session;

    // The host state is put together per call, so changing window, controllers or now between two
    // frames is enough to simulate a change on the host in the middle of an exchange.
    tarnwick::RemoteResult<tarnwick::SessionOutput> frame(std::uint8_t type, const Bytes& body) {
        const tarnwick::CompanionHostState host{
            identity, "Living Room", window, controllers, tarnwick::RemoteTrackpadMode::mouse, now};
        return session.handleFrame(type, body, host);
    }
};

TEST_F(CompanionPairing, SetupStartAnswersWithSaltAndPublicKey) {
    const auto output = frame(3, pairSetupStart);
    ASSERT_TRUE(output.has_value());
    ASSERT_EQ(output->frames.size(), 1u);
    EXPECT_EQ(output->frames[0].type, 4);
    const auto body = *OPACK::decode(output->frames[0].body);
    EXPECT_EQ(*body.valueForKey("_pwTy"), OPACK::integer(1));
    const auto encoded = *body.valueForKey("_pd")->asBytes();
    // Exactly four items, in this order: state, salt, public key, flags.
    std::vector<std::uint8_t> types;
    // Steps over type byte, length byte and value: from 0 past the one-byte state to 3, then past
    // the 16-byte salt to 21, where the public key begins. A TLV8 value above 255 bytes continues
    // in another item of the same type, for example 384 as 255 + 129, so neighbouring equal types
    // are counted once.
    for (std::size_t at = 0; at < encoded.size(); at += 2 + encoded[at + 1]) {
        if (types.empty() || types.back() != encoded[at]) types.push_back(encoded[at]);
    }
    EXPECT_EQ(types, (std::vector<std::uint8_t>{6, 2, 3, 0x1B}));
    const auto items = replyItems(output->frames[0]);
    EXPECT_EQ(items.at(6), Bytes{2});
    EXPECT_EQ(items.at(2).size(), 16u);
    EXPECT_EQ(items.at(0x1B), Bytes{1});
    EXPECT_TRUE(std::holds_alternative<CompanionSession::Setup>(session.authentication()));
}

TEST_F(CompanionPairing, SetupNeedsAnOpenWindow) {
    window.reset();
    EXPECT_EQ(frame(3, pairSetupStart), std::unexpected(RemoteProtocolError::pairingClosed));
    // A window whose expiry equals the current time is already closed; the limit itself does not
    // belong to the window.
    window = tarnwick::RemotePairingWindow{base::Uuid::random(), "0042", now};
    EXPECT_EQ(frame(3, pairSetupStart), std::unexpected(RemoteProtocolError::pairingClosed));
    EXPECT_TRUE(std::holds_alternative<CompanionSession::Idle>(session.authentication()));
}

TEST_F(CompanionPairing, RefusesBrokenPairingFrames) {
    struct Case {
        const char* name;
        std::uint8_t type;
        Bytes body;
        RemoteProtocolError error;
    };
    // Two kinds of refusal are told apart: malformed for a body whose pairing items or state
    // cannot be read, and invalidState for a readable frame that does not fit the session's
    // current step. The 16385-byte body is one byte over the 16384 limit and is refused with
    // invalidState before its content matters, since the same zero byte alone would be malformed.
    const std::vector<Case> cases{
        {"two-byte state", 3, pairingBody({{6, {1, 1}}}), RemoteProtocolError::malformed},
        {"no state", 3, pairingBody({{0, {0}}}), RemoteProtocolError::malformed},
        {"_pd as text", 3, opackDictionary({{"_pd", OPACK::string("x")}}).encode(),
         RemoteProtocolError::malformed},
        {"body not OPACK", 3, Bytes{0x00}, RemoteProtocolError::malformed},
        {"setup start with state 3", 3, pairingBody({{6, {3}}}), RemoteProtocolError::invalidState},
        {"proof before start", 4, pairingBody({{6, {3}}}), RemoteProtocolError::invalidState},
        {"exchange before start", 4, pairingBody({{6, {5}}}), RemoteProtocolError::invalidState},
        {"verify finish before start", 6, pairingBody({{6, {3}}}), RemoteProtocolError::invalidState},
        {"unknown frame type", 7, pairSetupStart, RemoteProtocolError::invalidState},
        {"type 1 with a body", 1, Bytes{1}, RemoteProtocolError::invalidState},
        {"encrypted before verify", 8, Bytes(20, 0), RemoteProtocolError::authentication},
        {"oversized body", 3, Bytes(16385, 0), RemoteProtocolError::invalidState},
        {"31-byte verify key", 5, pairingBody({{6, {1}}, {3, Bytes(31, 9)}}),
         RemoteProtocolError::invalidState},
        {"verify without key", 5, pairingBody({{6, {1}}}), RemoteProtocolError::invalidState},
    };
    // All cases share one session. That works because a refusal leaves it idle, which is checked
    // after each frame so that a case cannot influence the next.
    for (const auto& [name, type, body, error] : cases) {
        EXPECT_EQ(frame(type, body), std::unexpected(error)) << name;
        EXPECT_TRUE(std::holds_alternative<CompanionSession::Idle>(session.authentication())) << name;
    }
    // A type 1 frame is accepted when its body is empty, even before pairing; the table has the
    // same type with one byte, which is refused.
    EXPECT_TRUE(frame(1, {}).has_value());
}

TEST_F(CompanionPairing, TheProofStepIsBoundToTheWindowItBeganUnder) {
    ASSERT_TRUE(frame(3, pairSetupStart).has_value());
    // Has the right shape, with a 384-byte public key and a 64-byte proof, but the values are
    // filler. It can therefore reach the proof check and fail there.
    const Bytes proof = pairingBody({{6, {3}}, {3, Bytes(384, 0x11)}, {4, Bytes(64, 0x22)}});

    const auto kept = window;
    // PIN and expiry equal those of the old window, 1120 in both cases, so the new random id is
    // the one difference that can cause the refusal.
    window = tarnwick::RemotePairingWindow{base::Uuid::random(), "0042", now + 120};
    EXPECT_EQ(frame(4, proof), std::unexpected(RemoteProtocolError::invalidState));
    window = kept;
    // The original window is back, but the clock has reached its expiry, so the setup begun under
    // it can no longer go on.
    now = kept->expiresAt;
    EXPECT_EQ(frame(4, proof), std::unexpected(RemoteProtocolError::invalidState));
    now = 1000;
    // With window and clock restored, a message without item 4, the proof, is still refused as out
    // of place and not as a failed authentication.
    EXPECT_EQ(frame(4, pairingBody({{6, {3}}, {3, Bytes(384, 0x11)}})),
              std::unexpected(RemoteProtocolError::invalidState));

    // A wrong proof is refused and the setup waits for another one.
    EXPECT_EQ(frame(4, proof), std::unexpected(RemoteProtocolError::authentication));
    const auto* setup = std::get_if<CompanionSession::Setup>(&session.authentication());
    ASSERT_NE(setup, nullptr);
    // After the failed attempt the setup must hold no trace of success: no verified flag and no
    // proof of the host's own that could be sent to a phone that did not know the PIN.
    EXPECT_FALSE(setup->proofVerified);
    EXPECT_FALSE(setup->srp.proof().has_value());

    // A second start on the same connection is refused.
    EXPECT_EQ(frame(3, pairSetupStart), std::unexpected(RemoteProtocolError::invalidState));
    EXPECT_EQ(session.validatePairingRequest(3, pairSetupStart),
              std::unexpected(RemoteProtocolError::invalidState));
}

TEST_F(CompanionPairing, ValidatingARequestChecksItsShapeOnly) {
    EXPECT_TRUE(session.validatePairingRequest(3, pairSetupStart).has_value());
    // State 2 in a start frame is malformed here, while handleFrame answers state 3 in the same
    // frame type with invalidState.
    EXPECT_EQ(session.validatePairingRequest(3, pairingBody({{6, {2}}})),
              std::unexpected(RemoteProtocolError::malformed));
    EXPECT_EQ(session.validatePairingRequest(4, pairSetupStart),
              std::unexpected(RemoteProtocolError::invalidState));
    EXPECT_EQ(session.validatePairingRequest(3, Bytes(16385, 0)),
              std::unexpected(RemoteProtocolError::invalidState));
}

TEST(CompanionVerify, AVerifiedSessionTakesNoMorePairingFrames) {
    tarnwicktest::CompanionTestPhone phone;
    phone.verify();
    ASSERT_TRUE(phone.session.controller().has_value());
    EXPECT_EQ(phone.session.controller()->id, "phone-1");
    // A well-formed verify start, so the refusal comes from the session being verified already and
    // not from the key's size. The empty type 1 frame below remains allowed.
    EXPECT_EQ(phone.frame(5, pairingBody({{6, {1}}, {3, Bytes(32, 9)}})),
              std::unexpected(RemoteProtocolError::invalidState));
    EXPECT_EQ(phone.frame(3, pairSetupStart), std::unexpected(RemoteProtocolError::invalidState));
    EXPECT_TRUE(phone.frame(1, {}).has_value());
}

TEST(CompanionVerify, AnUntrustedOrForgedPhoneIsRefused) {
    tarnwicktest::CompanionTestPhone stranger;
    stranger.controllers.clear();
    const auto ephemeral = tarnwick::x25519Generate();
    // The first verify message succeeds even with no trusted controllers, because it carries no
    // identifier to look up.
    ASSERT_TRUE(stranger.frame(5, pairingBody({{6, {1}}, {3, ephemeral.publicKey}})).has_value());
    // Whatever the phone sends under the wrong key does not open.
    EXPECT_EQ(stranger.frame(6, pairingBody({{6, {3}}, {5, Bytes(40, 1)}})),
              std::unexpected(RemoteProtocolError::authentication));
    EXPECT_TRUE(std::holds_alternative<CompanionSession::Verify>(stranger.session.authentication()));

    tarnwicktest::CompanionTestPhone unknown;
    // The right key is filed under another identifier, so the lookup by identifier has to fail
    // even though the signature would match.
    unknown.controllers = {{"someone-else", "Other", unknown.controller.publicKey}};
    EXPECT_EQ(unknown.tryVerify(), std::unexpected(RemoteProtocolError::authentication));
    EXPECT_FALSE(unknown.session.controller().has_value());

    tarnwicktest::CompanionTestPhone forged;
    // The reverse case: the identifier is known but belongs to a different key, so the signature
    // check is what refuses the phone.
    forged.controllers = {
        {"phone-1", "Test iPhone", *tarnwick::ed25519PublicKey(tarnwick::ed25519GeneratePrivateKey())}};
    EXPECT_EQ(forged.tryVerify(), std::unexpected(RemoteProtocolError::authentication));
    EXPECT_FALSE(forged.session.controller().has_value());
}

TEST(CompanionVerify, ARevokedPhoneIsCutOffAtItsNextFrame) {
    tarnwicktest::CompanionTestPhone phone;
    phone.verify();
    // The session is started first so that the later stop would be accepted if the phone were
    // still trusted; the refusal can then be put down to the emptied list. Verification done
    // earlier does not outlast the trust it rested on.
    ASSERT_TRUE(
        phone.send(opackDictionary({{"_i", OPACK::string("_sessionStart")}, {"_t", OPACK::integer(1)}}))
            .has_value());
    phone.controllers.clear();
    EXPECT_EQ(phone.send(opackDictionary({{"_i", OPACK::string("_sessionStop")}, {"_t", OPACK::integer(1)}})),
              std::unexpected(RemoteProtocolError::authentication));
}

}  // namespace
