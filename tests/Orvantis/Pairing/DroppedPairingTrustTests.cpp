// A launch that drops stored pairings says what it dropped and why, at notice level, without a key.
#include <gtest/gtest.h>

#include "Base/Log.hpp"
#include "PairingManagerFixture.hpp"

namespace {

using pairingtest::PairingManagerFixture;

// One state of storage before a launch, paired with what the launch must log about it.
struct DroppedTrustCase {
    const char* name;
    void (*seed)(PairingManagerFixture& fixture);
    // Texts the notice must hold; none when nothing may be logged above info.
    std::vector<std::string> notice;
};

// Leaves out markTrustCurrent, so the document and its key are intact and the absent markers are
// the one reason to drop them.
void seedPairedPhoneWithoutMarkers(PairingManagerFixture& f) {
    f.store(f.pairedDocument());
}
void seedKeysWithoutSettings(PairingManagerFixture& f) {
    (void)f.pairedDocument();  // only its key reaches the keychain
}
// The markers are current here, which leaves the pending flag as the only cause.
void seedInterruptedReset(PairingManagerFixture& f) {
    f.store(f.pairedDocument());
    f.markTrustCurrent();
    f.defaults->set("Orvanta.PairingData.TrustCleanupPending", true);
}
void seedOlderEpoch(PairingManagerFixture& f) {
    f.store(f.pairedDocument());
    f.markTrustCurrent();
    // Written after markTrustCurrent, so that the old epoch is the value the launch finds.
    f.defaults->set("Orvanta.PairingData.TrustSchemaEpoch", "earlier-epoch");
}
void seedUndecodableDocument(PairingManagerFixture& f) {
    (void)f.pairedDocument();
    f.markTrustCurrent();
    // The two bytes are the start of a JSON object that breaks off, so data is present but cannot
    // be decoded.
    f.defaults->setData("Orvanta.PairingData", base::Bytes{'{', '"'});
}
void seedFirstLaunch(PairingManagerFixture&) {}

// The log sink is global. The constructor installs this one before the test body launches
// anything, and the destructor removes it so that later tests do not write into it.
class DroppedPairingTrust : public testing::TestWithParam<DroppedTrustCase> {
protected:
    DroppedPairingTrust() { base::setLogSink(logs_); }
    ~DroppedPairingTrust() override { base::setLogSink(nullptr); }

    std::shared_ptr<base::MemoryLogSink> logs_ = std::make_shared<base::MemoryLogSink>();
};

TEST_P(DroppedPairingTrust, IsLoggedAtNoticeWithCountsAndReasonButNoSecret) {
    PairingManagerFixture f;
    // Seeding has to come before the launch, which is where stored pairings are judged and
    // dropped.
    GetParam().seed(f);
    f.launch();

    std::vector<std::string> notices;
    for (const auto& record : logs_->records()) {
        if (record.category == "PairingTrust" && record.level >= base::LogLevel::notice)
            notices.push_back(record.message);
    }
    if (GetParam().notice.empty()) {
        // Comparing whole vectors, not just sizes, prints the unexpected messages when this fails.
        EXPECT_EQ(notices, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(notices.size(), 1u);
    for (const auto& text : GetParam().notice)
        EXPECT_NE(notices[0].find(text), std::string::npos) << notices[0];
    // The last entry is the raw 32-byte key of the paired phone. The search is case-sensitive, so
    // the wanted text "1 paired phones" does not collide with the device name "Phone".
    for (const auto& secret : {pairingtest::credential, pairingtest::phone, std::string("Phone"),
                               std::string(32, static_cast<char>(0xC0))}) {
        EXPECT_EQ(notices[0].find(secret), std::string::npos) << notices[0];
    }
}

// The case names become part of the test names, where GoogleTest accepts no spaces, hence the
// run-together words.
INSTANTIATE_TEST_SUITE_P(
    Launches, DroppedPairingTrust,
    testing::Values(
        DroppedTrustCase{"MarkersRemovedByHand",
                         seedPairedPhoneWithoutMarkers,
                         {"trust markers", "are missing", "1 paired phones", "1 control keys"}},
        DroppedTrustCase{"SettingsFileDeleted",
                         seedKeysWithoutSettings,
                         {"no pairing data", "0 paired phones", "1 control keys"}},
        DroppedTrustCase{"InterruptedReset", seedInterruptedReset, {"did not finish", "1 paired phones"}},
        DroppedTrustCase{"OlderEpoch", seedOlderEpoch, {"older trust schema", "earlier-epoch"}},
        DroppedTrustCase{
            "UndecodableDocument", seedUndecodableDocument, {"cannot be read", "does not decode"}},
        DroppedTrustCase{"FirstLaunch", seedFirstLaunch, {}}),
    [](const testing::TestParamInfo<DroppedTrustCase>& info) { return info.param.name; });

}  // namespace
