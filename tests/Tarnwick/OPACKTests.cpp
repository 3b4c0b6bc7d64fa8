/*
 * Checks the OPACK encoder and decoder against exact bytes, first in both directions, then for
 * forms that are only decoded, then for input that must be refused. The refusals separate
 * malformed data from input that exceeds a limit or ends where another value is due, and later
 * tests probe the limits on depth, value count, reference table and expanded size from both sides.
 * A fuzz test at the end ties the two halves together by re-encoding what was decoded.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "Base/Bytes.hpp"
#include "Tarnwick/OPACK.hpp"
#include "TestBytes.hpp"

namespace {

using base::Bytes;
using tarnwick::OPACK;
using tarnwick::OPACKKey;
using tarnwick::RemoteProtocolError;
using tarnwicktest::hex;

// Appends count copies of one byte to a tag and length prefix, so long values can be written
// without spelling out their content.
Bytes withPayload(Bytes prefix, std::size_t count, std::uint8_t fill = 'x') {
    prefix.insert(prefix.end(), count, fill);
    return prefix;
}

OPACK dictionary(std::initializer_list<std::pair<const std::string, OPACK>> entries) {
    return OPACK::dictionary(OPACK::Dictionary(entries));
}

struct OpackCase {
    const char* name;
    OPACK value;
    Bytes bytes;
};

// Values whose encoding is exactly these bytes, and which decode back from them.
TEST(OPACK, EncodesAndDecodesExactBytes) {
    // Integers from -1 to 39 fit in the tag as 0x08 + n, so 39 gives 0x2F and -1 gives 0x07.
    // Others take the narrowest signed little-endian width: 127 needs one byte, 128 needs two (80
    // 00), and 2^31 needs eight because it is just outside the signed 32-bit range. Text up to 32
    // bytes has its length in the tag, 0x40 + 32 = 0x60; 33 bytes move to 0x61 with a length byte,
    // 256 to a two-byte length and 65536 to a four-byte one.
    const std::vector<OpackCase> cases{
        {"true", OPACK::boolean(true), hex("01")},
        {"false", OPACK::boolean(false), hex("02")},
        {"null", OPACK::null(), hex("04")},
        {"-1", OPACK::integer(-1), hex("07")},
        {"0", OPACK::integer(0), hex("08")},
        {"39", OPACK::integer(39), hex("2f")},
        {"40", OPACK::integer(40), hex("3028")},
        {"127", OPACK::integer(127), hex("307f")},
        {"128", OPACK::integer(128), hex("318000")},
        {"-2", OPACK::integer(-2), hex("30fe")},
        {"200", OPACK::integer(200), hex("31c800")},
        {"-129", OPACK::integer(-129), hex("317fff")},
        {"2^31", OPACK::integer(2147483648LL), hex("330000008000000000")},
        {"-2^31", OPACK::integer(-2147483648LL), hex("3200000080")},
        {"1.5", OPACK::real(1.5), hex("36000000000000f83f")},
        {"empty text", OPACK::string(""), hex("40")},
        {"abc", OPACK::string("abc"), hex("43616263")},
        {"32-byte text", OPACK::string(std::string(32, 'x')), withPayload(hex("60"), 32)},
        {"33-byte text", OPACK::string(std::string(33, 'x')), withPayload(hex("6121"), 33)},
        {"256-byte text", OPACK::string(std::string(256, 'x')), withPayload(hex("620001"), 256)},
        {"65536-byte text", OPACK::string(std::string(65536, 'x')), withPayload(hex("6400000100"), 65536)},
        {"empty bytes", OPACK::bytes({}), hex("70")},
        {"33 bytes", OPACK::bytes(Bytes(33, 'x')), withPayload(hex("9121"), 33)},
        {"65536 bytes", OPACK::bytes(Bytes(65536, 'x')), withPayload(hex("9300000100"), 65536)},
        {"uuid", OPACK::uuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         hex("050102030405060708090a0b0c0d0e0f10")},
        {"time", OPACK::time(0x0102030405060708ULL), hex("060807060504030201")},
        {"dictionary sorted", dictionary({{"b", OPACK::integer(1)}, {"a", OPACK::integer(2)}}),
         hex("e241610a416209")},
        {"keyed dictionary",
         OPACK::keyedDictionary(
             {{OPACKKey::string("a"), OPACK::integer(2)}, {OPACKKey::integer(1), OPACK::integer(3)}}),
         hex("e209"
             "0b"
             "4161"
             "0a")},
        {"empty array", OPACK::array({}), hex("d0")},
    };
    // Comparing in both directions catches an encoder and a decoder that agree with each other but
    // not with the wire format.
    for (const auto& [name, value, bytes] : cases) {
        EXPECT_EQ(value.encode(), bytes) << name;
        const auto decoded = OPACK::decode(bytes);
        ASSERT_TRUE(decoded.has_value()) << name;
        EXPECT_EQ(*decoded, value) << name;
    }
}

TEST(OPACK, ContainersSwitchToTheTerminatedFormAtFifteen) {
    // The low four bits of the tag hold the count up to 14. The value 15 means an open container
    // that runs until the end marker 0x03, so fifteen elements already need that form: DF, fifteen
    // times 08, then 03.
    const OPACK fourteen = OPACK::array(OPACK::Array(14, OPACK::integer(0)));
    const OPACK fifteen = OPACK::array(OPACK::Array(15, OPACK::integer(0)));
    EXPECT_EQ(fourteen.encode(), withPayload(hex("de"), 14, 0x08));
    auto terminated = withPayload(hex("df"), 15, 0x08);
    terminated.push_back(0x03);
    EXPECT_EQ(fifteen.encode(), terminated);
    EXPECT_EQ(OPACK::decode(terminated), fifteen);

    OPACK::Dictionary entries;
    // The keys run from "a" to "o", fifteen different one-letter texts, so the dictionary reaches
    // the same limit as the array.
    for (int i = 0; i < 15; ++i) entries[std::string(1, static_cast<char>('a' + i))] = OPACK::integer(i);
    const auto encoded = OPACK::dictionary(entries).encode();
    EXPECT_EQ(encoded.front(), 0xEF);
    EXPECT_EQ(encoded.back(), 0x03);
    EXPECT_EQ(OPACK::decode(encoded), OPACK::dictionary(entries));
}

// Forms the encoder never writes but phones may.
TEST(OPACK, DecodesTheOtherWireForms) {
    // Back-references repeat an earlier value by its place in a table: A0 names entry 0 in the tag
    // itself, and C1 00 names it with an index byte. Keys enter the table and small integers do
    // not. In D2 E1 41 6B 09 E1 A0 0A the text "k" is entry 0, the 1 after it takes no entry, and
    // A0 therefore supplies "k" as the key of the second dictionary.
    const std::vector<OpackCase> cases{
        {"short integer", OPACK::integer(-128), hex("3080")},
        {"two-byte integer", OPACK::integer(32767), hex("31ff7f")},
        {"wide small integer", OPACK::integer(5), hex("3005")},
        {"single float", OPACK::real(1.5), hex("350000c03f")},
        {"three-byte text length", OPACK::string("ab"), hex("630200006162")},
        {"eight-byte byte length", OPACK::bytes({0xAA}), hex("940100000000000000aa")},
        {"back-reference", OPACK::array({OPACK::string("abc"), OPACK::string("abc")}), hex("d243616263a0")},
        {"indexed back-reference", OPACK::array({OPACK::string("abc"), OPACK::string("abc")}),
         hex("d243616263c100")},
        {"reference to a key",
         OPACK::array({dictionary({{"k", OPACK::integer(1)}}), dictionary({{"k", OPACK::integer(2)}})}),
         hex("d2e1416b09e1a00a")},
        {"terminated dictionary", dictionary({{"a", OPACK::integer(1)}}),
         hex("ef416109"
             "03")},
        {"terminated with an integer key",
         OPACK::keyedDictionary(
             {{OPACKKey::string("a"), OPACK::integer(1)}, {OPACKKey::integer(2), OPACK::integer(3)}}),
         hex("ef4161090a0b03")},
    };
    for (const auto& [name, value, bytes] : cases) {
        const auto decoded = OPACK::decode(bytes);
        ASSERT_TRUE(decoded.has_value()) << name << ": " << tarnwick::toString(decoded.error());
        EXPECT_EQ(*decoded, value) << name;
    }
    // A single-precision value comes back written as a double.
    EXPECT_EQ(OPACK::decode(hex("350000c03f"))->encode(), hex("36000000000000f83f"));
}

TEST(OPACK, RejectsMalformedAndTruncatedInput) {
    // Input that breaks off inside a single value belongs here, such as 43 61, which promises
    // three bytes of text and has one. In D2 09 A0 the integer 1 takes no table entry, so the
    // reference points at nothing. The bytes C0 AF are an overlong spelling of "/", which valid
    // UTF-8 forbids. The last length, 01 00 10 00, is 0x00100001, one more than 1 MiB.
    const std::vector<std::pair<const char*, Bytes>> malformed{
        {"reserved tag 00", hex("00")},
        {"reserved tag 34", hex("34")},
        {"reserved tag 65", hex("65")},
        {"reserved tag 95", hex("95")},
        {"reserved tag c5", hex("c5")},
        {"reserved tag f0", hex("f0")},
        {"end marker as a value", hex("03")},
        {"end marker as an element", hex("d103")},
        {"stray byte after the value", hex("416100")},
        {"integer cut short", hex("3100")},
        {"uuid cut short", hex("050102")},
        {"text cut short", hex("4361")},
        {"text length cut short", hex("6201")},
        {"bytes cut short", hex("7201")},
        {"invalid UTF-8", hex("41ff")},
        {"overlong UTF-8", hex("42c0af")},
        {"reference outside the table", hex("a0")},
        {"small integers are not referable", hex("d209a0")},
        {"key that is not text or integer", hex("e10109")},
        {"repeated key", hex("e24161014161"
                             "02")},
        {"text length above 1 MiB", hex("6401001000")},
    };
    for (const auto& [name, bytes] : malformed) {
        EXPECT_EQ(OPACK::decode(bytes), std::unexpected(RemoteProtocolError::malformed)) << name;
    }
    // Input that ends where another element, key or value should begin is reported as tooLarge,
    // unlike a value cut off in its middle. The last case has no payload at all and still gives
    // tooLarge, while a short byte string gives malformed, so the length limit has to be tested
    // before the remaining input.
    const std::vector<std::pair<const char*, Bytes>> tooLarge{
        {"empty input", {}},
        {"key without value", hex("e14161")},
        {"open array without end", hex("df0909")},
        {"open dictionary without end", hex("ef416109")},
        {"counted array cut short", hex("d309")},
        {"byte length above 1 MiB", hex("9301001000")},
    };
    for (const auto& [name, bytes] : tooLarge) {
        EXPECT_EQ(OPACK::decode(bytes), std::unexpected(RemoteProtocolError::tooLarge)) << name;
    }
}

TEST(OPACK, EnforcesDepthValueAndInputLimits) {
    // Makes depth arrays inside one another: depth - 1 arrays with one element each and an empty
    // one innermost. A depth of 33 is the deepest accepted. The argument must be at least 1, since
    // depth - 1 is unsigned and would wrap around.
    const auto nested = [](std::size_t depth) {
        Bytes bytes(depth - 1, 0xD1);
        bytes.push_back(0xD0);
        return bytes;
    };
    EXPECT_TRUE(OPACK::decode(nested(33)).has_value());
    EXPECT_EQ(OPACK::decode(nested(34)), std::unexpected(RemoteProtocolError::tooLarge));
    // So deep a frame could exhaust the stack without the bound.
    EXPECT_EQ(OPACK::decode(Bytes(100000, 0xD1)), std::unexpected(RemoteProtocolError::tooLarge));

    const auto openArray = [](std::size_t count) {
        auto bytes = withPayload(hex("df"), count, 0x08);
        bytes.push_back(0x03);
        return bytes;
    };
    // The array itself counts as a value, so 8191 elements make 8192 in total, which is the limit;
    // one more element exceeds it.
    EXPECT_TRUE(OPACK::decode(openArray(8191)).has_value());
    EXPECT_EQ(OPACK::decode(openArray(8192)), std::unexpected(RemoteProtocolError::tooLarge));

    // One byte over the input limit. The content would be refused anyway for its stray bytes, but
    // as malformed, so tooLarge shows that the size is checked first.
    EXPECT_EQ(OPACK::decode(Bytes(OPACK::maximumInputSize + 1, 0x08)),
              std::unexpected(RemoteProtocolError::tooLarge));
}

TEST(OPACK, TheReferenceTableHoldsAtMost4096Entries) {
    // Each integer takes three bytes and a value of its own, beginning with 31 64 00 for 100. The
    // values start above 39 and differ from one another, so each adds an entry to the table. With
    // 4097 of them there are 4098 values including the array, well below the limit of 8192, so the
    // refusal must come from the table.
    const auto distinctIntegers = [](int count) {
        Bytes bytes{0xDF};
        for (int i = 0; i < count; ++i) {
            bytes.push_back(0x31);
            bytes.push_back(static_cast<std::uint8_t>(100 + i));
            bytes.push_back(static_cast<std::uint8_t>((100 + i) >> 8));
        }
        bytes.push_back(0x03);
        return bytes;
    };
    EXPECT_TRUE(OPACK::decode(distinctIntegers(4096)).has_value());
    EXPECT_EQ(OPACK::decode(distinctIntegers(4097)), std::unexpected(RemoteProtocolError::tooLarge));
}

TEST(OPACK, BackReferencesCannotMultiplyAFrameIntoGigabytes) {
    // One 512 KiB byte string referenced 8000 times would copy 4 GB from a 520 KB frame.
    Bytes bytes{0xDF, 0x93, 0x00, 0x00, 0x08, 0x00};
    bytes.insert(bytes.end(), 512 * 1024, 0xAB);
    bytes.insert(bytes.end(), 8000, 0xA0);
    bytes.push_back(0x03);
    EXPECT_EQ(OPACK::decode(bytes), std::unexpected(RemoteProtocolError::tooLarge));

    // Ordinary reuse of short keys and texts stays well inside the bound.
    Bytes reuse{0xDF, 0x48, 'p', 'l', 'a', 'y', 'i', 'n', 'g', '!'};
    reuse.insert(reuse.end(), 5000, 0xA0);
    reuse.push_back(0x03);
    EXPECT_TRUE(OPACK::decode(reuse).has_value());
}

TEST(OPACK, KeyedDictionariesOrderKeysByTheirEncodedBytes) {
    // The entries are given in the reverse of one encoded order and not in numeric order, so the
    // output shows that the encoder sorts them itself. The number -2 comes after 1 because its
    // first byte is 0x30 and not 0x09.
    const OPACK keyed = OPACK::keyedDictionary({{OPACKKey::string("a"), OPACK::null()},
                                                {OPACKKey::integer(1), OPACK::null()},
                                                {OPACKKey::integer(-2), OPACK::null()}});
    // 0x09 (1) < 0x30 0xFE (-2) < 0x41 0x61 ("a").
    EXPECT_EQ(keyed.encode(), hex("e3"
                                  "0904"
                                  "30fe04"
                                  "416104"));
    // The text "1" and the integer 1 are different keys.
    EXPECT_NE(OPACKKey::string("1"), OPACKKey::integer(1));
}

TEST(OPACK, AccessorsAnswerOnlyForTheirCases) {
    const OPACK message = dictionary({{"_i", OPACK::string("_hidC")}, {"_x", OPACK::integer(4)}});
    ASSERT_NE(message.valueForKey("_i"), nullptr);
    EXPECT_EQ(*message.valueForKey("_i"), OPACK::string("_hidC"));
    EXPECT_EQ(message.valueForKey("_c"), nullptr);
    // A keyed dictionary answers null even for a text key it contains, because the lookup serves
    // the plain text-keyed kind alone. Code that reads messages must be ready for a null pointer
    // from any value that is not such a dictionary.
    const OPACK keyed = OPACK::keyedDictionary({{OPACKKey::string("_i"), OPACK::string("x")}});
    EXPECT_EQ(keyed.valueForKey("_i"), nullptr);
    EXPECT_EQ(OPACK::array({}).valueForKey("_i"), nullptr);
    EXPECT_EQ(OPACK::string("_i").valueForKey("_i"), nullptr);

    // Both number kinds convert to double, but they stay different values when compared: integer 1
    // and real 1.0 are unequal. NaN follows the usual floating-point rule and is unequal to
    // itself, which matters for the fuzz test below.
    EXPECT_EQ(OPACK::integer(3).doubleValue(), 3.0);
    EXPECT_EQ(OPACK::real(0.5).doubleValue(), 0.5);
    EXPECT_EQ(OPACK::string("3").doubleValue(), std::nullopt);
    EXPECT_NE(OPACK::integer(1), OPACK::real(1.0));
    EXPECT_NE(OPACK::real(std::nan("")), OPACK::real(std::nan("")));
}

TEST(OPACK, SetOrRemoveStoresOrDropsTheKey) {
    OPACK::Dictionary entries;
    tarnwick::dictionarySetOrRemoveOPACK(entries, "a", OPACK::integer(1));
    EXPECT_EQ(entries.at("a"), OPACK::integer(1));
    tarnwick::dictionarySetOrRemoveOPACK(entries, "a", std::nullopt);
    EXPECT_TRUE(entries.empty());
    // Removing a key that is not there has no effect and is not an error, so callers can pass an
    // optional value without checking the dictionary first.
    tarnwick::dictionarySetOrRemoveOPACK(entries, "missing", std::nullopt);
    EXPECT_TRUE(entries.empty());
}

// Random and mutated input must only ever decode or fail cleanly; a decoded value re-encodes to
// something that decodes to the same value.
TEST(OPACK, FuzzedInputNeverCrashes) {
    // The fixed seed gives the same sequence of inputs on each run, so a failure can be repeated.
    std::mt19937 random(2024);
    // A valid nested message to start from. Changing a few bytes of it leads the decoder deep into
    // containers and keys, where purely random bytes are often refused at the first tags.
    const Bytes seed =
        dictionary({{"_i", OPACK::string("_hidT")},
                    {"_t", OPACK::integer(1)},
                    {"_c", dictionary({{"_tPh", OPACK::integer(2)},
                                       {"_cx", OPACK::real(12.5)},
                                       {"_regEvents", OPACK::array({OPACK::string("SystemStatus")})}})}})
            .encode();
    // Even rounds damage the valid message and odd rounds use random bytes, 10000 of each.
    for (int round = 0; round < 20000; ++round) {
        Bytes input;
        if (round % 2 == 0) {
            input = seed;
            // One to four positions are overwritten, possibly the same one twice or with the byte
            // it already had. About a third of these inputs are then also cut to a shorter length,
            // which may be zero.
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i)
                input[random() % input.size()] = static_cast<std::uint8_t>(random());
            if (random() % 3 == 0) input.resize(random() % input.size());
        } else {
            // Lengths run from 0 to 63, so empty input is covered here too.
            input.resize(random() % 64);
            for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
        }
        const auto decoded = OPACK::decode(input);
        if (decoded) {
            // The first encoding may differ from the input, since the decoder accepts wider
            // integers and references that the encoder writes differently. From then on the bytes
            // must stay the same.
            const auto again = OPACK::decode(decoded->encode());
            ASSERT_TRUE(again.has_value());
            // NaN never equals itself; compare the bytes instead.
            EXPECT_EQ(again->encode(), decoded->encode());
        }
    }
}

}  // namespace
