/*
 * Checks how commands from a paired phone are verified, over two signature forms: a plain text of
 * action, value, timestamp and device, and a bound text that also carries the protocol version and
 * message id. Expected texts are written out by hand and signed with a reference HMAC, so the
 * production code is not compared with itself. The first tests fix the texts and the rules for
 * refusing a message; the later ones change keys and pairings between two checks of a command and
 * expect the very next check to follow. Most start from Paired, whose phone holds the key
 * keyOf(0xC0).
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Orvantis/Pairing/CommandSignatureTexts.hpp"
#include "PairingManagerFixture.hpp"
#include "Support/ReferenceHmac.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;

// Base64 of the fields the cases share, written out so that the expected texts do not depend on
// our own encoder.
const std::string b64Version = "Mi4w";                                                 // "2.0"
const std::string b64Phone = "YWFhYWFhYWEtMjIyMi00MzMzLTg0NDQtYmJiYmJiYmJiYmJi";       // lower case
const std::string b64PhoneUpper = "QUFBQUFBQUEtMjIyMi00MzMzLTg0NDQtQkJCQkJCQkJCQkJC";  // upper case
const std::string b64MessageID = "bS0x";                                               // "m-1"

// Fills in the fields but signs nothing: both signature fields stay unset, and each test adds the
// one it wants to exercise. The id, version and device are valid, so a test can spoil one field at
// a time.
CommandMessage signedCommand(std::string action, std::optional<CommandValue> value, double timestamp) {
    CommandMessage message;
    message.action = std::move(action);
    message.value = std::move(value);
    message.timestamp = timestamp;
    message.deviceId = phone;
    message.protocolVersion = "2.0";
    message.messageId = "m-1";
    return message;
}

// A manager launched over a stored document that already holds the phone. The document has to be
// stored before launch(), because the manager takes its pairings from it at that point.
struct Paired {
    PairingManagerFixture f;
    PairingManager* manager;
    Paired() {
        f.markTrustCurrent();
        f.store(f.pairedDocument());
        manager = &f.launch();
    }
    // Signs with the key of the paired phone, whichever device the text names.
    std::string sign(const std::string& text) const {
        return testsupport::referenceHmacSha256Base64(text, keyOf(0xC0));
    }
};

TEST(CommandSignature, SignedTextsMatchWhatAnIndependentSignerSigns) {
    struct Case {
        const char* name;
        CommandMessage message;
        std::string bound;
        std::string plain;
    };
    // The device id enters both texts in the spelling the message used, while the check below is
    // made against the lower-case `phone`. Normalising the id before building the text would break
    // the signature of a phone that sends upper case.
    auto upper = signedCommand("play", std::nullopt, 0.0);
    upper.deviceId = phoneUpper;
    // The rows pin how each field is written. A missing value is "~" in the bound text and left
    // out of the plain one, while an empty string keeps its place as an empty field. Booleans
    // become 1 or 0. The plain timestamp drops its fraction toward zero, so 1.5 gives 1 and -1.5
    // gives -1; the bound one keeps more, and even 0.0 and -0.0 differ there. Bound fields are
    // Base64, which has no "|", so "hello|world" stays one field, whereas the plain text gains a
    // bar.
    std::vector<Case> cases = {
        {"integer value, zero timestamp", signedCommand("volume", std::int64_t{30}, 0.0),
         "quillon_cb|" + b64Version + "|dm9sdW1l|MzA=|MA==|" + b64Phone + "|" + b64MessageID,
         "volume|30|0|" + phone},
        {"no value, negative zero", signedCommand("play", std::nullopt, -0.0),
         "quillon_cb|" + b64Version + "|cGxheQ==|~|OTIyMzM3MjAzNjg1NDc3NTgwOA==|" + b64Phone + "|" +
             b64MessageID,
         "play|0|" + phone},
        {"Boolean true, fraction", signedCommand("bluetooth_wake", true, 1.5),
         "quillon_cb|" + b64Version + "|Ymx1ZXRvb3RoX3dha2U=|MQ==|NDYwOTQzNDIxODYxMzcwMjY1Ng==|" + b64Phone +
             "|" + b64MessageID,
         "bluetooth_wake|1|1|" + phone},
        {"Boolean false, negative fraction", signedCommand("bluetooth_wake", false, -1.5),
         "quillon_cb|" + b64Version + "|Ymx1ZXRvb3RoX3dha2U=|MA==|MTM4MzI4MDYyNTU0Njg0Nzg0NjQ=|" + b64Phone +
             "|" + b64MessageID,
         "bluetooth_wake|0|-1|" + phone},
        {"integer zero is present", signedCommand("volume", std::int64_t{0}, 1800000000.25),
         "quillon_cb|" + b64Version + "|dm9sdW1l|MA==|NDc0NTMzNjU1NTE5NDgxMDM2OA==|" + b64Phone + "|" +
             b64MessageID,
         "volume|0|1800000000|" + phone},
        {"empty text value", signedCommand("type_text", std::string(), 0.0),
         "quillon_cb|" + b64Version + "|dHlwZV90ZXh0||MA==|" + b64Phone + "|" + b64MessageID,
         "type_text||0|" + phone},
        {"text with a separator", signedCommand("type_text", std::string("hello|world"), 0.0),
         "quillon_cb|" + b64Version + "|dHlwZV90ZXh0|aGVsbG98d29ybGQ=|MA==|" + b64Phone + "|" + b64MessageID,
         "type_text|hello|world|0|" + phone},
        {"lowest timestamp", signedCommand("play", std::nullopt, -9223372036854775808.0),
         "quillon_cb|" + b64Version + "|cGxheQ==|~|MTQxMTQyODEyMzIxNzkxMzQ0NjQ=|" + b64Phone + "|" +
             b64MessageID,
         "play|-9223372036854775808|" + phone},
        {"device in upper case", upper,
         "quillon_cb|" + b64Version + "|cGxheQ==|~|MA==|" + b64PhoneUpper + "|" + b64MessageID,
         "play|0|" + phoneUpper},
    };
    Paired p;
    for (auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(CommandSignatureTexts::bound(testCase.message), testCase.bound);
        EXPECT_EQ(CommandSignatureTexts::plain(testCase.message), testCase.plain);

        // The signature is made over the hand-written text, and each copy carries just one of the
        // two signatures, so neither form can pass on the strength of the other. The last argument
        // of the check is true where a bound signature is required.
        auto bound = testCase.message;
        bound.boundSignature = p.sign(testCase.bound);
        EXPECT_TRUE(p.manager->verifyCommandSignature(bound, phone, true));
        auto plain = testCase.message;
        plain.signature = p.sign(testCase.plain);
        EXPECT_TRUE(p.manager->verifyCommandSignature(plain, phone, false));
        EXPECT_FALSE(p.manager->verifyCommandSignature(plain, phone, true)) << "bound route refuses plain";
    }
}

TEST(CommandSignature, ABoundSignatureDecidesAlone) {
    Paired p;
    auto message = signedCommand("volume", std::int64_t{30}, 1800000000.25);
    auto validBound = p.sign(CommandSignatureTexts::bound(message));
    auto validPlain = p.sign(CommandSignatureTexts::plain(message));

    // The plain signature is present but empty, and a bound signature is not required here. The
    // valid bound one must be enough, without the empty one counting against it.
    auto boundOnly = message;
    boundOnly.boundSignature = validBound;
    boundOnly.signature = "";
    EXPECT_TRUE(p.manager->verifyCommandSignature(boundOnly, phone, false));

    // The plain signature is valid and this route would accept it alone. The message is still
    // refused, because a bound signature that is present and wrong must not fall back to the plain
    // one.
    auto wrongBound = message;
    wrongBound.boundSignature = validPlain;
    wrongBound.signature = validPlain;
    EXPECT_FALSE(p.manager->verifyCommandSignature(wrongBound, phone, false));
}

TEST(CommandSignature, Refusals) {
    // Each row changes one field of a good message, which is signed after the change, so a refusal
    // comes from the rule on that field and not from a stale signature. The same verdict is
    // expected on both routes.
    struct Case {
        const char* name;
        std::function<void(CommandMessage&)> change;
        bool accepted;
    };
    // Two bytes but one character in UTF-8, which shows that the message id limit counts bytes: 64
    // of them make 128 bytes and pass, 65 make 130 and are refused, though both are far below 128
    // characters.
    const std::string twoByte = "\xC3\xA9";  // é
    auto repeat = [](const std::string& unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += unit;
        return text;
    };
    std::vector<Case> cases = {
        {"as signed", [](CommandMessage&) {}, true},
        {"message id of 128 bytes", [&](CommandMessage& m) { m.messageId = std::string(128, 'm'); }, true},
        {"message id of 129 bytes", [&](CommandMessage& m) { m.messageId = std::string(129, 'm'); }, false},
        {"64 two-byte characters", [&](CommandMessage& m) { m.messageId = repeat(twoByte, 64); }, true},
        {"65 two-byte characters", [&](CommandMessage& m) { m.messageId = repeat(twoByte, 65); }, false},
        {"empty message id", [](CommandMessage& m) { m.messageId = ""; }, false},
        {"no message id", [](CommandMessage& m) { m.messageId.reset(); }, false},
        {"version 2", [](CommandMessage& m) { m.protocolVersion = "2"; }, false},
        {"version 2.00", [](CommandMessage& m) { m.protocolVersion = "2.00"; }, false},
        {"NaN", [](CommandMessage& m) { m.timestamp = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"infinity", [](CommandMessage& m) { m.timestamp = std::numeric_limits<double>::infinity(); }, false},
        {"minus infinity", [](CommandMessage& m) { m.timestamp = -std::numeric_limits<double>::infinity(); },
         false},
        {"2^63", [](CommandMessage& m) { m.timestamp = 9223372036854775808.0; }, false},
        {"-2^63", [](CommandMessage& m) { m.timestamp = -9223372036854775808.0; }, true},
        {"no device id", [](CommandMessage& m) { m.deviceId.reset(); }, false},
        {"another device", [](CommandMessage& m) { m.deviceId = otherPhone; }, false},
    };
    Paired p;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto message = signedCommand("play", std::nullopt, 1800000000.0);
        testCase.change(message);
        // Signed correctly whenever the texts can be built, so only the rule under test refuses.
        if (message.deviceId && message.messageId)
            message.boundSignature = p.sign(CommandSignatureTexts::bound(message));
        // Keeps NaN and the infinities away from the plain text, which writes the timestamp as an
        // integer. The bound of 9.3e18 lies just above 2^63, about 9.22e18, so both 2^63 rows are
        // still signed; of these -2^63 is accepted, being the lowest 64-bit integer, and 2^63 is
        // refused as one past the highest.
        if (std::isfinite(message.timestamp) && std::abs(message.timestamp) < 9.3e18) {
            message.signature = p.sign(CommandSignatureTexts::plain(message));
        }
        EXPECT_EQ(p.manager->verifyCommandSignature(message, phone, true), testCase.accepted);
        // With the bound signature gone the plain one has to decide. The plain text holds neither
        // message id nor version, yet bad values of these are refused here too, so the rules on
        // them do not depend on the signature covering them.
        message.boundSignature.reset();
        EXPECT_EQ(p.manager->verifyCommandSignature(message, phone, false), testCase.accepted);
    }
}

TEST(CommandSignature, PhonesWithoutACommittedKeyAreRefused) {
    Paired p;
    auto message = signedCommand("play", std::nullopt, 1800000000.0);
    message.boundSignature = p.sign(CommandSignatureTexts::bound(message));
    ASSERT_TRUE(p.manager->verifyCommandSignature(message, phone, true));

    // Changed in the keychain directly, without telling the manager, which accepted this very
    // message a moment ago. The next check must already see the 31-byte key and refuse it.
    p.f.keychain->update(p.f.credentials->service(), credential, keyOf(0xC0, 31));
    EXPECT_FALSE(p.manager->verifyCommandSignature(message, phone, true)) << "short key";
    // The full key goes back first, so the next refusal can only stem from the failing read. That
    // failure is injected once and is used up by the check, which leaves the removal as the reason
    // for the last refusal.
    p.f.keychain->update(p.f.credentials->service(), credential, keyOf(0xC0));
    p.f.keychain->injectFailure(platform::MemoryKeychain::Operation::read, platform::KeychainStatus::failure);
    EXPECT_FALSE(p.manager->verifyCommandSignature(message, phone, true)) << "unreadable key";
    p.manager->removePairedDevice(phone);
    EXPECT_FALSE(p.manager->verifyCommandSignature(message, phone, true)) << "removed phone";
}

// Every way the set of paired phones or their keys changes must reach the very next command:
// pairing a new phone, replacing a phone's key, renaming, removing, reloading and resetting.
TEST(CommandSignature, ChangesToThePairingsReachTheNextCommand) {
    Paired p;
    auto& manager = *p.manager;
    // Signs for any device and key, so a test can present an old key after it has been replaced,
    // or a key for a phone that was removed.
    const auto signedBy = [](const std::string& device, const base::Bytes& key) {
        auto message = signedCommand("play", std::nullopt, 1800000000.0);
        message.deviceId = device;
        message.boundSignature =
            testsupport::referenceHmacSha256Base64(CommandSignatureTexts::bound(message), key);
        return message;
    };
    // Goes through `p.manager` and not the `manager` reference, so that pointing `p.manager` at
    // the relaunched manager further down redirects this helper and `pairAnew` as well.
    const auto accepted = [&](const std::string& device, const base::Bytes& key) {
        return p.manager->verifyCommandSignature(signedBy(device, key), device, true);
    };
    // Runs a whole pairing in the order it needs: open the bootstrap session, have a credential
    // issued, prepare it, then finalize it. The returned key counts for commands once finalize has
    // committed it. Each call needs its own transaction id.
    const auto pairAnew = [&](const std::string& device, const char* transactionID) {
        p.manager->activateBootstrapSession(p.f.sessionMaterial());
        auto issued =
            p.manager->provisionControlCredential(transactionID, session, device, "Phone", std::nullopt);
        // An EXPECT and not an ASSERT, because a googletest ASSERT returns without a value and
        // cannot stand in a lambda that returns a key.
        EXPECT_TRUE(issued);
        const auto apply = [&](PairingCredentialTransactionAction action) {
            return p.manager->applyCredentialTransaction({.action = action,
                                                          .protocolVersion = 2,
                                                          .transactionID = transactionID,
                                                          .deviceID = device,
                                                          .credentialID = issued->credentialID,
                                                          .nonce = "n",
                                                          .timestampMilliseconds = 0,
                                                          .signature = {}},
                                                         std::span<const std::uint8_t>(issued->key));
        };
        EXPECT_TRUE(apply(PairingCredentialTransactionAction::prepare).ok);
        EXPECT_TRUE(apply(PairingCredentialTransactionAction::finalize).finalized);
        return issued->key;
    };
    ASSERT_TRUE(accepted(phone, keyOf(0xC0)));
    ASSERT_FALSE(accepted(otherPhone, keyOf(0xC0)));

    const auto otherKey = pairAnew(otherPhone, "12345678-1234-4234-8234-123456789abc");
    EXPECT_TRUE(accepted(otherPhone, otherKey)) << "a newly paired phone";
    // Pairs the first phone again under its upper-case spelling. The checks below ask in lower
    // case, so the new key must replace the old mapping and not sit beside it.
    const auto replacedKey = pairAnew(phoneUpper, "87654321-1234-4234-8234-123456789abc");
    EXPECT_FALSE(accepted(phone, keyOf(0xC0))) << "the replaced key";
    EXPECT_TRUE(accepted(phone, replacedKey)) << "the key that replaced it";

    // Recording a known phone again, here in the other spelling, updates its name and must leave
    // its key mapping alone.
    manager.recordPairedDevice(PairingManagerFixture::device(phoneUpper, "Renamed"));
    EXPECT_EQ(manager.pairedDeviceForID(phone)->deviceName, "Renamed");
    EXPECT_TRUE(accepted(phone, replacedKey)) << "after a rename";

    manager.removePairedDevice(phone);
    EXPECT_FALSE(accepted(phone, replacedKey)) << "a removed phone";
    EXPECT_EQ(manager.pairedDeviceForID(otherPhone)->deviceId, otherPhone) << "the one left";
    EXPECT_TRUE(accepted(otherPhone, otherKey)) << "the one left";

    // A new manager starts from the stored document, so these checks show that the removal and the
    // new pairing were saved and not just held in memory.
    auto& reloaded = p.f.launch();
    p.manager = &reloaded;
    EXPECT_FALSE(accepted(phone, replacedKey)) << "a removed phone after a reload";
    EXPECT_TRUE(accepted(otherPhone, otherKey)) << "a paired phone after a reload";

    ASSERT_TRUE(reloaded.resetAllPairings());
    EXPECT_FALSE(accepted(otherPhone, otherKey)) << "after a reset";
}

// A stored document may name one phone in two spellings; the first mapping in stored order decides.
TEST(CommandSignature, TheFirstOfTwoSpellingsOfAPhoneDecides) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    auto data = f.pairedDocument();
    // The lookup below asks for `phone`, which matches the second entry letter for letter. The
    // first entry must win all the same, so an exact match gets no preference over stored order.
    data.credentialIDsByDeviceID = {{phoneUpper, credential}, {phone, pendingCredential}};
    // Gives the second mapping a readable key of its own. Without it the first mapping could win
    // simply because the second led nowhere.
    f.keychain->add(f.credentials->service(), pendingCredential, keyOf(0xD0));
    f.store(data);
    auto& manager = f.launch();
    EXPECT_EQ(manager.controlPSK(phone), keyOf(0xC0));
    auto message = signedCommand("play", std::nullopt, 1800000000.0);
    message.boundSignature =
        testsupport::referenceHmacSha256Base64(CommandSignatureTexts::bound(message), keyOf(0xC0));
    EXPECT_TRUE(manager.verifyCommandSignature(message, phone, true));
}

}  // namespace
