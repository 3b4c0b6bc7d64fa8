/*
 * Feeds signed hellos to the validator and checks the error code, the decoded hello and the key it
 * returns. A test builds a valid hello, changes one thing about it or about the stored
 * credentials, and sends it through the fixture's validate(). The validator keeps accepted nonces
 * between calls, so the order of calls within a test matters, and the virtual clock decides when a
 * nonce is forgotten.
 */
#include <gtest/gtest.h>

#include "Orvantis/SecureControl/SecureControlHelloValidator.hpp"
#include "Support/VirtualLoop.hpp"
#include "tests/Orvantis/SecureControl/FakeControlCredentials.hpp"
#include "tests/Orvantis/SecureControl/HelloFixture.hpp"

namespace orvanta {
namespace {

using namespace testsupport;

class HelloValidatorTest : public ::testing::Test {
protected:
    // The constructor body runs after the default member initialisers, so committedKey already has
    // its value here although it is declared last.
    HelloValidatorTest() { credentials.committed[phoneID] = committedKey; }

    SecureControlHelloValidation validate(const ControlHello& hello) {
        return validator.validate(helloPayload(hello));
    }

    VirtualLoop v;
    FakeControlCredentials credentials;
    // Built from the two members above it, so it must stay below them. Tests change the
    // credentials after this point and the validator sees the change.
    SecureControlHelloValidator validator{credentials, v.clock};
    base::Bytes committedKey = keyOf(0x11);
};

TEST_F(HelloValidatorTest, AcceptsAValidHelloAndRemembersItsNonce) {
    auto result = validate(signedHello(committedKey, credentials.macDeviceID, "n-1"));
    EXPECT_TRUE(result.isAccepted());
    EXPECT_EQ(result.signingPSK, committedKey);
    EXPECT_EQ(validator.rememberedNonceCount(), 1u);
}

TEST_F(HelloValidatorTest, ChecksRunInOrderAndRejectionsKeepTheVerifiedKey) {
    // The change is applied to a valid hello. keyFound has two uses: it says whether the hello is
    // signed again after the change, and whether the result should carry the key.
    struct Case {
        const char* name;
        std::function<void(ControlHello&)> change;
        std::string code;
        bool keyFound;
    };
    const std::string upperTarget = "8C4D2A51-7F3E-4B6A-9D10-2E5F6A7B8C9D";
    // The row with two faults fixes the order of the checks: a wrong version is reported before a
    // wrong target.
    const Case cases[] = {
        {"version 3", [](ControlHello& h) { h.protocolVersion = 3; }, "CONTROL_VERSION_UNSUPPORTED", true},
        {"version and target both wrong",
         [](ControlHello& h) {
             h.protocolVersion = 1;
             h.targetDeviceID = phoneID;
         },
         "CONTROL_VERSION_UNSUPPORTED", true},
        {"other Mac", [](ControlHello& h) { h.targetDeviceID = phoneID; }, "WRONG_TARGET", true},
        {"empty nonce", [](ControlHello& h) { h.nonce.clear(); }, "HELLO_REPLAYED", true},
        {"129 characters", [](ControlHello& h) { h.nonce = std::string(129, 'x'); }, "HELLO_REPLAYED", true},
        {"wrong key",
         [](ControlHello& h) { h.signature = base::hmacSHA256Base64(h.signingText(), keyOf(0x22)); },
         "HELLO_SIGNATURE_INVALID", false},
        {"bad proof", [](ControlHello& h) { h.commandProof = base::hmacSHA256Base64("other", keyOf(0x11)); },
         "HELLO_COMMAND_PROOF_INVALID", true},
    };
    for (const auto& c : cases) {
        auto hello = signedHello(committedKey, upperTarget, std::string("nonce-") + c.name);
        c.change(hello);
        // Without a new signature a changed field would no longer match the old one, and no key
        // would be verified. The wrong-key row must skip this step, since it would replace the
        // very signature under test.
        if (c.keyFound) resign(hello, committedKey);
        auto result = validate(hello);
        EXPECT_EQ(result.errorCode, c.code) << c.name;
        EXPECT_EQ(result.signingPSK.has_value(), c.keyFound) << c.name;
        EXPECT_TRUE(result.hello.has_value()) << c.name;
    }
    // Nothing rejected is remembered.
    EXPECT_EQ(validator.rememberedNonceCount(), 0u);

    auto accepted = validate(signedHello(committedKey, upperTarget, "upper-case target is the same Mac"));
    EXPECT_TRUE(accepted.isAccepted());
}

TEST_F(HelloValidatorTest, UndecodableHelloIsInvalidWithoutAKey) {
    // These payloads fail to decode, the last because its version is text, so there is no hello to
    // return and no key to look for.
    for (std::string payload : {"", "{}", "[1]", R"({"protocolVersion":"2"})"}) {
        auto result = validator.validate(base::toBytes(payload));
        EXPECT_EQ(result.errorCode, "HELLO_INVALID") << payload;
        EXPECT_FALSE(result.hello.has_value());
        EXPECT_FALSE(result.signingPSK.has_value());
    }
}

TEST_F(HelloValidatorTest, NonceIsRefusedForOneHundredTwentySecondsAfterAcceptance) {
    // The same signed hello is sent three times, so only the elapsed time can change the answer.
    const auto hello = signedHello(committedKey, credentials.macDeviceID, "replayed");
    ASSERT_TRUE(validate(hello).isAccepted());
    v.advance(120);
    EXPECT_EQ(validate(hello).errorCode, "HELLO_REPLAYED");  // exactly 120 s old: still known
    v.advance(0.5);
    EXPECT_TRUE(validate(hello).isAccepted());
}

TEST_F(HelloValidatorTest, NonceLengthCountsUserPerceivedCharacters) {
    // 128 repeats make 1024 bytes but count as 128 characters, which is the limit; the added "x"
    // makes 129 and is refused.
    std::string thumbs;
    for (int i = 0; i < 128; ++i) thumbs += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // 8 bytes, one character
    EXPECT_TRUE(validate(signedHello(committedKey, credentials.macDeviceID, thumbs)).isAccepted());
    EXPECT_EQ(validate(signedHello(committedKey, credentials.macDeviceID, thumbs + "x")).errorCode,
              "HELLO_REPLAYED");
}

TEST_F(HelloValidatorTest, KeyAvailabilityCodes) {
    // A committed key too short to be usable and no pending key: nothing can verify.
    credentials.committed[phoneID] = keyOf(0x11, 31);
    // The hello is signed with the same 31-byte key, so its signature would match if the key were
    // used. The code therefore says that no usable key exists, not that the signature is wrong.
    auto result = validate(signedHello(keyOf(0x11, 31), credentials.macDeviceID, "short"));
    EXPECT_EQ(result.errorCode, "NOT_PAIRED");
    EXPECT_FALSE(result.signingPSK.has_value());

    // The pending key is tried first and verifies on its own.
    credentials.pending[phoneID] = {"cred-1", keyOf(0x33)};
    result = validate(signedHello(keyOf(0x33), credentials.macDeviceID, "pending"));
    EXPECT_TRUE(result.isAccepted());
    EXPECT_EQ(result.signingPSK, keyOf(0x33));
}

}  // namespace
}  // namespace orvanta
