// Pairing, verification and control messages end to end against the independent Node.js remote in
// tests/peers, over loopback TCP.
#include <gtest/gtest.h>

#include <algorithm>

#include "Base/Bytes.hpp"
#include "CompanionLoopbackHost.hpp"
#include "Support/NodePeer.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/RemoteTrustStore.hpp"
#include "TestBytes.hpp"

namespace {

using nlohmann::json;
using tarnwick::RemoteButton;
using tarnwick::RemoteInput;
using tarnwick::RemoteMediaAction;
using tarnwick::RemoteProtocolError;

// Fixed 32-byte private keys as 64 hex digits. Two runs with the same seed are the same phone to
// the host, which is what lets a phone pair in one run and verify in the next.
constexpr const char* phoneSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* otherSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

class CompanionNodeClient : public ::testing::Test {
protected:
    // The window has to be set before a run starts, and it stays open for 120 seconds of the
    // host's own clock. That clock is the plain field host.now, so the window does not expire
    // however long the Node process takes.
    void SetUp() override {
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        host.window = tarnwick::RemotePairingWindow{base::Uuid::random(), "4821", host.now + 120};
    }

    // Runs the remote once, as its own process with its own connection. Trust, inputs and errors
    // stay in the host between runs of one test, while the session state belongs to the connection
    // and starts afresh.
    testsupport::NodePeerRun run(json steps, std::string identifier = "phone-1",
                                 const char* seed = phoneSeed) {
        const json arguments{{"port", host.port()},
                             {"identifier", identifier},
                             {"name", "Kitchen iPhone"},
                             {"seedHex", seed},
                             {"steps", std::move(steps)}};
        // The host has no thread of its own, so it must be polled while the peer waits for
        // answers; without the callback neither side would get further.
        auto result = testsupport::runNodePeer("companion-remote.mjs", arguments, [this] { host.poll(); });
        // Bytes the peer sent just before it exited may still be unread. A single poll may not
        // reach them, since a read has to complete before the next one is armed, so a few more
        // rounds let the host's counters settle before the checks.
        for (int i = 0; i < 10; ++i) host.poll();
        return result;
    }

    // The optional number goes out as "_x" and comes back in the reply; left out, the key is
    // absent rather than null.
    static json message(std::string identifier, int type, json content, std::optional<int> transaction = {}) {
        json value{{"_i", std::move(identifier)}, {"_t", type}, {"_c", std::move(content)}};
        if (transaction) value["_x"] = *transaction;
        return value;
    }

    static json send(json value) { return json{{"send", std::move(value)}}; }

