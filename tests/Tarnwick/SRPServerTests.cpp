/*
 * Tests the server side of an SRP exchange that is keyed by a four-digit PIN. A server is made
 * from a PIN, a private key and a salt and offers its public key at once; the proofs and the
 * session key exist only after computeProofs has accepted a client key, and acceptClientProof then
 * compares the client's answer. Fixed inputs make the results repeatable, so two servers can be
 * compared directly.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Tarnwick/SRPServer.hpp"
#include "TestBytes.hpp"

namespace {

using base::Bytes;
using tarnwick::RemoteProtocolError;
using tarnwick::SRPServer;

// Shared by the tests, so servers made from them differ only by PIN.
const Bytes privateKey(32, 0x42);
const Bytes salt(16, 0x5A);

TEST(SRPServer, CarriesTheStandard3072BitModulus) {
    // OpenSSL allocates the number when given null, so the test has to free it after copying the
    // bytes out.
    BIGNUM* reference = BN_get_rfc3526_prime_3072(nullptr);
    ASSERT_NE(reference, nullptr);
    Bytes expected(static_cast<std::size_t>(BN_num_bytes(reference)));
    BN_bn2bin(reference, expected.data());
    BN_free(reference);
    EXPECT_EQ(tarnwick::srpGroupModulus(), expected);
    // 3072 bits are 384 bytes, the length that keys are padded to and limited by.
    EXPECT_EQ(tarnwick::srpGroupModulus().size(), 384u);
}

// The PIN is text and not a number: "0042" keeps its zeros, and a leading space is refused. The
// private key needs 32 bytes and the salt 16, so one byte less fails.
TEST(SRPServer, AcceptsOnlyFourAsciiDigitsAndFitKeys) {
    for (const std::string pin : {"0000", "0042", "9999"}) {
        EXPECT_TRUE(SRPServer::make(pin, privateKey, salt).has_value()) << pin;
    }
    // "١٢٣٤" is four Arabic-Indic digits: digits, but not ASCII ones.
    for (const std::string pin : {"123", "12345", "12a4", "", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", " 123"}) {
        EXPECT_EQ(SRPServer::make(pin, privateKey, salt).error(), RemoteProtocolError::malformed) << pin;
    }
    EXPECT_EQ(SRPServer::make("1234", Bytes(32, 0), salt).error(), RemoteProtocolError::malformed);
    EXPECT_EQ(SRPServer::make("1234", Bytes(31, 1), salt).error(), RemoteProtocolError::malformed);
    EXPECT_EQ(SRPServer::make("1234", privateKey, Bytes(15, 1)).error(), RemoteProtocolError::malformed);
}

TEST(SRPServer, ThePublicKeyIsMinimalAndDependsOnThePin) {
    const auto server = *SRPServer::make("1234", privateKey, salt);
    ASSERT_FALSE(server.publicKey().empty());
    EXPECT_LE(server.publicKey().size(), 384u);
    // Leading zero bytes are stripped, so the key can be shorter than 384 bytes and callers must
    // not assume a fixed length.
    EXPECT_NE(server.publicKey().front(), 0);
    EXPECT_EQ(server.salt(), salt);
    EXPECT_FALSE(server.proof().has_value());
    EXPECT_NE(SRPServer::make("1235", privateKey, salt)->publicKey(), server.publicKey());
}

TEST(SRPServer, RefusesUnfitClientKeysAndKeepsItsState) {
    auto server = *SRPServer::make("1234", privateKey, salt);
    EXPECT_EQ(server.computeProofs(Bytes{}).error(), RemoteProtocolError::malformed);
    // Length is checked before value: 385 bytes are malformed, while 384 bytes with an unfit value
    // fail as authentication.
    EXPECT_EQ(server.computeProofs(Bytes(385, 1)).error(), RemoteProtocolError::malformed);
    EXPECT_EQ(server.computeProofs(Bytes(384, 0)).error(), RemoteProtocolError::authentication);
    // With the modulus as client key the shared secret would be zero whatever the PIN, so it must
    // be refused.
    EXPECT_EQ(server.computeProofs(tarnwick::srpGroupModulus()).error(), RemoteProtocolError::authentication);
    // This number is larger than the modulus but not a multiple of it, so the check covers the
    // range and not just the remainder.
    EXPECT_EQ(server.computeProofs(Bytes(384, 0xFF)).error(), RemoteProtocolError::authentication);
    EXPECT_FALSE(server.sessionKey().has_value());

    // The same server still works after the refusals.
    EXPECT_TRUE(server.computeProofs(Bytes{1}).has_value());
    EXPECT_EQ(server.sessionKey()->size(), 64u);
    EXPECT_EQ(server.proof()->size(), 64u);
    EXPECT_EQ(server.serverProof()->size(), 64u);
}

TEST(SRPServer, ALeadingZeroOfTheClientKeyDoesNotChangeTheProofs) {
    // A given with one leading zero byte is the same number: the proofs hash its minimal form.
    auto minimal = *SRPServer::make("1234", privateKey, salt);
    // Copied before any proof is computed, so both servers start from the same state.
    auto padded = minimal;
    Bytes a(383, 0x11);
    Bytes withZero{0};
    withZero.insert(withZero.end(), a.begin(), a.end());
    ASSERT_TRUE(minimal.computeProofs(a).has_value());
    ASSERT_TRUE(padded.computeProofs(withZero).has_value());
    EXPECT_EQ(minimal.proof(), padded.proof());
    EXPECT_EQ(minimal.serverProof(), padded.serverProof());
}

TEST(SRPServer, OnlyAMatchingProofIsAccepted) {
    auto server = *SRPServer::make("1234", privateKey, salt);
    ASSERT_TRUE(server.computeProofs(Bytes(100, 0x33)).has_value());
    const Bytes expected = *server.proof();
    const Bytes serverProof = *server.serverProof();
    Bytes wrong = expected;
    // A single flipped bit is enough to be refused.
    wrong[10] ^= 0x80;
    EXPECT_FALSE(server.acceptClientProof(wrong));
    // A correct but shortened proof must not pass as a matching prefix.
    EXPECT_FALSE(server.acceptClientProof(Bytes(expected.begin(), expected.end() - 1)));
    EXPECT_FALSE(server.acceptClientProof(Bytes{}));
    // The three refusals before this do not use up the exchange.
    EXPECT_TRUE(server.acceptClientProof(expected));
    EXPECT_EQ(server.serverProof(), serverProof);
}

TEST(SRPServer, PaddingHelpersAndComparison) {
    EXPECT_EQ(tarnwick::srpBytes(Bytes{0, 0, 5}), Bytes{5});
    // Stripping keeps one byte for zero, so the result is not empty.
    EXPECT_EQ(tarnwick::srpBytes(Bytes{0, 0}), Bytes{0});
    EXPECT_EQ(tarnwick::srpPad(Bytes{5}).size(), 384u);
    EXPECT_EQ(tarnwick::srpPad(Bytes{5}).back(), 5);
    // Padding adds zeros in front up to 384 bytes and never cuts, so longer input keeps its
    // length.
    EXPECT_EQ(tarnwick::srpPad(Bytes(400, 1)).size(), 400u);

    EXPECT_TRUE(base::constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_FALSE(base::constantTimeEqual(Bytes{1, 2}, Bytes{1, 2, 3}));
    EXPECT_EQ(tarnwick::secureRandomData(16)->size(), 16u);
}

}  // namespace
