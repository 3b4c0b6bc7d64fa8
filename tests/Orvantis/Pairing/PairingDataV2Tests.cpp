/*
 * Pins down the stored form of pairing data: what encoding writes, which deviations decoding
 * accepts, and how the Mac identifier is recovered from documents that do not decode as a whole.
 * The decoding tests start from one valid document and apply a single change per case, so the
 * outcome can be put down to that change.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Base/Bytes.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"

namespace {

using namespace orvanta;

// Lower case, the form storedPairingMacID returns whatever case was stored.
const std::string mac = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

// The two records cover both alias states: absent on the paired device, empty on the pending one.
// The pending record also leaves out its transaction identifier.
PairingDataV2 sampleDocument() {
    PairingDataV2 data;
    data.macID = mac;
    data.pairedDevices.push_back(PairedDevice{
        .id = *base::Uuid::parse("6A0F4C4E-0D5B-4E43-9B9F-3C1B2A4D5E6F"),
        .deviceId = "11111111-2222-4333-8444-555555555555",
        .deviceName = "Phone",
        .deviceAlias = std::nullopt,
        // A value with every mantissa bit in use: it must come back bit for bit.
        .pairingDate = PairingDate{796912345.123456789},
    });
    data.credentialIDsByDeviceID["11111111-2222-4333-8444-555555555555"] =
        "99999999-8888-4777-8666-555555555555";
    // The expiry of 1/3 has no finite binary form, so a date shortened when written as text would
    // not compare equal after decoding.
    data.pendingCredentials.push_back(PendingDeviceControlCredentialMetadata{
        .deviceID = "22222222-2222-4333-8444-555555555555",
        .credentialID = "77777777-8888-4777-8666-555555555555",
        .deviceName = "Other",
        .deviceAlias = "",
        .expiresAt = PairingDate{1.0 / 3.0},
        .phase = PendingControlCredentialPhase::prepared,
        .transactionID = std::nullopt,
    });
    return data;
}

base::Bytes bytesOf(const std::string& text) {
    return base::toBytes(text);
}

TEST(PairingDataV2, RoundTripsExactly) {
    auto data = sampleDocument();
    auto bytes = data.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PairingDataV2::decode(*bytes), data);

    auto json = data.toJson();
    const auto& device = json["pairedDevices"][0];
    // The record identifier is written in upper case, and absent optionals leave no key at all
    // instead of a null.
    EXPECT_EQ(device["id"], "6A0F4C4E-0D5B-4E43-9B9F-3C1B2A4D5E6F");
    EXPECT_FALSE(device.contains("deviceAlias"));
    EXPECT_FALSE(json["pendingCredentials"][0].contains("transactionID"));
    EXPECT_EQ(json["pendingCredentials"][0]["deviceAlias"], "") << "an empty alias is a present alias";
}

TEST(PairingDataV2, AbsentAndEmptyAliasesDiffer) {
    auto withoutAlias = sampleDocument().pairedDevices[0];
    auto withEmptyAlias = withoutAlias;
    withEmptyAlias.deviceAlias = "";
    EXPECT_NE(withoutAlias, withEmptyAlias);
    // The trip through JSON must keep the empty alias from turning into an absent one.
    auto decoded = PairedDevice::fromJson(withEmptyAlias.toJson());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, withEmptyAlias);
}

TEST(PairingDataV2, DecodingRules) {
    // Taken from the encoder, so it is readable before a case changes it.
    auto valid = sampleDocument().toJson();
    struct Case {
        const char* name;
        std::function<void(base::Json&)> change;
        bool readable;
    };
    std::vector<Case> cases = {
        {"null optionals",
         [](base::Json& j) {
             // For optional fields null reads like a missing key. The required macID is refused
             // when null, as the last case shows.
             j["pairedDevices"][0]["deviceAlias"] = nullptr;
             j["pendingCredentials"][0]["transactionID"] = nullptr;
         },
         true},
        {"lower-case record id",
         [](base::Json& j) { j["pairedDevices"][0]["id"] = "6a0f4c4e-0d5b-4e43-9b9f-3c1b2a4d5e6f"; }, true},
        {"unknown keys",
         [](base::Json& j) {
             // Extra keys are ignored both at the top level and inside a record.
             j["extra"] = 1;
             j["pairedDevices"][0]["extra"] = "x";
         },
         true},
        {"unknown phase", [](base::Json& j) { j["pendingCredentials"][0]["phase"] = "committed"; }, false},
        {"phase in another case", [](base::Json& j) { j["pendingCredentials"][0]["phase"] = "Prepared"; },
         false},
        {"paired record spelled deviceID",
         [](base::Json& j) {
             // Key names are case-sensitive, and the two record types differ: paired devices use
             // deviceId, pending credentials deviceID. Moving the value to the other spelling
             // leaves the required key missing.
             auto& d = j["pairedDevices"][0];
             d["deviceID"] = d["deviceId"];
             d.erase("deviceId");
         },
         false},
        {"pending record spelled deviceId",
         [](base::Json& j) {
             // The same swap the other way round for the pending record; unifying the two
             // spellings would make stored documents unreadable.
             auto& p = j["pendingCredentials"][0];
             p["deviceId"] = p["deviceID"];
             p.erase("deviceID");
         },
         false},
        {"no pendingCredentials", [](base::Json& j) { j.erase("pendingCredentials"); }, false},
        {"record id not a UUID", [](base::Json& j) { j["pairedDevices"][0]["id"] = "record-1"; }, false},
        {"date as text", [](base::Json& j) { j["pairedDevices"][0]["pairingDate"] = "2024"; }, false},
        {"mapping value not text", [](base::Json& j) { j["credentialIDsByDeviceID"]["x"] = 3; }, false},
        {"null macID", [](base::Json& j) { j["macID"] = nullptr; }, false},
    };
    for (const auto& testCase : cases) {
        // A fresh copy for each case, so changes do not add up.
        auto json = valid;
        testCase.change(json);
        EXPECT_EQ(PairingDataV2::fromJson(json).has_value(), testCase.readable) << testCase.name;
    }
}

// These documents hold little more than an identifier and would not decode as PairingDataV2, yet
// the identifier is still to be found.
TEST(PairingDataV2, MacIdentifierOfAnyStoredDocument) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> expected;
    };
    const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
    // The uuid key is consulted only when macID is absent. A macID that is present but not text,
    // such as 5, yields nothing even beside a valid uuid. Whatever is found must be a plain UUID
    // and comes back in lower case.
    std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt},
        {"document of another schema", R"({"macID":")" + mac + R"(","schemaVersion":1})", mac},
        {"upper-case macID", R"({"macID":")" + upper + R"("})", mac},
        {"older uuid key only", R"({"uuid":")" + upper + R"("})", mac},
        {"macID wins over uuid",
         R"({"macID":")" + mac + R"(","uuid":"11111111-2222-4333-8444-555555555555"})", mac},
        {"macID not text hides uuid", R"({"macID":5,"uuid":")" + mac + R"("})", std::nullopt},
        {"macID not a UUID", R"({"macID":"mac-1"})", std::nullopt},
        {"macID with braces", R"({"macID":"{)" + mac + R"(}"})", std::nullopt},
        {"not JSON", "\x01\x02garbage", std::nullopt},
        {"array at top level", "[\"" + mac + "\"]", std::nullopt},
    };
    for (const auto& testCase : cases) {
        // No bytes stands for nothing stored, which is a different input from bytes that cannot be
        // read, though both give no identifier.
        std::optional<base::Bytes> bytes;
        if (testCase.stored) bytes = bytesOf(*testCase.stored);
        EXPECT_EQ(storedPairingMacID(bytes), testCase.expected) << testCase.name;
    }
}

}  // namespace