    // Must stay above the host: members are initialised in declaration order, and the host is
    // built from this identity.
    tarnwick::RemoteIdentity identity = tarnwick::makeRemoteIdentity();
    tarnwicktest::CompanionLoopbackHost host{identity};
};

TEST_F(CompanionNodeClient, PairsWithThePinThenVerifiesOnANewConnection) {
    const auto setup = run({{{"pairSetup", {{"pin", "4821"}}}}});
    ASSERT_EQ(setup.exitCode, 0);
    const auto m2 = setup.first("M2");
    ASSERT_TRUE(m2);
    EXPECT_EQ((*m2)["frameType"], 4);
    // The order on the wire is checked as well as the content; 27 is the item 0x1B that the
    // session tests look for.
    EXPECT_EQ((*m2)["itemOrder"], json::array({6, 2, 3, 27}));
    EXPECT_EQ((*m2)["passwordType"], 1);

    const auto paired = setup.first("paired");
    ASSERT_TRUE(paired) << "pairing did not complete";
    EXPECT_TRUE((*paired)["serverProofMatches"]);
    EXPECT_TRUE((*paired)["hostSignatureValid"]);
    EXPECT_EQ((*paired)["hostIdentifier"], identity.identifier);
    EXPECT_EQ((*paired)["hostPublicKeyHex"],
              base::hexEncode(*tarnwick::ed25519PublicKey(identity.signingKey)));
    EXPECT_EQ((*paired)["info"]["model"], "AppleTV14,1");
    EXPECT_EQ((*paired)["info"]["name"], "Living Room");
    EXPECT_EQ((*paired)["info"]["accountID"], identity.identifier);

    ASSERT_EQ(host.controllers.size(), 1u);
    EXPECT_EQ(host.controllers[0].id, "phone-1");
    EXPECT_EQ(host.controllers[0].name, "Kitchen iPhone");
    EXPECT_TRUE(host.errors.empty());

    // The phone comes back on its own connection, checks the host's key and verifies.
    const auto verify = run({{{"pairVerify", json::object()}}});
    const auto verified = verify.first("verified");
    ASSERT_TRUE(verified);
    EXPECT_EQ((*verified)["state"], 4);
    EXPECT_EQ(host.verifiedCount, 1);
}

// M2 arrives even with a wrong PIN, because the start message says nothing about the PIN. The
// mismatch shows when the host checks the proof in M3, and the single recorded error confirms that
// nothing else was refused on the way.
TEST_F(CompanionNodeClient, AWrongPinIsRefusedAndNothingIsTrusted) {
    const auto result = run({{{"pairSetup", {{"pin", "1111"}}}}});
    EXPECT_TRUE(result.first("M2"));
    const auto refused = result.first("pairSetupRefused");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["at"], "M3");
    EXPECT_TRUE(host.controllers.empty());
    EXPECT_EQ(host.errors, std::vector{RemoteProtocolError::authentication});
}

// The refused proof gets silence rather than an error reply, and the setup stays in place, so the
// right proof can follow on the same connection without a new start.
TEST_F(CompanionNodeClient, ARetriedProofSucceedsAfterAWrongOne) {
    const auto result = run({{{"pairSetup", {{"pin", "4821"}, {"wrongProofFirst", true}}}}});
    const auto wrong = result.first("wrongProofAnswered");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE((*wrong)["answered"]);
    EXPECT_TRUE(result.first("paired"));
    EXPECT_EQ(host.controllers.size(), 1u);
}

TEST_F(CompanionNodeClient, PhonesThatHashPaddedValuesStillPair) {
    // The phone's A has a leading zero byte that it keeps when hashing, with and without a padded
    // premaster secret.
    for (const auto& form : {json{{"padA", true}}, json{{"padA", true}, {"padS", true}}}) {
        // Both forms pair under the same identifier, so the list is emptied to let the second pass
        // begin with an unknown phone, like the first.
        host.controllers.clear();
        json step{{"pin", "4821"}};
        step.update(form);
        const auto result = run({{{"pairSetup", step}}});
        const auto paired = result.first("paired");
        ASSERT_TRUE(paired) << form.dump();
        EXPECT_TRUE((*paired)["serverProofMatches"]) << form.dump();
    }
}

TEST_F(CompanionNodeClient, PairingIsClosedWithoutAnOpenWindow) {
    // Closing the window before the run moves the refusal forward to M1: no salt or public key is
    // handed out, in contrast to the wrong PIN, which gets as far as M3.
    host.window.reset();
    const auto result = run({{{"pairSetup", {{"pin", "4821"}}}}});
    const auto refused = result.first("pairSetupRefused");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["at"], "M1");
    EXPECT_EQ(host.errors, std::vector{RemoteProtocolError::pairingClosed});
}

TEST_F(CompanionNodeClient, AnUnknownControllerCannotVerify) {
    // Trusting phone-1 first makes sure the stranger is refused for who it is and not because the
    // list is empty. The refusal comes at M3, since M1 carries a temporary key and no identifier.
    ASSERT_TRUE(run({{{"pairSetup", {{"pin", "4821"}}}}}).first("paired"));
    // A phone that never paired, with a key the host has never seen.
    const auto result = run({{{"pairVerify", json::object()}}}, "stranger", otherSeed);
    const auto refused = result.first("pairVerifyRefused");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["at"], "M3");
    EXPECT_EQ(host.verifiedCount, 0);
    EXPECT_EQ(host.errors, std::vector{RemoteProtocolError::authentication});
}

