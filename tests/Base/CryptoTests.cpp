/*
 * Holds the HMAC, digest, comparison and random-byte functions to known answers and to each other.
 * Each HMAC vector goes through the raw tag, then its base64 form, then verification, so the three
 * must agree. Prepared keys are compared with the one-shot functions, which serve as the
 * reference. The rejection tests start from a signature that verifies and change one thing at a
 * time, so a refusal can be put down to that change.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Base/Base64.hpp"
#include "Base/Crypto.hpp"

namespace {

using base::Bytes;

Bytes repeated(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

// Calling value() on text that does not decode throws, so a mistyped vector fails its test instead
// of running with an empty key.
Bytes hex(std::string_view text) {
    return base::hexDecode(text).value();
}

struct HmacVector {
    const char* name;
    Bytes key;
    Bytes message;
    std::string expectedHex;  // truncated vectors give only a prefix
};

TEST(Crypto, HmacSha256MatchesPublishedVectors) {
    // At 131 bytes this is longer than the 64-byte block of SHA-256, so HMAC has to hash the key
    // before using it.
    const Bytes longKey = repeated(0xaa, 131);
    const HmacVector vectors[] = {
        {"1", repeated(0x0b, 20), base::toBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", base::toBytes("Jefe"), base::toBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5", repeated(0x0c, 20), base::toBytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {"6", longKey, base::toBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", longKey,
         base::toBytes(
             "This is a test using a larger than block-size key and a larger than block-size data. The "
             "key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.name);
        const auto tag = base::hexEncode(base::hmacSha256(vector.key, vector.message));
        // Only as many digits are compared as the vector gives. Vector 5 has 32 hex digits, so it
        // checks the first 16 of the tag's 32 bytes.
        EXPECT_EQ(tag.substr(0, vector.expectedHex.size()), vector.expectedHex);
        // The wire form is the base64 of the same tag, over the message's bytes as text.
        const std::string message = base::toString(vector.message);
        const auto signature = base::hmacSHA256Base64(message, vector.key);
        // Both sides are decoded, so the raw bytes are compared rather than two different text
        // encodings.
        EXPECT_EQ(base::base64Decode(signature), base::hexDecode(tag));
        EXPECT_TRUE(base::verifyHMACSHA256Base64(signature, message, vector.key));
    }
}

// A key set up once gives the one-shot tag every time, whatever was signed with it before, for
// keys shorter than, equal to and longer than the hash's block.
TEST(Crypto, APreparedKeyTagsLikeTheOneShotEveryTime) {
    for (const Bytes& key :
         {Bytes{}, repeated(0x0b, 20), repeated(0xc0, 32), repeated(0x11, 64), repeated(0xaa, 131)}) {
        SCOPED_TRACE(key.size());
        const base::HmacSha256Key prepared(key);
        EXPECT_EQ(prepared.keySize(), key.size());
        // The same message comes first, after an empty one and after one of 200 bytes, so state
        // left over from an earlier tag would show as a changed result.
        for (const std::string& message :
             std::vector<std::string>{"Hi There", "", "Hi There", std::string(200, 'x'), "Hi There"}) {
            EXPECT_EQ(prepared.tag(base::asBytes(message)), base::hmacSha256(key, base::asBytes(message)));
            const auto signature = base::hmacSHA256Base64(message, key);
            EXPECT_TRUE(prepared.verifyBase64(signature, message));
            EXPECT_FALSE(prepared.verifyBase64(signature, message + "."));
            // A 32-byte tag is 44 base64 characters. Without the first, 43 remain, which is not a
            // whole number of four-character groups.
            EXPECT_FALSE(prepared.verifyBase64(signature.substr(1), message));
        }
    }
}

TEST(Crypto, HmacAcceptsEmptyKeyAndMessage) {
    // Well-known HMAC-SHA256 with an empty key over an empty message.
    EXPECT_EQ(base::hexEncode(base::hmacSha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, VerifyRejectsEverythingButTheExactTag) {
    const Bytes key = base::toBytes("control key");
    // Find a message whose signature uses both characters that differ in the URL-safe alphabet.
    std::string message;
    std::string signature;
    // The loop has no upper bound but ends quickly, since about three in four signatures contain
    // one of the two characters. The key is fixed, so every run settles on the same message.
    for (int i = 0;; ++i) {
        message = "action|" + std::to_string(i);
        signature = base::hmacSHA256Base64(message, key);
        if (signature.find_first_of("+/") != std::string::npos) break;
    }
    ASSERT_TRUE(base::verifyHMACSHA256Base64(signature, message, key));

    std::string urlSafe = signature;
    // This differs from the signature only because the search above guaranteed a '+' or '/'.
    // Otherwise the text would be unchanged and would rightly verify.
    for (auto& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string flipped = signature;
    // The result is still well-formed base64 of the right length, so only the comparison of tags
    // can reject it.
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    const auto tag = base::hmacSha256(key, base::asBytes(message));
    // Tags of 31 and 33 bytes encode to valid base64. The longer one starts with the complete
    // correct tag, so a comparison that stopped after 32 bytes would accept it.
    const Bytes shorter(tag.begin(), tag.end() - 1);
    Bytes longer(tag.begin(), tag.end());
    longer.push_back(0);

    const std::string badSignatures[] = {
        "",
        signature + "\n",
        " " + signature,
        signature.substr(0, 20) + " " + signature.substr(20),
        signature.substr(0, signature.size() - 1),  // padding removed
        urlSafe,
        flipped,
        base::base64Encode(shorter),
        base::base64Encode(longer),
        "not base64 at all!",
    };
    const base::HmacSha256Key prepared(key);
    // The untouched signature must pass first, or the rejections below would prove nothing about
    // the changes.
    EXPECT_TRUE(prepared.verifyBase64(signature, message));
    for (const auto& bad : badSignatures) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base::verifyHMACSHA256Base64(bad, message, key));
        EXPECT_FALSE(prepared.verifyBase64(bad, message));
    }
    EXPECT_FALSE(base::verifyHMACSHA256Base64(signature, message + " ", key));
    EXPECT_FALSE(base::verifyHMACSHA256Base64(signature, message, base::toBytes("control kez")));
}

TEST(Crypto, ConstantTimeEqual) {
    const Bytes base = {1, 2, 3, 4};
    // The cases differ in the first byte, in the last byte and in length both ways. {1, 2, 3} is a
    // prefix of the base and {1, 2, 3, 4, 0} extends it, so lengths must count too.
    const std::pair<Bytes, bool> cases[] = {
        {{1, 2, 3, 4}, true}, {{0, 2, 3, 4}, false},    {{1, 2, 3, 5}, false},
        {{1, 2, 3}, false},   {{1, 2, 3, 4, 0}, false}, {{}, false},
    };
    for (const auto& [other, equal] : cases) {
        EXPECT_EQ(base::constantTimeEqual(base, other), equal) << base::hexEncode(other);
    }
    EXPECT_TRUE(base::constantTimeEqual(Bytes{}, Bytes{}));
}

TEST(Crypto, DigestsMatchPublishedVectors) {
    EXPECT_EQ(base::hexEncode(base::sha256(base::toBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(base::hexEncode(base::sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(base::hexEncode(base::sha512(base::toBytes("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Crypto, RandomBytesHaveTheRequestedLengthAndVary) {
    EXPECT_TRUE(base::randomBytes(0).empty());
    const auto first = base::randomBytes(32);
    const auto second = base::randomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    // Two random 32-byte values are equal with a chance of 1 in 2^256, so this does not fail by
    // luck.
    EXPECT_NE(first, second);
}

}  // namespace
