/*
 * Builds pairing frames and plays the phone's side of verification against a session held in the
 * same object, so tests need neither a network nor a second process. A test calls verify() first,
 * which agrees on a shared secret and sets up the phone's cipher; after that send() seals messages
 * and open() reads the replies. Both use that one cipher, whose state advances with use, so
 * messages must be sealed and opened in the order they are exchanged.
 */
#pragma once

#include <gtest/gtest.h>

#include "Tarnwick/CompanionCipher.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/CompanionSession.hpp"
#include "Tarnwick/RemoteTrustStore.hpp"
#include "TestBytes.hpp"

namespace tarnwicktest {

// The const key type matches the map's own element type, which lets the list go straight into the
// dictionary's constructor.
inline tarnwick::OPACK opackDictionary(
    std::initializer_list<std::pair<const std::string, tarnwick::OPACK>> entries) {
    return tarnwick::OPACK::dictionary(tarnwick::OPACK::Dictionary(entries));
}

// A pairing frame body: {"_pd": items}.
inline base::Bytes pairingBody(const tarnwick::TLV8List& items) {
    return opackDictionary({{"_pd", tarnwick::OPACK::bytes(tarnwick::encodeTLV8(items))}}).encode();
}

// The phone's first pair-setup message (state 1, method 0).
inline const base::Bytes pairSetupStart = pairingBody({{0, {0}}, {6, {1}}});

// The items of a pairing reply frame.
inline tarnwick::TLV8Items replyItems(const tarnwick::CompanionFrame& frame) {
    const auto body = tarnwick::OPACK::decode(frame.body);
    EXPECT_TRUE(body.has_value());
    return *tarnwick::decodeTLV8(*body->valueForKey("_pd")->asBytes());
}

// A trusted phone that verifies a session with the host's primitives and then exchanges
// encrypted messages with it; the pairing exchange itself is checked against the independent
// Node.js remote.
struct CompanionTestPhone {
    // Declaration order matters: the controller's public key is derived from longTermKey, and the
    // trusted list then copies the controller. Later edits to one of them do not reach the others.
    tarnwick::RemoteIdentity identity = tarnwick::makeRemoteIdentity();
    base::Bytes longTermKey = tarnwick::ed25519GeneratePrivateKey();
    tarnwick::PairedRemoteController controller{"phone-1", "Test iPhone",
                                                *tarnwick::ed25519PublicKey(longTermKey)};
    std::vector<tarnwick::PairedRemoteController> controllers{controller};
    tarnwick::CompanionSession session;
    tarnwick::CompanionCipher cipher;
    tarnwick::RemoteTrackpadMode mode = tarnwick::RemoteTrackpadMode::mouse;

    // No pairing window is open, so this phone can verify but not pair. The trusted list is taken
    // as it stands at the call, which is how tests revoke or forge a phone.
    tarnwick::CompanionHostState host() const {
        return {identity, "Living Room", std::nullopt, controllers, mode, 1.8e9};
    }

    tarnwick::RemoteResult<tarnwick::SessionOutput> frame(std::uint8_t type, const base::Bytes& body) {
        return session.handleFrame(type, body, host());
    }

    // Pair-verify M1 to M4; the result of M3, and the phone's cipher ready when it succeeded.
    tarnwick::RemoteResult<tarnwick::SessionOutput> tryVerify() {
        const auto ephemeral = tarnwick::x25519Generate();
        const auto m2 = frame(5, pairingBody({{6, {1}}, {3, ephemeral.publicKey}}));
        if (!m2) return m2;
        const auto items = replyItems(m2->frames.at(0));
        const auto& serverPublic = items.at(3);
        const auto shared = *tarnwick::x25519Agree(ephemeral.privateKey, serverPublic);
        const auto key =
            tarnwick::deriveKeyHKDF(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
        // The signature covers the phone's temporary key, then its identifier, then the host's
        // temporary key. The host must rebuild the same bytes in the same order, and including
        // both temporary keys ties the signature to this exchange.
        base::Bytes signedBytes = ephemeral.publicKey;
        signedBytes.insert(signedBytes.end(), controller.id.begin(), controller.id.end());
        signedBytes.insert(signedBytes.end(), serverPublic.begin(), serverPublic.end());
        const auto signature = *tarnwick::ed25519Sign(longTermKey, signedBytes);
        // Item 1 is the identifier and item 10 the signature. Both travel encrypted under the key
        // derived for this step, which is separate from the message keys below.
        const auto box = *tarnwick::sealWithLabelNonce(
            tarnwick::encodeTLV8({{1, base::toBytes(controller.id)}, {10, signature}}), key, "PV-Msg03");
        auto m4 = frame(6, pairingBody({{6, {3}}, {5, box}}));
        // The message keys come from the same shared secret under two labels, one per direction,
        // with the phone's sending key first. After a refusal the cipher keeps its default value,
        // so send() is of use only after success.
        if (m4) {
            cipher = {tarnwick::deriveKeyHKDF(shared, "", "ClientEncrypt-main"),
                      tarnwick::deriveKeyHKDF(shared, "", "ServerEncrypt-main")};
        }
        return m4;
    }

    // ASSERT macros return from the enclosing function, which must therefore be void. They end
    // this helper and not the calling test, so callers that depend on the result check it again.
    void verify() {
        const auto m4 = tryVerify();
        ASSERT_TRUE(m4.has_value());
        ASSERT_TRUE(m4->verified);
    }

    base::Bytes sealed(const tarnwick::OPACK& message) {
        const auto plaintext = message.encode();
        // The header is authenticated along with the text and must give the length actually sent,
        // including the 16-byte tag: 20 bytes of plaintext make a header for 36.
        const auto header = tarnwick::makeFrameHeader(8, plaintext.size() + 16);
        return *cipher.seal(plaintext, header);
    }

    tarnwick::RemoteResult<tarnwick::SessionOutput> send(const tarnwick::OPACK& message) {
        return frame(8, sealed(message));
    }

    // The messages of the host's reply frames, opened in order.
    std::vector<tarnwick::OPACK> open(const tarnwick::SessionOutput& output) {
        std::vector<tarnwick::OPACK> messages;
        for (const auto& reply : output.frames) {
            EXPECT_EQ(reply.type, 8);
            // The received body already includes the tag, so its size is used as it is, without
            // the 16 added when sealing.
            const auto header = tarnwick::makeFrameHeader(8, reply.body.size());
            const auto plaintext = cipher.open(reply.body, header);
            EXPECT_TRUE(plaintext.has_value());
            if (plaintext) messages.push_back(*tarnwick::OPACK::decode(*plaintext));
        }
        return messages;
    }
};

}  // namespace tarnwicktest
