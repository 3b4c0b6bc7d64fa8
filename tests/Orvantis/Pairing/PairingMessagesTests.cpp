/*
 * Pins down the exact text that each pairing message signs, and how the messages are signed,
 * verified and converted to and from JSON. A table pairs message builders with expected texts
 * written out by hand; the first test checks the text and then its HMAC against a separate
 * implementation. The other message tests start from a valid sample, change one thing and check
 * what the signature check or the JSON reader makes of it. The order of fields and the empty
 * places in a text matter, because two sides that build it differently can't verify each other's
 * signatures.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Base/Json.hpp"
#include "Orvantis/Pairing/PairingBootstrapChallengeRequest.hpp"
#include "Orvantis/Pairing/PairingBootstrapChallengeResponse.hpp"
#include "Orvantis/Pairing/PairingBootstrapError.hpp"
#include "Orvantis/Pairing/PairingBootstrapRequest.hpp"
#include "Orvantis/Pairing/PairingBootstrapResponse.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionRequest.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionResponse.hpp"
#include "Support/ReferenceHmac.hpp"

namespace {

using namespace orvanta;

const std::string messageSession = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string messageMac = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
// The expected request texts carry this ID in upper case, while the bootstrap responses below use
// the lower-case form. Both must come through unchanged, so building a signed text must not
// normalise the case of an ID.
const std::string messageTransaction = "AABBCCDD-1122-4334-8556-778899AABBCC";
const std::string messageDevice = "11111111-2222-4333-8444-555555555555";
const std::string messageCredential = "99999999-8888-4777-8666-555555555555";

// Fills the key with the 32 different bytes 0xA0 to 0xBF. Using the bytes in a wrong order would
// change the HMAC, which a key made of one repeated byte could not reveal.
base::Bytes key32() {
    base::Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
    return key;
}

// Leaves deviceAlias and signature at their defaults. Tests that need either one set it on their
// own copy, so a value added here would change the "without alias" text and the JSON test on
// absent fields.
PairingBootstrapRequest messagesBootstrapRequest() {
    PairingBootstrapRequest request;
    request.transactionID = messageTransaction;
    request.sessionID = messageSession;
    request.deviceID = messageDevice;
    // The bar is also the separator of the signed text, and it goes in unescaped: this one field
    // appears there as "Ana's phone|2".
    request.deviceName = "Ana's phone|2";
    request.nonce = "n-1";
    request.serverNonce = "s-1";
    // Negative and too large for 32 bits, so the signed text must print a full 64-bit value with
    // its sign.
    request.timestampMilliseconds = -1700000000123;
    return request;
}

// A refusal has an errorCode but no credentialID, controlPSK or pointerProtocolVersion. The
// successful case in the table is made from this one by clearing the error and filling in those
// three.
PairingBootstrapResponse failedBootstrapResponse() {
    PairingBootstrapResponse response;
    response.ok = false;
    response.errorCode = "SESSION_CONSUMED";
    response.transactionID = "aabbccdd-1122-4334-8556-778899aabbcc";
    response.sessionID = messageSession;
    response.macDeviceID = messageMac;
    response.macDisplayName = "Mac";
    response.nonce = "n-1";
    response.serverNonce = "s-1";
    response.serverTimeMilliseconds = 1800000000000;
    return response;
}

struct SignedTextCase {
    std::string name;
    // Builds the message only when called, so the work happens inside the test loop, under the
    // trace that names the case.
    std::function<std::string()> signedText;
    std::string expected;
};

// An optional field without a value still keeps its place as an empty string, so the fields after
// it don't move. The failed bootstrap response has three unset fields after the display name,
// which gives "Mac||||n-1": four bars around three empty places. The "2" in each text is the
// protocol version; no case sets it, so it comes from the message type itself.
std::vector<SignedTextCase> signedTextCases() {
    return {
        {"challenge request",
         [] {
             // The nonce contains a separator, and the expected text ends in "|c|n" with nothing
             // escaped or quoted.
             PairingBootstrapChallengeRequest request{.sessionID = messageSession, .clientNonce = "c|n"};
             return request.canonicalSigningString();
         },
         "quillon_bootstrap_challenge|2|" + messageSession + "|c|n"},
        {"challenge response",
         [] {
             PairingBootstrapChallengeResponse response{.sessionID = messageSession,
                                                        .macDeviceID = messageMac,
                                                        .clientNonce = "cn",
                                                        .serverNonce = "sn"};
             return response.canonicalSigningString();
         },
         "quillon_bootstrap_challenge_response|2|" + messageSession + "|" + messageMac + "|cn|sn"},
        {"bootstrap request without alias",
         [] { return messagesBootstrapRequest().canonicalSigningString(); },
         "quillon_bootstrap_request|2|" + messageTransaction + "|" + messageSession + "|" + messageDevice +
             "|Ana's phone|2||n-1|s-1|-1700000000123"},
        {"bootstrap request with alias",
         [] {
             // Differs from the case above only in the alias: the empty place in "|2||n-1" becomes
             // "|2|Ana|n-1".
             auto request = messagesBootstrapRequest();
             request.deviceAlias = "Ana";
             return request.canonicalSigningString();
         },
         "quillon_bootstrap_request|2|" + messageTransaction + "|" + messageSession + "|" + messageDevice +
             "|Ana's phone|2|Ana|n-1|s-1|-1700000000123"},
        {"failed bootstrap response", [] { return failedBootstrapResponse().canonicalSigningString(); },
         "quillon_bootstrap_response|0|SESSION_CONSUMED|2|aabbccdd-1122-4334-8556-778899aabbcc|" +
             messageSession + "|" + messageMac + "|Mac||||n-1|s-1|1800000000000"},
        {"successful bootstrap response",
         [] {
             // Success turns the flag from 0 to 1 and empties the error place, so the text begins
             // "|1||2|" where the failure had "|0|SESSION_CONSUMED|2|".
             auto response = failedBootstrapResponse();
             response.ok = true;
             response.errorCode.reset();
             response.credentialID = messageCredential;
             response.controlPSK = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8=";
             response.pointerProtocolVersion = 3;
             return response.canonicalSigningString();
         },
         "quillon_bootstrap_response|1||2|aabbccdd-1122-4334-8556-778899aabbcc|" + messageSession + "|" +
             messageMac + "|Mac|" + messageCredential +
             "|oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8=|3|n-1|s-1|1800000000000"},
        {"transaction request",
         [] {
             // Transaction texts begin with the name of the action instead of a "quillon_" tag, so
             // a signature for one action doesn't fit another. The zero timestamp must be written
             // as "0" and not be treated as an absent value.
             PairingCredentialTransactionRequest request{
                 .action = PairingCredentialTransactionAction::finalize,
                 .transactionID = messageTransaction,
                 .deviceID = messageDevice,
                 .credentialID = messageCredential,
                 .nonce = "tn",
                 .timestampMilliseconds = 0};
             return request.canonicalSigningString();
         },
         "finalize|2|" + messageTransaction + "|" + messageDevice + "|" + messageCredential + "|tn|0"},
        {"failed transaction response",
         [] {
             // The response puts the result flag and the error code between the action and the
             // version, and adds the Mac's ID before the nonce; the request has none of these.
             PairingCredentialTransactionResponse response{
                 .action = PairingCredentialTransactionAction::abort,
                 .ok = false,
                 .errorCode = "PAIRING_TRANSACTION_CONFLICT",
                 .transactionID = messageTransaction,
                 .deviceID = messageDevice,
                 .credentialID = messageCredential,
                 .macDeviceID = messageMac,
                 .nonce = "tn",
                 .timestampMilliseconds = 42};
             return response.canonicalSigningString();
         },
         "abort|0|PAIRING_TRANSACTION_CONFLICT|2|" + messageTransaction + "|" + messageDevice + "|" +
             messageCredential + "|" + messageMac + "|tn|42"},
    };
}

// The text is compared before the HMAC because a changed digest alone would not show which field
// is wrong.
TEST(PairingMessages, SignedTextsAndTheirSignaturesMatchAnIndependentHmac) {
    auto key = key32();
    for (const auto& testCase : signedTextCases()) {
        SCOPED_TRACE(testCase.name);
        auto text = testCase.signedText();
        EXPECT_EQ(text, testCase.expected);
        auto signature = base::hmacSHA256Base64(text, key);
        EXPECT_EQ(signature, testsupport::referenceHmacSha256Base64(text, key));
        // An HMAC-SHA256 digest has 32 bytes. Padded Base64 writes every started group of three as
        // four characters, so 11 groups give 44.
        EXPECT_EQ(signature.size(), 44u);
    }
}

TEST(PairingMessages, ResponsesSignAndRequestsVerifyOverTheirOwnText) {
    auto key = key32();
    auto response = failedBootstrapResponse();
    response.sign(key);
    // The text is built again after sign() has stored its result, so this also shows that the
    // signature field is not part of what is signed.
    EXPECT_EQ(response.signature,
              testsupport::referenceHmacSha256Base64(response.canonicalSigningString(), key));

    auto request = messagesBootstrapRequest();
    // The reference code makes this signature, so a mistake shared by signing and verifying in the
    // program can't cancel itself out.
    request.signature = testsupport::referenceHmacSha256Base64(request.canonicalSigningString(), key);
    EXPECT_TRUE(request.hasValidSignature(key));
    // A signature altered in transport, or a field the phone did not sign, fails.
    for (const auto& forged : {request.signature + "\n", request.signature + " ",
                               request.signature.substr(0, request.signature.size() - 1)}) {
        // A lenient Base64 decoder could read each altered form as the same 32 bytes: trailing
        // white space is often skipped, and the character cut off is only padding. The check must
        // therefore hold the signature to its exact text.
        auto copy = request;
        copy.signature = forged;
        EXPECT_FALSE(copy.hasValidSignature(key)) << forged;
    }
    auto renamed = request;
    renamed.deviceName = "Someone else";
    EXPECT_FALSE(renamed.hasValidSignature(key));
}

// An absent optional field is left out of the JSON when writing, and both a missing key and an
// explicit null are accepted when reading.
TEST(PairingMessages, OptionalFieldsAreLeftOutAndNullReadsAsAbsent) {
    auto request = messagesBootstrapRequest();
    auto json = request.toJson();
    EXPECT_FALSE(json.contains("deviceAlias"));
    EXPECT_EQ(PairingBootstrapRequest::fromJson(json), request);

    // The null must give the same request as the missing key did, and a key the reader doesn't
    // know must be ignored rather than refused.
    json["deviceAlias"] = nullptr;
    json["unknownKey"] = 7;
    EXPECT_EQ(PairingBootstrapRequest::fromJson(json), request);

    auto response = failedBootstrapResponse();
    auto responseJson = response.toJson();
    for (const auto* absent : {"credentialID", "controlPSK", "pointerProtocolVersion"}) {
        EXPECT_FALSE(responseJson.contains(absent)) << absent;
    }
    EXPECT_EQ(PairingBootstrapResponse::fromJson(responseJson), response);
}

// Reading is all or nothing: one bad field yields no request, never one that is partly filled.
TEST(PairingMessages, MalformedRequestsFailAsAWhole) {
    auto valid = PairingCredentialTransactionRequest{.action = PairingCredentialTransactionAction::prepare,
                                                     .transactionID = messageTransaction,
                                                     .deviceID = messageDevice,
                                                     .credentialID = messageCredential,
                                                     .nonce = "n",
                                                     .timestampMilliseconds = 5,
                                                     .signature = "sig"}
                     .toJson();
    // Without this check the cases below could pass merely because the starting JSON was already
    // refused.
    ASSERT_TRUE(PairingCredentialTransactionRequest::fromJson(valid).has_value());

    struct Case {
        const char* name;
        std::function<void(base::Json&)> damage;
    };
    // Action names are matched exactly, including case. Null is accepted for an optional field but
    // not for the required signature. Numbers are not converted: the text "2" is no version, and
    // 1.5 is refused instead of being cut to 1.
    std::vector<Case> cases = {
        {"capitalised action", [](base::Json& j) { j["action"] = "Prepare"; }},
        {"unknown action", [](base::Json& j) { j["action"] = "commit"; }},
        {"missing nonce", [](base::Json& j) { j.erase("nonce"); }},
        {"null signature", [](base::Json& j) { j["signature"] = nullptr; }},
        {"version as text", [](base::Json& j) { j["protocolVersion"] = "2"; }},
        {"fractional timestamp", [](base::Json& j) { j["timestampMilliseconds"] = 1.5; }},
    };
    for (const auto& testCase : cases) {
        // Each case damages a fresh copy, so exactly one thing is wrong at a time.
        auto json = valid;
        testCase.damage(json);
        EXPECT_FALSE(PairingCredentialTransactionRequest::fromJson(json).has_value()) << testCase.name;
    }
}

TEST(PairingMessages, BootstrapErrorsDescribeThemselves) {
    EXPECT_EQ(describe(PairingBootstrapError::invalidSession), "The bootstrap pairing session is invalid");
    EXPECT_EQ(describe(PairingBootstrapError::invalidProvisionedCredential),
              "The provisioned control credential is invalid");
}

}  // namespace
