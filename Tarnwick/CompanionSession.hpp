#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Bytes.hpp"
#include "Tarnwick/CompanionCipher.hpp"
#include "Tarnwick/CompanionFrame.hpp"
#include "Tarnwick/OPACK.hpp"
#include "Tarnwick/RemoteHostValues.hpp"
#include "Tarnwick/RemoteInput.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"
#include "Tarnwick/RemoteTrackpadMode.hpp"
#include "Tarnwick/SRPServer.hpp"
#include "Tarnwick/TLV8.hpp"

namespace tarnwick {

// What one frame produced.
struct SessionOutput {
    // To send, in order, before the next frame is handled.
    std::vector<CompanionFrame> frames;
    // A phone that just completed pair-setup: the server must trust it before its pair-verify.
    std::optional<PairedRemoteController> paired;
    // This frame completed pair-verify.
    bool verified = false;
    // The phone ended its remote session.
    bool ended = false;
    std::vector<RemoteInput> inputs;
};

// What the server lends a session for one frame: the session itself keeps no identity, window or
// trust list.
struct CompanionHostState {
    const RemoteIdentity& identity;
    // The host's advertised name.
    std::string_view name;
    std::optional<RemotePairingWindow> window;
    std::span<const PairedRemoteController> controllers;
    RemoteTrackpadMode mode = RemoteTrackpadMode::mouse;
    // Wall-clock seconds since 1970.
    double now = 0;
};

// The protocol state of one companion connection: pair-setup, pair-verify and, once verified, the
// encrypted control messages that become remote inputs.
class CompanionSession {
public:
    struct Setup {
        RemotePairingWindow window;
        SRPServer srp;
        bool proofVerified = false;
    };
    struct Verify {
        base::Bytes client;
        base::Bytes server;
        base::Bytes key;
        base::Bytes shared;
    };
    struct Idle {};
    struct Verified {};
    using Authentication = std::variant<Idle, Setup, Verify, Verified>;

    static constexpr std::size_t maximumPairingBodySize = 16384;

    CompanionSession();

    // One received frame, in arrival order. A failed frame changes nothing and is not answered;
    // only an encrypted frame that opened keeps its place in the phone's nonce sequence.
    RemoteResult<SessionOutput> handleFrame(std::uint8_t type, std::span<const std::uint8_t> body,
                                            const CompanionHostState& host);
    // Succeeds when the frame is a first pair-setup message this session could accept; the server
    // asks it before it asks the user to open a pairing window.
    RemoteResult<void> validatePairingRequest(std::uint8_t type, std::span<const std::uint8_t> body) const;
    // The application's real volume and mute state; announced to a started session.
    RemoteResult<std::vector<CompanionFrame>> updateAudio(double volume, bool muted);
    // A type-8 frame carrying the value; advances the output counter.
    RemoteResult<CompanionFrame> sealMessage(const OPACK& message);

    const Authentication& authentication() const { return authentication_; }
    const std::optional<CompanionCipher>& cipher() const { return cipher_; }
    const std::optional<PairedRemoteController>& controller() const { return controller_; }
    bool sessionStarted() const { return sessionStarted_; }
    std::int64_t remoteSessionID() const { return remoteSessionID_; }
    std::uint32_t nextRequestID() const { return nextRequestID_; }
    std::optional<std::int64_t> siriEndpointRequestID() const { return siriEndpointRequestID_; }
    double volume() const { return volume_; }
    bool muted() const { return muted_; }

    // The server's current audio state, for the replies of the next frame; announces nothing.
    void setAudio(double volume, bool muted) {
        volume_ = volume;
        muted_ = muted;
    }
    // The trackpad mode changed: a touch in progress is forgotten.
    void clearTouch();

    static SessionOutput pairingReply(std::uint8_t type, const TLV8List& items, bool passwordType);

private:
    using Point = std::pair<double, double>;

    RemoteResult<SessionOutput> dispatch(std::uint8_t type, std::span<const std::uint8_t> body,
                                         const CompanionHostState& host);
    RemoteResult<SessionOutput> pairSetupStart(std::uint8_t type, std::span<const std::uint8_t> body,
                                               const CompanionHostState& host);
    RemoteResult<SessionOutput> pairSetupProof(const TLV8Items& items, const CompanionHostState& host);
    RemoteResult<SessionOutput> pairSetupExchange(const TLV8Items& items, const CompanionHostState& host);
    RemoteResult<SessionOutput> pairVerifyStart(const TLV8Items& items, const CompanionHostState& host);
    RemoteResult<SessionOutput> pairVerifyFinish(const TLV8Items& items, const CompanionHostState& host);
    RemoteResult<const Setup*> activeSetup(bool proofVerified, const CompanionHostState& host) const;

    RemoteResult<SessionOutput> handleEncrypted(std::span<const std::uint8_t> body,
                                                const CompanionHostState& host);
    RemoteResult<SessionOutput> handleMessage(const OPACK& message, const RemoteIdentity& identity,
                                              RemoteTrackpadMode mode);
    RemoteResult<std::vector<RemoteInput>> handleTouch(const OPACK& content, RemoteTrackpadMode mode);

    Authentication authentication_;
    std::optional<CompanionCipher> cipher_;
    std::optional<PairedRemoteController> controller_;
    bool sessionStarted_ = false;
    std::int64_t remoteSessionID_ = 1;
    std::uint32_t nextRequestID_ = 1;
    std::optional<std::int64_t> siriEndpointRequestID_;
    std::optional<Point> touchOrigin_;
    std::optional<Point> touchLast_;
    double touchDistance_ = 0;
    double volume_ = 0.5;
    bool muted_ = false;
};

// The 23 message identifiers the host knows; others are logged as "other".
const std::vector<std::string_view>& knownMessageIdentifiers();
// A message's identifier fit for a log line: a known one, "other" or "missing".
std::string sanitizedCommandName(const OPACK& message);

}  // namespace tarnwick
