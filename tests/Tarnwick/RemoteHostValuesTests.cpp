/*
 * Checks the value functions behind a remote-control host: scaling of pointer movement, address
 * text derived from hashes, button and action names, and the JSON form of controllers and
 * identities. The tests share no state. Hash results are compared with known constants where these
 * exist, and otherwise by length, digits or fixed bits. The JSON tests write a value, read it back
 * and compare the two.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteAddressHashes.hpp"
#include "Tarnwick/RemoteHostValues.hpp"
#include "Tarnwick/RemotePointerScaling.hpp"

namespace {

using tarnwick::RemoteButton;
using tarnwick::RemoteInput;
using tarnwick::RemoteMediaAction;

TEST(RemotePointerScaling, FollowsTheGainCurve) {
    struct Case {
        double dx, dy, x, y;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [dx, dy, x, y] : std::vector<Case>{
             {0, 0, 0, 0},
             {1, 0, 0.92, 0},
             {0, 2, 0, 2.12},
             {3, 4, 5.7, 7.6},
             {1000, 0, 3660, 0},
             {-1000, 0, -3660, 0},
             {1001, 0, 0, 0},
             {0, -1001, 0, 0},
             {nan, 1, 0, 0},
             {1, inf, 0, 0},
         }) {
        const auto [gx, gy] = tarnwick::RemotePointerScaling::pointerGain(dx, dy);
        EXPECT_NEAR(gx, x, 1e-9) << dx << "," << dy;
        EXPECT_NEAR(gy, y, 1e-9) << dx << "," << dy;
    }
}

// The SHA-256 digest of "abc" starts with BA 78 16 BF 8F 01, so the address is its first six
// bytes. BA already ends in the bits 10, so the loop over other texts is what shows that these
// bits are forced.
TEST(RemoteAddressHashes, PseudoAddressesAreLocallyAdministeredDigests) {
    const auto address = tarnwick::pseudoMACAddress("abc");
    EXPECT_EQ(tarnwick::colonHex(address), "BA:78:16:BF:8F:01");
    for (const std::string text : {"", "x", "host-identifier", "0123456789ABCDEF"}) {
        const auto first = tarnwick::pseudoMACAddress(text)[0];
        // The mask keeps the two lowest bits of the first octet: 0x02 set marks a locally
        // administered address, and 0x01 clear marks a unicast one.
        EXPECT_EQ(first & 0x03, 0x02) << text;
    }
    EXPECT_EQ(tarnwick::hexStrings(std::vector<std::uint8_t>{0x0A, 0xFF}),
              (std::vector<std::string>{"0A", "FF"}));
    EXPECT_TRUE(tarnwick::hexStrings({}).empty());
}

TEST(RemoteAddressHashes, SipHashMatchesTheReferenceVectors) {
    std::array<std::uint8_t, 16> key{};
    // The expected constants hold only for the key 00 to 0F and for messages that count up from 0.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> message;
    EXPECT_EQ(tarnwick::sipHash24(key, message), 0x726fdb47dd0e0e31ULL);
    for (std::uint8_t i = 0; i < 15; ++i) message.push_back(i);
    EXPECT_EQ(tarnwick::sipHash24(key, message), 0xa129ca6149be45e5ULL);
    message.push_back(15);
    // The message now has 16 bytes, but just the first 8 are hashed, exactly one SipHash block.
    // The 15-byte case above ends in a partial block.
    EXPECT_EQ(tarnwick::sipHash24(key, std::span(message).first(8)), 0x93f5f5799a932462ULL);

    // The address form is the hash's low 48 bits, high byte first, zeros kept.
    const std::array<std::uint8_t, 6> address{0, 1, 2, 3, 4, 5};
    const auto text = tarnwick::sipHashAddress(key, address);
    // Twelve hex digits and the terminating null.
    char expected[13];
    std::snprintf(expected, sizeof expected, "%012llX",
                  static_cast<unsigned long long>(tarnwick::sipHash24(key, address) & 0xFFFFFFFFFFFFULL));
    EXPECT_EQ(text, expected);
    const auto keyed = tarnwick::keyedAddressHash("host", base::Bytes(32, 9));
    EXPECT_EQ(keyed.size(), 12u);
    EXPECT_EQ(keyed.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(RemoteInput, ButtonsAndActionsUseTheirExactNames) {
    EXPECT_EQ(tarnwick::remoteButtonFromString("playPause"), RemoteButton::playPause);
    EXPECT_EQ(tarnwick::remoteButtonFromString("PlayPause"), std::nullopt);
    EXPECT_EQ(tarnwick::rawValue(RemoteButton::volumeDown), "volumeDown");
    EXPECT_EQ(tarnwick::remoteMediaActionFromString("toggle"), RemoteMediaAction::toggle);
}

// Select and left depend on the mode while back and playPause do not, so the answer comes from the
// particular button and not from the kind of input.
TEST(RemoteInput, OnlyPointerAndDirectionInputsDependOnTheMode) {
    EXPECT_TRUE(RemoteInput::button(RemoteButton::select).dependsOnTrackpadMode());
    EXPECT_TRUE(RemoteInput::button(RemoteButton::left).dependsOnTrackpadMode());
    EXPECT_TRUE(RemoteInput::click().dependsOnTrackpadMode());
    EXPECT_TRUE(RemoteInput::touchMoved(1, 2).dependsOnTrackpadMode());
    EXPECT_TRUE(RemoteInput::touchEnded().dependsOnTrackpadMode());
    EXPECT_FALSE(RemoteInput::button(RemoteButton::back).dependsOnTrackpadMode());
    EXPECT_FALSE(RemoteInput::button(RemoteButton::playPause).dependsOnTrackpadMode());
    EXPECT_FALSE(RemoteInput::media(RemoteMediaAction::next).dependsOnTrackpadMode());
    EXPECT_FALSE(RemoteInput::audio(0.4, false).dependsOnTrackpadMode());
}

TEST(RemoteHostValues, ControllersAndIdentityRoundTripThroughJson) {
    const tarnwick::PairedRemoteController controller{"phone", "Kitchen", base::Bytes(32, 3)};
    const auto json = tarnwick::toJson(controller);
    // Keys travel as padded base64: 32 bytes are ten groups of three and two bytes over, which
    // gives 44 characters ending in one equals sign.
    EXPECT_EQ(json["publicKey"], "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=");
    EXPECT_EQ(tarnwick::pairedRemoteControllerFromJson(json), controller);
    auto other = controller;
    other.publicKey[0] = 4;
    EXPECT_NE(other, controller);
    // Without a name and a key the result is empty instead of a controller with defaults.
    EXPECT_FALSE(tarnwick::pairedRemoteControllerFromJson(base::Json{{"id", "x"}}).has_value());

    const tarnwick::RemoteIdentity identity{"ABC", base::Bytes(32, 1)};
    EXPECT_EQ(tarnwick::remoteIdentityFromJson(tarnwick::toJson(identity)), identity);
}

}  // namespace
