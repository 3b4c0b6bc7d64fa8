/*
 * Checks the exact text and the decoding rules of the records exchanged over the control
 * connection, without any network. The envelope tests pin how a kind and a base64 payload are
 * written and which spellings are read back, and compare the direct result encoder with the
 * general JSON one. The hello tests fix the texts that get signed, where one changed byte would
 * break verification on the other side. The rest covers optional keys, round trips through JSON
 * and error wording.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Orvantis/Core/SecureControlError.hpp"
#include "Orvantis/SecureControl/ControlHello.hpp"
#include "Orvantis/SecureControl/ControlHelloResponse.hpp"
#include "Orvantis/SecureControl/SecureControlEnvelope.hpp"
#include "Orvantis/Wire/PointerSessionParameters.hpp"

namespace orvanta {
namespace {

// The payload travels as base64: the two bytes of "{}" become "e30=", padding included. The order
// of keys is fixed when writing but free when reading.
TEST(SecureControlEnvelopeTests, EncodesKindBeforePayloadAndDecodesEitherOrder) {
    const auto encoded =
        SecureControlEnvelope::encode(SecureControlEnvelope::Kind::helloResponse, base::toBytes("{}"));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(base::toString(*encoded), R"({"kind":"helloResponse","payload":"e30="})");

    const auto decoded =
        SecureControlEnvelope::decode(base::toBytes(R"({"payload":"e30=","kind":"command"})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, SecureControlEnvelope::Kind::command);
    EXPECT_EQ(base::toString(decoded->payload), "{}");
}

// Phones write the compact form; every other spelling of the same document must read the same.
TEST(SecureControlEnvelopeTests, DecodesEverySpellingOfTheSameEnvelopeAlike) {
    // "e30/" decodes to the three bytes "{}?". It is chosen for its slash, which JSON allows to be
    // written plainly or as \/, so both forms must give the same payload. An unknown extra key is
    // ignored.
    for (const char* text : {
             R"({"kind":"command","payload":"e30/"})",
             R"({"kind":"command","payload":"e30\/"})",
             R"({"kind":"comm\u0061nd","payload":"e30/"})",
             R"({ "kind" : "command", "payload" : "e30/" })",
             R"({"kind":"command","payload":"e30/"} )",
             R"({"kind":"command","payload":"e30/","extra":"x"})",
         }) {
        const auto decoded = SecureControlEnvelope::decode(base::toBytes(text));
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(decoded->kind, SecureControlEnvelope::Kind::command) << text;
        EXPECT_EQ(decoded->payload, (base::Bytes{'{', '}', '?'})) << text;
    }
}

// Plain results are written without building a document; every result must still come out as
// the encoder writes it, byte for byte, or fail where the encoder fails.
TEST(SecureControlEnvelopeTests, ResultsEncodeExactlyAsTheEncoderWritesThem) {
    const CommandResult plain{"ping", true, std::nullopt, 1765900000.123, "m-1", std::nullopt};
    // Works on a copy of the plain result, so each case below differs from it only in what its
    // lambda sets.
    const auto with = [&](auto change) {
        CommandResult result = plain;
        change(result);
        return result;
    };
    // The values sit where hand-written output easily drifts from the encoder: a missing against
    // an empty id, characters that need escaping, a byte that is never valid UTF-8, negative zero,
    // the smallest positive double, and numbers that are not finite.
    const CommandResult cases[] = {
        plain,
        with([](CommandResult& r) { r.ok = false, r.error = "COMMAND_TIMESTAMP_OUT_OF_RANGE"; }),
        with([](CommandResult& r) { r.messageId.reset(); }),
        with([](CommandResult& r) { r.messageId = ""; }),
        with([](CommandResult& r) { r.messageId = "a\"b\\c/d"; }),
        with([](CommandResult& r) { r.action = "caf\xC3\xA9"; }),
        with([](CommandResult& r) { r.error = std::string("tab\there\x7F"); }),
        with([](CommandResult& r) { r.messageId = "\xFF"; }),
        with([](CommandResult& r) { r.timestamp = 0; }),
        with([](CommandResult& r) { r.timestamp = -0.0; }),
        with([](CommandResult& r) { r.timestamp = 1e21; }),
        with([](CommandResult& r) { r.timestamp = 1e-7; }),
        with([](CommandResult& r) { r.timestamp = 5e-324; }),
        with([](CommandResult& r) { r.timestamp = 1765900000; }),
        with([](CommandResult& r) { r.timestamp = std::numeric_limits<double>::quiet_NaN(); }),
        with([](CommandResult& r) { r.timestamp = std::numeric_limits<double>::infinity(); }),
        with([](CommandResult& r) { r.data = ResultData{}; }),
    };
    for (const auto& result : cases) {
        // The general encoder supplies the expected text, so no output is spelled out here and a
        // change in its format is followed automatically.
        const auto expected = base::encodeJson(result.toJson());
        const auto encoded = SecureControlEnvelope::encodeResult(result);
        SCOPED_TRACE(expected ? *expected : expected.error().describe());
        // Failing is part of the contract: where the encoder gives an error, the direct path must
        // give one too instead of writing something else.
        ASSERT_EQ(encoded.has_value(), expected.has_value());
        if (encoded) {
            EXPECT_EQ(base::toString(*encoded), *expected);
        }
    }
}

// Kinds are case-sensitive, and an action such as "ping" is not a kind. "e30" is refused because
// its padding is missing, though "e30=" would be accepted.
TEST(SecureControlEnvelopeTests, RejectsUnknownKindsBadBase64AndMissingKeys) {
    for (const char* text : {
             R"({"kind":"Command","payload":"e30="})",
             R"({"kind":"ping","payload":"e30="})",
             R"({"kind":"command","payload":"e30"})",
             R"({"kind":"command","payload":"!!!!"})",
             R"({"kind":"command"})",
             R"({"kind":"command","payload":null})",
             R"(["command"])",
         }) {
        EXPECT_FALSE(SecureControlEnvelope::decode(base::toBytes(text))) << text;
    }
}

// The device name contains the separator used in signing texts and the timestamp is negative, so
// the signing test below covers both.
base::Json helloJson() {
    return {{"protocolVersion", 2},          {"deviceID", "D"}, {"targetDeviceID", "T"},
            {"deviceName", "Pho|ne"},        {"nonce", "n1"},   {"signature", "s"},
            {"timestampMilliseconds", -1700}};
}

// A proof that is absent and one that is null read the same, as no proof. A missing device name
// makes the whole hello fail.
TEST(ControlHelloTests, CommandProofIsOptionalAndDeviceNameRequired) {
    auto withNull = helloJson();
    withNull["commandProof"] = nullptr;
    ASSERT_TRUE(ControlHello::fromJson(helloJson()));
    EXPECT_FALSE(ControlHello::fromJson(helloJson())->commandProof);
    ASSERT_TRUE(ControlHello::fromJson(withNull));
    EXPECT_FALSE(ControlHello::fromJson(withNull)->commandProof);

    auto withoutName = helloJson();
    withoutName.erase("deviceName");
    EXPECT_FALSE(ControlHello::fromJson(withoutName));
}

TEST(ControlHelloTests, SigningTextsJoinFieldsWithoutEscaping) {
    const auto hello = ControlHello::fromJson(helloJson()).value();
    // The bar inside "Pho|ne" is kept as it is, so seven fields split into eight pieces. The text
    // is meant to be rebuilt and compared, not taken apart.
    EXPECT_EQ(hello.signingText(), "quillon_hello|2|D|T|Pho|ne|n1|-1700");
    // The proof covers the complete signing text behind a word of its own, so the two texts can
    // never be equal for the same hello.
    EXPECT_EQ(hello.commandProofText(), "quillon_cmdproof|quillon_hello|2|D|T|Pho|ne|n1|-1700");
    EXPECT_EQ(ControlHello::domainWord.size(), 13u);
    EXPECT_EQ(ControlHello::commandProofDomainWord.size(), 16u);
}

TEST(ControlHelloResponseTests, RejectionHasNoPointerVersionAndEndsWithAnEmptyField) {
    ControlHelloResponse response;
    response.errorCode = "HELLO_REPLAYED";
    response.macDeviceID = "m";
    response.macDisplayName = "Mac";
    response.nonce = "n";
    response.serverTimeMilliseconds = 5;
    // Success is written as 0 or 1. The missing pointer version still leaves its separator, hence
    // the bar at the end, while the JSON form drops the key altogether.
    EXPECT_EQ(response.signingText(), "quillon_hello_response|0|HELLO_REPLAYED|2|m|Mac|n|5|");
    const auto json = response.toJson();
    EXPECT_FALSE(json.contains("pointerProtocolVersion"));
    EXPECT_EQ(json.at("ok"), false);

    response.ok = true;
    response.errorCode.reset();
    response.pointerProtocolVersion = 3;
    // The cleared error code leaves an empty field between two bars, so the later fields keep
    // their positions.
    EXPECT_EQ(response.signingText(), "quillon_hello_response|1||2|m|Mac|n|5|3");
    EXPECT_EQ(ControlHelloResponse::fromJson(response.toJson()).value(), response);
    EXPECT_EQ(ControlHelloResponse::domainWord.size(), 22u);
}

TEST(PointerSessionParametersTests, AbsentNoncePrefixWritesNoKey) {
    PointerSessionParameters parameters;
    parameters.capabilities = {"a"};
    // An unset prefix must leave the key out, not write it as null. Once set, it has to survive
    // the round trip below.
    EXPECT_FALSE(parameters.toJson().contains("noncePrefix"));
    parameters.noncePrefix = 7;
    EXPECT_EQ(PointerSessionParameters::fromJson(parameters.toJson()).value(), parameters);
    // Starts from JSON that was just read successfully, so the unknown motion space is the only
    // possible reason for the refusal.
    auto badSpace = parameters.toJson();
    badSpace["motionSpace"] = "raw";
    EXPECT_FALSE(PointerSessionParameters::fromJson(badSpace));
}

// The code is appended word for word after the fixed text, while the size error has a fixed text
// only.
TEST(SecureControlErrorTests, DescriptionsCarryTheAuthenticationCode) {
    EXPECT_EQ(SecureControlError::authenticationFailed("NOT_PAIRED").errorDescription(),
              "Secure Control authentication failed: NOT_PAIRED");
    EXPECT_EQ(SecureControlError::messageTooLarge().errorDescription(),
              "Secure Control message is too large");
}

}  // namespace
}  // namespace orvanta
