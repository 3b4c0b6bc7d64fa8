/*
 * Pins down the companion channel's ChaCha20-Poly1305 encryption against published vectors and
 * against a mirrored pair of ciphers. A cipher seals under one key and opens under the other, with
 * a separate message counter for each direction. The counter becomes the nonce and moves on only
 * after success, so both ends stay in step only if frames are opened in the order they were
 * sealed. The label-nonce helpers and the key derivation work without that state and are tested on
 * their own at the end.
 */
#include <gtest/gtest.h>

#include "Base/Bytes.hpp"
#include "Tarnwick/CompanionCipher.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "TestBytes.hpp"

namespace {

using base::Bytes;
using tarnwick::CompanionCipher;
using tarnwick::RemoteProtocolError;
using tarnwicktest::hex;

// Turns the fixed array into Bytes, so a nonce can be compared directly with a hex() literal.
Bytes nonceBytes(const std::array<std::uint8_t, 12>& nonce) {
    return Bytes(nonce.begin(), nonce.end());
}

// The host's cipher and the phone's mirror image: what one seals, the other opens.
struct CipherPair {
    // The first key seals and the second opens, so the phone takes the same two keys in the
    // opposite order.
    CompanionCipher host{Bytes(32, 0x01), Bytes(32, 0x02)};
    CompanionCipher phone{Bytes(32, 0x02), Bytes(32, 0x01)};
};

// RFC 8439 section 2.8.2's test vector, so the primitive itself is the standard one.
TEST(CompanionCipher, SealsLikeTheStandardAead) {
    const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const std::array<std::uint8_t, 12> nonce{0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
    const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen "
        "would be it.";
    const auto box = tarnwick::chachaSeal(key, nonce, base::asBytes(plaintext), aad);
    ASSERT_TRUE(box.has_value());
    // The box is the ciphertext followed by the 16-byte tag, so the last 16 bytes are the tag and
    // the first 8 are the start of the ciphertext.
    EXPECT_EQ(base::hexEncode(std::span(*box).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(base::hexEncode(std::span(*box).first(8)), "d31a8d34648e60db");
}

TEST(CompanionCipher, MessageNoncesCountLittleEndian) {
    EXPECT_EQ(nonceBytes(CompanionCipher::messageNonce(0)), Bytes(12, 0));
    EXPECT_EQ(nonceBytes(CompanionCipher::messageNonce(1)), hex("010000000000000000000000"));
    // 256 is 0x0100, so the low byte 00 comes first and the 01 lands in the second byte.
    EXPECT_EQ(nonceBytes(CompanionCipher::messageNonce(256)), hex("000100000000000000000000"));

    // The 257th seal uses counter 256: the same box as a direct seal under that nonce.
    CompanionCipher cipher{Bytes(32, 0x01), Bytes(32, 0x02)};
    // These seals use counters 0 to 255; they matter only for moving the counter on.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(cipher.seal({}, {}).has_value());
    EXPECT_EQ(cipher.seal(hex("aa"), {}),
              tarnwick::chachaSeal(Bytes(32, 0x01), CompanionCipher::messageNonce(256), hex("aa"), {}));
}

TEST(CompanionCipher, EachDirectionKeepsItsOwnCounter) {
    CipherPair pair;
    // The header is authenticated along with the box. Its length field 0x000011 is 17: one
    // plaintext byte plus the 16-byte tag.
    const auto header = hex("08000011");
    for (int i = 0; i < 3; ++i) {
        const auto toPhone = pair.host.seal(hex("01"), header);
        ASSERT_TRUE(toPhone.has_value());
        EXPECT_EQ(pair.phone.open(*toPhone, header), hex("01"));
    }
    const auto toHost = pair.phone.seal(hex("02"), header);
    EXPECT_EQ(pair.host.open(*toHost, header), hex("02"));
    // Three frames went out and one came in, so a counter shared by both directions would show 4
    // here.
    EXPECT_EQ(pair.host.outputCounter, 3u);
    EXPECT_EQ(pair.host.inputCounter, 1u);

    // What the host sealed does not open with its own input key.
    CipherPair fresh;
    const auto own = fresh.host.seal(hex("03"), {});
    // Both counters are still 0, so the nonce matches and only the key differs: sealed under 0x01,
    // opened under 0x02.
    EXPECT_EQ(fresh.host.open(*own, {}), std::unexpected(RemoteProtocolError::authentication));
}

TEST(CompanionCipher, AnEmptyPlaintextIsTheTagAlone) {
    CipherPair pair;
    const auto box = pair.host.seal({}, {});
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->size(), 16u);
    EXPECT_EQ(pair.phone.open(*box, {}), Bytes{});
}

TEST(CompanionCipher, TamperingFailsAndKeepsTheCounter) {
    CipherPair pair;
    const auto header = hex("08000012");
    const auto first = *pair.phone.seal(hex("0102"), header);

    // Fifteen bytes cannot even hold the tag, so the length alone decides and the error is
    // malformed, not authentication.
    EXPECT_EQ(pair.host.open(Bytes(15, 0), header), std::unexpected(RemoteProtocolError::malformed));
    auto alteredTag = first;
    alteredTag.back() ^= 0x01;
    EXPECT_EQ(pair.host.open(alteredTag, header), std::unexpected(RemoteProtocolError::authentication));
    auto alteredBody = first;
    alteredBody.front() ^= 0x01;
    EXPECT_EQ(pair.host.open(alteredBody, header), std::unexpected(RemoteProtocolError::authentication));
    // The box is intact here; only the header passed as additional data differs by one bit from
    // the one it was sealed with.
    EXPECT_EQ(pair.host.open(first, hex("08000013")), std::unexpected(RemoteProtocolError::authentication));
    // A failed open must not use up counter 0, because the genuine frame was sealed under it and
    // could no longer be opened.
    EXPECT_EQ(pair.host.inputCounter, 0u);

    // The genuine frame still opens after the failures.
    EXPECT_EQ(pair.host.open(first, header), hex("0102"));
}

TEST(CompanionCipher, ReorderedOrReplayedFramesDoNotOpen) {
    CipherPair pair;
    const auto first = *pair.phone.seal(hex("01"), {});
    const auto second = *pair.phone.seal(hex("02"), {});
    // The second frame was sealed under counter 1 while the host still expects 0. Opening the
    // first moves the host to 1, which makes the replay fail and lets the second frame open.
    EXPECT_EQ(pair.host.open(second, {}), std::unexpected(RemoteProtocolError::authentication));
    EXPECT_EQ(pair.host.open(first, {}), hex("01"));
    EXPECT_EQ(pair.host.open(first, {}), std::unexpected(RemoteProtocolError::authentication));
    EXPECT_EQ(pair.host.open(second, {}), hex("02"));
}

TEST(CompanionCipher, AnExhaustedCounterRefusesItsDirection) {
    CipherPair pair;
    // The last counter value is refused and left in place. Wrapping round to 0 would repeat nonces
    // already used under the same key.
    pair.host.outputCounter = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(pair.host.seal(hex("01"), {}), std::unexpected(RemoteProtocolError::authentication));
    EXPECT_EQ(pair.host.outputCounter, std::numeric_limits<std::uint64_t>::max());
    pair.host.inputCounter = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(pair.host.open(Bytes(16, 0), {}), std::unexpected(RemoteProtocolError::authentication));
}

TEST(CompanionCipher, LabelNoncesAreRightAligned) {
    // The eight label bytes fill the end of the 12-byte nonce after four zero bytes. A 13-byte
    // label does not fit and is malformed.
    EXPECT_EQ(nonceBytes(*tarnwick::chachaNonce("PS-Msg05")), hex("0000000050532d4d73673035"));
    EXPECT_EQ(nonceBytes(*tarnwick::chachaNonce("")), Bytes(12, 0));
    EXPECT_EQ(tarnwick::chachaNonce("thirteen-byte"), std::unexpected(RemoteProtocolError::malformed));

    const Bytes key(32, 0x07);
    const auto box = tarnwick::sealWithLabelNonce(hex("abcd"), key, "PV-Msg02");
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(tarnwick::openWithLabelNonce(*box, key, "PV-Msg02"), hex("abcd"));
    // The label picks the nonce, so opening under another label fails the tag check even with the
    // right key.
    EXPECT_EQ(tarnwick::openWithLabelNonce(*box, key, "PV-Msg03"),
              std::unexpected(RemoteProtocolError::authentication));
    EXPECT_EQ(tarnwick::openWithLabelNonce(Bytes(15, 0), key, "PV-Msg02"),
              std::unexpected(RemoteProtocolError::malformed));
    EXPECT_EQ(tarnwick::openWithLabelNonce(*box, key, "thirteen-byte"),
              std::unexpected(RemoteProtocolError::malformed));
}

TEST(CompanionCipher, HkdfGivesThirtyTwoBytesOfTheStandardDerivation) {
    // The arguments are key material, salt and info. The info text alone separates the two
    // directions' keys, as the next check shows.
    EXPECT_EQ(tarnwick::deriveKeyHKDF(Bytes(32, 1), "", "ServerEncrypt-main").size(), 32u);
    EXPECT_NE(tarnwick::deriveKeyHKDF(Bytes(32, 1), "", "ServerEncrypt-main"),
              tarnwick::deriveKeyHKDF(Bytes(32, 1), "", "ClientEncrypt-main"));
    // RFC 5869 A.1's inputs under SHA-512 (the first 32 bytes of the 42-byte output).
    const auto okm = tarnwick::deriveKeyHKDF(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                             base::toString(hex("000102030405060708090a0b0c")),
                                             base::toString(hex("f0f1f2f3f4f5f6f7f8f9")));
    EXPECT_EQ(base::hexEncode(okm), "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c14815793");
}

}  // namespace