// Seven input messages become eight inputs. The touch goes from x 10 to 14, which gives a move of
// (4, 0), and its end at x 12 gives both touchEnded and a click. Session start and stop add no
// inputs; the stop shows up in endedCount instead.
TEST_F(CompanionNodeClient, ControlMessagesBecomeRemoteInputs) {
    const auto result = run({
        {{"pairSetup", {{"pin", "4821"}}}},
        {{"pairVerify", json::object()}},
        send(message("_sessionStart", 2, json::object(), 7)),
        send(message("_hidC", 1, {{"_hidC", 6}, {"_hBtS", 2}})),
        send(message("_hidC", 1, {{"_hidC", 14}, {"_hBtS", 2}})),
        send(message("_hidT", 1, {{"_tPh", 1}, {"_cx", 10}, {"_cy", 10}})),
        send(message("_hidT", 1, {{"_tPh", 2}, {"_cx", 14}, {"_cy", 10}})),
        send(message("_hidT", 1, {{"_tPh", 4}, {"_cx", 12}, {"_cy", 10}})),
        send(message("_mcc", 2, {{"_mcc", 3}}, 8)),
        send(message("_mcc", 2, {{"_mcc", 6}, {"_vol", {{"$real", 0.25}}}}, 9)),
        send(message("_sessionStop", 1, json::object())),
    });
    ASSERT_EQ(result.exitCode, 0);
    ASSERT_TRUE(result.first("verified"));
    const std::vector<RemoteInput> expected{
        RemoteInput::button(RemoteButton::select),
        RemoteInput::button(RemoteButton::playPause),
        RemoteInput::touchBegan(),
        RemoteInput::touchMoved(4, 0),
        RemoteInput::touchEnded(),
        RemoteInput::click(),
        RemoteInput::media(RemoteMediaAction::next),
        RemoteInput::audio(0.25, false),
    };
    EXPECT_EQ(host.inputs, expected);
    EXPECT_EQ(host.endedCount, 1);
    EXPECT_TRUE(host.errors.empty());

    // The session start was answered with the host's session number and the request's number.
    const auto messages = result.all("message");
    // Looked up by identifier and not by position, so the check does not depend on what else the
    // host sends.
    const auto started = std::find_if(messages.begin(), messages.end(),
                                      [](const json& m) { return m["value"]["_i"] == "_sessionStart"; });
    ASSERT_NE(started, messages.end());
    EXPECT_EQ((*started)["value"]["_t"], 3);
    EXPECT_EQ((*started)["value"]["_x"], 7);
    EXPECT_TRUE((*started)["value"]["_c"]["_sid"].is_number_integer());
}

// Both ends must move their cipher state on for a refused message too. The touch fails with
// invalidState, not authentication, so it was opened first; if the host then fell out of step, the
// start and the button press would fail to open and errors would hold more than one entry.
TEST_F(CompanionNodeClient, ARefusedMessageDoesNotDesynchroniseTheCipher) {
    // A touch before the session started is refused; the messages after it must still open.
    const auto result = run({
        {{"pairSetup", {{"pin", "4821"}}}},
        {{"pairVerify", json::object()}},
        send(message("_hidT", 1, {{"_tPh", 1}, {"_cx", 0}, {"_cy", 0}})),
        send(message("_sessionStart", 1, json::object())),
        send(message("_hidC", 1, {{"_hidC", 1}, {"_hBtS", 2}})),
    });
    EXPECT_FALSE(result.first("silence"));
    EXPECT_EQ(host.errors, std::vector{RemoteProtocolError::invalidState});
    EXPECT_EQ(host.inputs, std::vector{RemoteInput::button(RemoteButton::up)});
}

}  // namespace
