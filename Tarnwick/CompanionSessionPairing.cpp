// Pair-setup (PIN pairing by SRP, M1 to M6) and pair-verify (X25519 with Ed25519 signatures, M1 to
// M4) of a companion session.
#include <algorithm>
#include <cstring>

#include "Base/Crypto.hpp"
#include "Base/Graphemes.hpp"
#include "Base/Utf8.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/CompanionSession.hpp"
#include "Tarnwick/RemoteAddressHashes.hpp"

namespace tarnwick {
namespace {

using base::Bytes;

namespace item {
// Type bytes of the TLV8 items. The same numbers serve the outer "_pd" items and the items
// decrypted from encryptedData, so findItem can be used on both levels.
constexpr std::uint8_t identifier = 1;
constexpr std::uint8_t salt = 2;
constexpr std::uint8_t publicKey = 3;
constexpr std::uint8_t proof = 4;
constexpr std::uint8_t encryptedData = 5;
constexpr std::uint8_t state = 6;
constexpr std::uint8_t signature = 10;
constexpr std::uint8_t info = 17;
constexpr std::uint8_t pairingFlags = 27;
}  // namespace item

constexpr std::string_view hostModel = "AppleTV14,1";
// Stands in when the information item is absent, its record has no string "name", or
// graphemePrefix yields no value.
constexpr std::string_view defaultControllerName = "iPhone / iPad";
constexpr std::size_t maximumControllerNameLength = 80;
constexpr std::size_t maximumIdentifierSize = 256;

// Joins the parts in the order given, with no lengths or separators between them. Signatures are
// made and checked over exactly these bytes, so the order at each call site is part of the
// protocol.
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes joined;
    for (const auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The pointer refers into the map itself, so it holds only while items is alive and unchanged. A
// missing type gives null, which callers test before use.
const Bytes* findItem(const TLV8Items& items, std::uint8_t type) {
    const auto found = items.find(type);
    return found == items.end() ? nullptr : &found->second;
}

struct PairingMessage {
    std::uint8_t state = 0;
    TLV8Items items;
};

// The "_pd" items of a pairing frame body, with its one-byte state item.
RemoteResult<PairingMessage> decodePairingMessage(std::span<const std::uint8_t> body) {
    const auto message = OPACK::decode(body);
    if (!message) return failure(message.error());
    const OPACK* payload = message->valueForKey("_pd");
    if (payload == nullptr || payload->asBytes() == nullptr) return failure(RemoteProtocolError::malformed);
    auto items = decodeTLV8(*payload->asBytes());
    if (!items) return failure(items.error());
    const Bytes* state = findItem(*items, item::state);
    if (state == nullptr || state->size() != 1) return failure(RemoteProtocolError::malformed);
    // The state pointer refers into items. Braced initializers are evaluated left to right, so the
    // state byte is copied out before the map is moved away.
    return PairingMessage{(*state)[0], std::move(*items)};
}

struct ControllerKey {
    std::string identifier;
    Bytes publicKey;
};

// Reads the phone's long-term identity from the decrypted M5 items. The identifier must be 1 to
// 256 bytes of valid UTF-8 without a NUL byte, and the key must be exactly 32 bytes, the size of
// an Ed25519 public key.
RemoteResult<ControllerKey> controllerFromPairingTLV(const TLV8Items& items) {
    const Bytes* identifier = findItem(items, item::identifier);
    const Bytes* publicKey = findItem(items, item::publicKey);
    if (identifier == nullptr || identifier->empty() || identifier->size() > maximumIdentifierSize ||
        publicKey == nullptr || publicKey->size() != 32) {
        return failure(RemoteProtocolError::malformed);
    }
    std::string text = base::toString(*identifier);
    if (!base::isValidUtf8(text) || text.find('\0') != std::string::npos)
        return failure(RemoteProtocolError::malformed);
    return ControllerKey{std::move(text), *publicKey};
}

// The phone's name from its information record, cut to 80 characters.
RemoteResult<std::string> controllerName(const TLV8Items& items) {
    const Bytes* info = findItem(items, item::info);
    if (info == nullptr) return std::string(defaultControllerName);
    // A record that is present but does not decode is an error, unlike a missing name, which falls
    // back to the default.
    const auto record = OPACK::decode(*info);
    if (!record) return failure(record.error());
    const OPACK* name = record->valueForKey("name");
    if (name == nullptr || name->asString() == nullptr) return std::string(defaultControllerName);
    const auto prefix = base::graphemePrefix(*name->asString(), maximumControllerNameLength);
    return std::string(prefix.value_or(defaultControllerName));
}

// The record sent to the phone inside M6. Both MAC entries carry one value computed from the host
// identifier, and altIRK is computed from the signing key.
Bytes hostInformationRecord(const CompanionHostState& host) {
    const auto& identity = host.identity;
    const auto mac = pseudoMACAddress(identity.identifier);
    const auto irk = truncatedKeyDigest(identity.signingKey);
    OPACK::Dictionary record;
    record["name"] = OPACK::string(std::string(host.name));
    record["model"] = OPACK::string(std::string(hostModel));
    record["accountID"] = OPACK::string(identity.identifier);
    record["mac"] = OPACK::bytes(Bytes(mac.begin(), mac.end()));
    record["wifiMAC"] = OPACK::bytes(Bytes(mac.begin(), mac.end()));
    record["altIRK"] = OPACK::bytes(Bytes(irk.begin(), irk.end()));
    return OPACK::dictionary(std::move(record)).encode();
}

// Draws four random bytes and adds one, giving 1 to 0xFFFFFFFF. A draw of 0 becomes 1 and
// 0xFFFFFFFE becomes 0xFFFFFFFF, while 0xFFFFFFFF is drawn again because adding one would wrap to
// 0.
std::uint32_t randomSessionNumber() {
    // Uniform below 2^32 - 1, plus one: never 0.
    for (;;) {
        const auto bytes = base::randomBytes(4);
        std::uint32_t drawn = 0;
        std::memcpy(&drawn, bytes.data(), sizeof drawn);
        if (drawn != 0xFFFFFFFFu) return drawn + 1;
    }
}

}  // namespace

// The number is drawn once per constructed session. The working copy in handleFrame is
// copy-constructed, so it keeps this number instead of drawing another.
CompanionSession::CompanionSession() : remoteSessionID_(randomSessionNumber()) {}

// Runs one frame as a transaction. Handlers may change members at any point, because a failure
// discards the copy they worked on: a refused M3, for example, leaves the held Setup with
// proofVerified still false.
RemoteResult<SessionOutput> CompanionSession::handleFrame(std::uint8_t type,
                                                          std::span<const std::uint8_t> body,
                                                          const CompanionHostState& host) {
    // Every frame runs on a working copy that is kept only on success.
    CompanionSession working = *this;
    auto output = working.dispatch(type, body, host);
    // On failure the input counter is the one member that can be carried over, and only when a
    // cipher exists both before and after the frame. Everything else the refused frame changed is
    // dropped.
    if (output) {
        *this = std::move(working);
    } else if (type == companion_frame_type::encrypted && cipher_ && working.cipher_) {
        // A frame that opened but was then refused still used its nonce on the phone's side; a
        // rolled-back counter would make every later frame of the connection fail to open.
        cipher_->inputCounter = working.cipher_->inputCounter;
    }
    return output;
}

// Chooses the handler. The order of the checks matters: encrypted frames and empty noOp frames are
// taken first, because the controller check below refuses every other frame once the phone is
// verified.
RemoteResult<SessionOutput> CompanionSession::dispatch(std::uint8_t type, std::span<const std::uint8_t> body,
                                                       const CompanionHostState& host) {
    if (type == companion_frame_type::encrypted) return handleEncrypted(body, host);
    if (type == companion_frame_type::noOp && body.empty()) return SessionOutput{};
    if (controller_) return failure(RemoteProtocolError::invalidState);
    // The range test relies on the pair-setup and pair-verify frame types being numbered
    // consecutively.
    if (type < companion_frame_type::pairSetupStart || type > companion_frame_type::pairVerifyNext) {
        return failure(RemoteProtocolError::invalidState);
    }
    // The size limit comes before decoding, so an oversized body is never parsed.
    if (body.size() > maximumPairingBodySize) return failure(RemoteProtocolError::invalidState);
    auto message = decodePairingMessage(body);
    if (!message) return failure(message.error());

    namespace frame = companion_frame_type;
    // A step is chosen by frame type and state together. A pairSetupNext frame with state 3 goes
    // to the proof and with state 5 to the exchange, while state 4 matches nothing and is refused.
    // Whether the step fits the session's progress is checked in the handlers.
    const auto state = message->state;
    if (type == frame::pairSetupStart && state == 1) return pairSetupStart(type, body, host);
    if (type == frame::pairSetupNext && state == 3) return pairSetupProof(message->items, host);
    if (type == frame::pairSetupNext && state == 5) return pairSetupExchange(message->items, host);
    if (type == frame::pairVerifyStart && state == 1) return pairVerifyStart(message->items, host);
    if (type == frame::pairVerifyNext && state == 3) return pairVerifyFinish(message->items, host);
    return failure(RemoteProtocolError::invalidState);
}

// Tells whether a pair-setup M1 would be acceptable now, without changing the session. It decodes
// the body itself, so it does not depend on dispatch having run first.
RemoteResult<void> CompanionSession::validatePairingRequest(std::uint8_t type,
                                                            std::span<const std::uint8_t> body) const {
    if (controller_ || type != companion_frame_type::pairSetupStart || body.size() > maximumPairingBodySize) {
        return failure(RemoteProtocolError::invalidState);
    }
    // Only an idle session or one in the middle of pair-verify may begin pair-setup. A second M1
    // while a Setup is held is refused, so it cannot replace the SRP values already sent.
    if (!std::holds_alternative<Verify>(authentication_) && !std::holds_alternative<Idle>(authentication_)) {
        return failure(RemoteProtocolError::invalidState);
    }
    const auto message = decodePairingMessage(body);
    if (!message) return failure(message.error());
    if (message->state != 1) return failure(RemoteProtocolError::malformed);
    return {};
}

// Wraps the items in the "_pd" entry of an OPACK dictionary, as a single frame. The "_pwTy" entry
// is added only when passwordType is set, which among the callers here is M2 alone.
SessionOutput CompanionSession::pairingReply(std::uint8_t type, const TLV8List& items, bool passwordType) {
    OPACK::Dictionary body;
    body["_pd"] = OPACK::bytes(encodeTLV8(items));
    if (passwordType) body["_pwTy"] = OPACK::integer(1);
    SessionOutput output;
    output.frames.push_back(CompanionFrame{type, OPACK::dictionary(std::move(body)).encode()});
    return output;
}

RemoteResult<SessionOutput> CompanionSession::pairSetupStart(std::uint8_t type,
                                                             std::span<const std::uint8_t> body,
                                                             const CompanionHostState& host) {
    if (const auto valid = validatePairingRequest(type, body); !valid) return failure(valid.error());
    // The window ends at expiresAt itself: with expiresAt equal to now, pairing is already closed.
    if (!host.window || host.window->expiresAt <= host.now)
        return failure(RemoteProtocolError::pairingClosed);
    // A pair-verify in progress is dropped; the validation above refused every other state.
    const auto privateKey = secureRandomData(32);
    // The private key and the salt are drawn anew for each start, so SRP values are not carried
    // from one setup to the next.
    const auto salt = secureRandomData(16);
    if (!privateKey || !salt) return failure(RemoteProtocolError::authentication);
    auto srp = SRPServer::make(host.window->pin, *privateKey, *salt);
    if (!srp) return failure(srp.error());

    // M2 must be built before the SRP server is moved into the Setup below, since it reads the
    // salt and public key from it.
    auto output = pairingReply(companion_frame_type::pairSetupNext,
                               {{item::state, {0x02}},
                                {item::salt, srp->salt()},
                                {item::publicKey, srp->publicKey()},
                                {item::pairingFlags, {0x01}}},
                               true);
    // The window is copied into the Setup so that M3 and M5 can be held to the window M1 began
    // under. The false marks that the phone's proof has not been accepted yet.
    authentication_ = Setup{*host.window, std::move(*srp), false};
    return output;
}

// The setup in progress, provided the pairing window it began under is still the open one.
RemoteResult<const CompanionSession::Setup*> CompanionSession::activeSetup(
    bool proofVerified, const CompanionHostState& host) const {
    // The returned pointer refers into authentication_, so callers must finish with it before they
    // assign a new state.
    const auto* setup = std::get_if<Setup>(&authentication_);
    // M3 asks for false and M5 for true. This keeps M5 from running before the proof is accepted,
    // and M3 from running again afterwards.
    if (setup == nullptr || setup->proofVerified != proofVerified)
        return failure(RemoteProtocolError::invalidState);
    // Comparing ids ends the setup when the host has closed the window or opened another. The
    // expiry is taken from the copy made at M1, so a later change to the host's expiry for the
    // same window has no effect here.
    if (!host.window || host.window->id != setup->window.id || setup->window.expiresAt <= host.now) {
        return failure(RemoteProtocolError::invalidState);
    }
    return setup;
}

// Handles M3 and answers with M4: checks the phone's SRP proof, then returns the server's own.
RemoteResult<SessionOutput> CompanionSession::pairSetupProof(const TLV8Items& items,
                                                             const CompanionHostState& host) {
    const auto setup = activeSetup(false, host);
    if (!setup) return failure(setup.error());
    const Bytes* clientPublicKey = findItem(items, item::publicKey);
    const Bytes* clientProof = findItem(items, item::proof);
    if (clientPublicKey == nullptr || clientProof == nullptr)
        return failure(RemoteProtocolError::invalidState);

    // The held Setup is const here, so the proofs are computed on a copy, which is stored only
    // after the phone's proof has been accepted.
    SRPServer srp = (*setup)->srp;
    if (const auto computed = srp.computeProofs(*clientPublicKey); !computed)
        return failure(computed.error());
    // The client proof is checked before the reply is built, so the server proof is sent only to a
    // phone whose own proof matched.
    if (!srp.proof() || !srp.serverProof() || !srp.acceptClientProof(*clientProof)) {
        return failure(RemoteProtocolError::authentication);
    }
    auto output = pairingReply(companion_frame_type::pairSetupNext,
                               {{item::state, {0x04}}, {item::proof, *srp.serverProof()}}, false);
    // The new Setup is fully built before the assignment replaces the old one, so reading the
    // window through the old pointer is still valid.
    authentication_ = Setup{(*setup)->window, std::move(srp), true};
    return output;
}

// Handles M5 and answers with M6: both sides exchange long-term Ed25519 keys, encrypted under a
// key derived from the SRP session key.
RemoteResult<SessionOutput> CompanionSession::pairSetupExchange(const TLV8Items& items,
                                                                const CompanionHostState& host) {
    const auto setup = activeSetup(true, host);
    if (!setup || !(*setup)->srp.sessionKey()) return failure(RemoteProtocolError::invalidState);
    const Bytes* encrypted = findItem(items, item::encryptedData);
    if (encrypted == nullptr) return failure(RemoteProtocolError::invalidState);
    // A reference into the held Setup, so every key must be derived from it before the state is
    // set to Idle.
    const Bytes& sessionKey = *(*setup)->srp.sessionKey();

    // This one key opens M5 and seals M6. The different nonce labels, PS-Msg05 and PS-Msg06, keep
    // the two messages from sharing a key and nonce pair.
    const auto encryptKey = deriveKeyHKDF(sessionKey, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    const auto plaintext = openWithLabelNonce(*encrypted, encryptKey, "PS-Msg05");
    if (!plaintext) return failure(plaintext.error());
    const auto subItems = decodeTLV8(*plaintext);
    if (!subItems) return failure(subItems.error());
    const auto controller = controllerFromPairingTLV(*subItems);
    if (!controller) return failure(controller.error());

    // The first signed part is derived from the SRP session key, which ties the signature to this
    // setup: one made in another session would cover different bytes. The public key comes from
    // the message itself, so the signature shows that the phone holds the matching private key.
    const auto controllerX =
        deriveKeyHKDF(sessionKey, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    const Bytes* signature = findItem(*subItems, item::signature);
    if (signature == nullptr ||
        !ed25519Verify(controller->publicKey,
                       concat({controllerX, base::asBytes(controller->identifier), controller->publicKey}),
                       *signature)) {
        return failure(RemoteProtocolError::authentication);
    }

    const auto& identity = host.identity;
    const auto accessoryLTPK = ed25519PublicKey(identity.signingKey);
    if (!accessoryLTPK) return failure(accessoryLTPK.error());
    // The host's signature mirrors the phone's: derived value, identifier, public key. It uses its
    // own salt and info strings, so the two sides sign different derived values.
    const auto accessoryX =
        deriveKeyHKDF(sessionKey, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
    const auto accessorySignature = ed25519Sign(
        identity.signingKey, concat({accessoryX, base::asBytes(identity.identifier), *accessoryLTPK}));
    if (!accessorySignature) return failure(accessorySignature.error());

    const Bytes reply = encodeTLV8({{item::identifier, base::toBytes(identity.identifier)},
                                    {item::publicKey, *accessoryLTPK},
                                    {item::signature, *accessorySignature},
                                    {item::info, hostInformationRecord(host)}});
    const auto sealed = sealWithLabelNonce(reply, encryptKey, "PS-Msg06");
    if (!sealed) return failure(sealed.error());
    // Read before any state changes, so an undecodable information record fails the whole exchange
    // and no pairing is reported.
    const auto name = controllerName(*subItems);
    if (!name) return failure(name.error());

    auto output = pairingReply(companion_frame_type::pairSetupNext,
                               {{item::state, {0x06}}, {item::encryptedData, *sealed}}, false);
    // The session only reports the new pairing. The host state is const here, and pairVerifyFinish
    // looks the phone up in host.controllers, so the caller has to add this entry there before
    // pair-verify can succeed.
    output.paired = PairedRemoteController{controller->identifier, *name, controller->publicKey};
    // The phone verifies next, on this connection or a new one.
    authentication_ = Idle{};
    return output;
}

// Handles pair-verify M1 and answers with M2. It requires Idle, so a second start while a Verify
// is held is refused; the client key must be the 32 bytes X25519 uses.
RemoteResult<SessionOutput> CompanionSession::pairVerifyStart(const TLV8Items& items,
                                                              const CompanionHostState& host) {
    const Bytes* clientPublicKey = findItem(items, item::publicKey);
    if (!std::holds_alternative<Idle>(authentication_) || clientPublicKey == nullptr ||
        clientPublicKey->size() != 32) {
        return failure(RemoteProtocolError::invalidState);
    }
    const auto ephemeral = x25519Generate();
    const auto shared = x25519Agree(ephemeral.privateKey, *clientPublicKey);
    if (!shared) return failure(shared.error());
    const auto key = deriveKeyHKDF(*shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");

    const auto& identity = host.identity;
    // The host signs its ephemeral key, its identifier, then the phone's ephemeral key. In M3 the
    // phone signs with the two ephemeral keys swapped, so neither signature can pass for the
    // other.
    const auto signature =
        ed25519Sign(identity.signingKey,
                    concat({ephemeral.publicKey, base::asBytes(identity.identifier), *clientPublicKey}));
    if (!signature) return failure(signature.error());
    const auto sealed = sealWithLabelNonce(
        encodeTLV8({{item::identifier, base::toBytes(identity.identifier)}, {item::signature, *signature}}),
        key, "PV-Msg02");
    if (!sealed) return failure(sealed.error());

    auto output = pairingReply(
        companion_frame_type::pairVerifyNext,
        {{item::state, {0x02}}, {item::publicKey, ephemeral.publicKey}, {item::encryptedData, *sealed}},
        false);
    // Keeps what M3 needs: both ephemeral public keys for the signed bytes, the key that opens the
    // message, and the shared secret from which the connection keys are derived.
    authentication_ = Verify{*clientPublicKey, ephemeral.publicKey, key, *shared};
    return output;
}

// Handles M3 and answers with M4. Success requires a signature by a controller the host already
// lists, made over the ephemeral keys of this very exchange.
RemoteResult<SessionOutput> CompanionSession::pairVerifyFinish(const TLV8Items& items,
                                                               const CompanionHostState& host) {
    const auto* verify = std::get_if<Verify>(&authentication_);
    const Bytes* encrypted = findItem(items, item::encryptedData);
    if (verify == nullptr || encrypted == nullptr) return failure(RemoteProtocolError::invalidState);
    const auto plaintext = openWithLabelNonce(*encrypted, verify->key, "PV-Msg03");
    if (!plaintext) return failure(plaintext.error());
    const auto subItems = decodeTLV8(*plaintext);
    if (!subItems) return failure(subItems.error());

    const Bytes* identifier = findItem(*subItems, item::identifier);
    const Bytes* signature = findItem(*subItems, item::signature);
    if (identifier == nullptr || signature == nullptr) return failure(RemoteProtocolError::authentication);
    const std::string id = base::toString(*identifier);
    const auto trusted = std::find_if(host.controllers.begin(), host.controllers.end(),
                                      [&id](const auto& controller) { return controller.id == id; });
    // The end test must stand before the signature check, which dereferences the match. An unknown
    // identifier and a wrong signature return the same error.
    if (!base::isValidUtf8(id) || trusted == host.controllers.end() ||
        !ed25519Verify(trusted->publicKey, concat({verify->client, base::asBytes(id), verify->server}),
                       *signature)) {
        return failure(RemoteProtocolError::authentication);
    }

    // From here on dispatch refuses every pairing frame, since it tests controller_ before looking
    // at the frame type range.
    controller_ = *trusted;
    // Each direction gets its own key from the shared secret, so both counters can start at 0
    // without the two sides using the same key and nonce.
    cipher_ = CompanionCipher{deriveKeyHKDF(verify->shared, "", "ServerEncrypt-main"),
                              deriveKeyHKDF(verify->shared, "", "ClientEncrypt-main"), 0, 0};
    // This destroys the Verify that the pointer above refers to, so it has to follow the
    // derivation of the connection keys.
    authentication_ = Verified{};
    // M4 carries only its state and goes out as a plain pairing frame, although the cipher is
    // already in place.
    auto output = pairingReply(companion_frame_type::pairVerifyNext, {{item::state, {0x04}}}, false);
    output.verified = true;
    return output;
}

// Clears the touch origin, last point and distance together, so no part of an earlier touch is
// left to mix with the next one.
void CompanionSession::clearTouch() {
    touchOrigin_.reset();
    touchLast_.reset();
    touchDistance_ = 0;
}

}  // namespace tarnwick
