#pragma once

// A TV-remote host as the remote server runs one connection: the bytes go through the frame
// reader, a pair-setup start is first checked as a genuine request, and each frame is handed
// to the session until one is refused (the server then drops the connection).
//
// A fuzzed phone cannot produce what only a key holder can (an encrypted frame, the encrypted
// part of pair-verify), so a few frame types above the real ones are read by the host as
// instructions to play the phone's part with its own keys, carrying the fuzzed bytes through:
//   0x85  pair-verify start with the phone's fixed ephemeral key (the body is ignored)
//   0x86  pair-verify finish whose encrypted items are the body, sealed with the verify key
//   0x88  an encrypted frame whose plaintext is the body, sealed with the phone's session key
// Every other type goes to the session as it came.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tarnwick/CompanionCipher.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/CompanionFrame.hpp"
#include "Tarnwick/CompanionSession.hpp"
#include "Tarnwick/OPACK.hpp"
#include "Tarnwick/RemoteTrustStore.hpp"
#include "Tarnwick/TLV8.hpp"

namespace fuzzing {

inline constexpr std::uint8_t phoneVerifyStart = 0x85;
inline constexpr std::uint8_t phoneVerifyFinish = 0x86;
inline constexpr std::uint8_t phoneSealed = 0x88;

inline base::Bytes companionPairingBody(const tarnwick::TLV8List& items) {
    return tarnwick::OPACK::dictionary({{"_pd", tarnwick::OPACK::bytes(tarnwick::encodeTLV8(items))}})
        .encode();
}

// The keys of the host and of its one trusted phone, made once per process.
struct CompanionFuzzKeys {
    tarnwick::RemoteIdentity identity = tarnwick::makeRemoteIdentity();
    base::Bytes phoneLongTermKey = tarnwick::ed25519GeneratePrivateKey();
    tarnwick::PairedRemoteController phone{"phone-1", "Fuzz Phone",
                                           *tarnwick::ed25519PublicKey(phoneLongTermKey)};
    tarnwick::X25519KeyPair phoneEphemeral = tarnwick::x25519Generate();

    static const CompanionFuzzKeys& shared() {
        static const CompanionFuzzKeys keys;
        return keys;
    }
};

class CompanionFuzzHost {
public:
    explicit CompanionFuzzHost(bool pairingWindowOpen)
        : keys_(CompanionFuzzKeys::shared()), controllers_{keys_.phone} {
        if (pairingWindowOpen) window_ = tarnwick::RemotePairingWindow{base::Uuid(), "0042", now_ + 120};
    }

    tarnwick::CompanionHostState host() const {
        return {
            keys_.identity, "Living Room", window_, controllers_, tarnwick::RemoteTrackpadMode::mouse, now_};
    }

    // One frame as the server hands it over; false once the session refused one.
    bool frame(std::uint8_t type, std::span<const std::uint8_t> body) {
        switch (type) {
            case phoneVerifyStart: return startVerify();
            case phoneVerifyFinish: return finishVerify(body);
            case phoneSealed: {
                if (!phoneCipher_) return deliver(tarnwick::companion_frame_type::encrypted, body);
                const auto header = tarnwick::makeFrameHeader(tarnwick::companion_frame_type::encrypted,
                                                              body.size() + tarnwick::chachaTagSize);
                const auto box = phoneCipher_->seal(body, header);
                return box && deliver(tarnwick::companion_frame_type::encrypted, *box);
            }
            default: return deliver(type, body);
        }
    }

    // The connection's bytes, arriving in two reads split where the input says.
    void receive(std::span<const std::uint8_t> input) {
        if (input.empty()) return;
        const std::size_t split = input[0] % (input.size());
        const auto rest = input.subspan(1);
        const std::size_t first = std::min(split, rest.size());
        if (!receiveChunk(rest.first(first))) return;
        (void)receiveChunk(rest.subspan(first));
    }

    // Runs pair-verify to the end with the trusted phone's keys.
    bool verify() {
        if (!startVerify()) return false;
        base::Bytes signedBytes = keys_.phoneEphemeral.publicKey;
        signedBytes.insert(signedBytes.end(), keys_.phone.id.begin(), keys_.phone.id.end());
        signedBytes.insert(signedBytes.end(), serverEphemeral_.begin(), serverEphemeral_.end());
        const auto signature = tarnwick::ed25519Sign(keys_.phoneLongTermKey, signedBytes);
        if (!signature) return false;
        return finishVerify(tarnwick::encodeTLV8({{1, base::toBytes(keys_.phone.id)}, {10, *signature}}));
    }

    const tarnwick::CompanionSession& session() const { return session_; }

private:
    bool receiveChunk(std::span<const std::uint8_t> chunk) {
        if (chunk.empty()) return true;
        auto frames = decoder_.append(chunk);
        if (!frames) return false;
        for (const auto& frame : *frames) {
            if (!this->frame(frame.type, frame.body)) return false;
        }
        return true;
    }

    bool deliver(std::uint8_t type, std::span<const std::uint8_t> body) {
        if (type == tarnwick::companion_frame_type::pairSetupStart &&
            !session_.validatePairingRequest(type, body))
            return false;
        auto output = session_.handleFrame(type, body, host());
        if (!output) return false;
        lastOutput_ = std::move(*output);
        return true;
    }

    bool startVerify() {
        const auto body = companionPairingBody({{6, {1}}, {3, keys_.phoneEphemeral.publicKey}});
        if (!deliver(tarnwick::companion_frame_type::pairVerifyStart, body) || lastOutput_.frames.empty())
            return false;
        const auto reply = tarnwick::OPACK::decode(lastOutput_.frames.front().body);
        const auto* items = reply ? reply->valueForKey("_pd") : nullptr;
        const auto decoded = items && items->asBytes() ? tarnwick::decodeTLV8(*items->asBytes())
                                                       : tarnwick::RemoteResult<tarnwick::TLV8Items>{};
        if (!decoded || !decoded->contains(3)) return false;
        serverEphemeral_ = decoded->at(3);
        const auto shared = tarnwick::x25519Agree(keys_.phoneEphemeral.privateKey, serverEphemeral_);
        if (!shared) return false;
        shared_ = *shared;
        verifyKey_ = tarnwick::deriveKeyHKDF(shared_, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
        return true;
    }

    bool finishVerify(std::span<const std::uint8_t> items) {
        if (verifyKey_.empty()) return false;
        const auto box = tarnwick::sealWithLabelNonce(items, verifyKey_, "PV-Msg03");
        if (!box) return false;
        if (!deliver(tarnwick::companion_frame_type::pairVerifyNext,
                     companionPairingBody({{6, {3}}, {5, *box}})))
            return false;
        if (lastOutput_.verified) {
            phoneCipher_ =
                tarnwick::CompanionCipher{tarnwick::deriveKeyHKDF(shared_, "", "ClientEncrypt-main"),
                                          tarnwick::deriveKeyHKDF(shared_, "", "ServerEncrypt-main")};
        }
        return true;
    }

    const CompanionFuzzKeys& keys_;
    std::vector<tarnwick::PairedRemoteController> controllers_;
    std::optional<tarnwick::RemotePairingWindow> window_;
    double now_ = 1.8e9;
    tarnwick::CompanionSession session_;
    tarnwick::CompanionFrameDecoder decoder_;
    tarnwick::SessionOutput lastOutput_;
    base::Bytes serverEphemeral_;
    base::Bytes shared_;
    base::Bytes verifyKey_;
    std::optional<tarnwick::CompanionCipher> phoneCipher_;
};

}  // namespace fuzzing
