// The encrypted control messages of a verified companion session: remote sessions, touch and
// buttons, media and volume, and the host's status events.
#include <algorithm>
#include <cmath>

#include "Base/Log.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/CompanionSession.hpp"
#include "Tarnwick/RemoteAddressHashes.hpp"

namespace tarnwick {
namespace {

// Built at the first call and kept, so the lines of this protocol share one logger.
const base::Logger& protocolLog() {
    static const base::Logger logger("org.velmark.Orvanta.AppleTVRemote", "Protocol");
    return logger;
}

namespace message_type {
// Requests are answered, events are carried out without a reply, and a response can only settle
// the pending Siri endpoint request.
constexpr std::int64_t event = 1;
constexpr std::int64_t request = 2;
constexpr std::int64_t response = 3;
}  // namespace message_type

// The value several status contents report as "state".
constexpr std::int64_t activeState = 3;
// The same value goes into the status events and the FetchMediaControlStatus reply, so the phone
// is not told two different things.
constexpr std::int64_t mediaControlFlags = 256;
// Limit for the absolute value of a coordinate. A touch message beyond it is refused as a whole,
// while 10000 itself still passes.
constexpr double largestTouchCoordinate = 10000;
// A touch that stayed below this distance on both axes is a tap: 9.9 counts as one, 10 does not.
constexpr double tapTravel = 10;
// Outside mouse mode a touch must end at least this far from its origin on one axis to become an
// arrow button. Between a tap and this distance it does nothing.
constexpr double swipeReach = 150;

// Codes without a case, such as 11 or 15, give no button. The caller then delivers no input but
// still answers the request.
std::optional<RemoteButton> buttonForHIDCode(std::int64_t code) {
    switch (code) {
        case 1: return RemoteButton::up;
        case 2: return RemoteButton::down;
        case 3: return RemoteButton::left;
        case 4: return RemoteButton::right;
        case 5: return RemoteButton::back;
        case 6: return RemoteButton::select;
        case 7: return RemoteButton::home;
        case 8: return RemoteButton::volumeUp;
        case 9: return RemoteButton::volumeDown;
        case 10: return RemoteButton::siri;
        case 12: return RemoteButton::sleep;
        case 13: return RemoteButton::wake;
        case 14: return RemoteButton::playPause;
        case 18: return RemoteButton::mute;
        case 19: return RemoteButton::power;
        default: return std::nullopt;
    }
}

OPACK dictionaryOf(std::initializer_list<std::pair<const std::string, OPACK>> entries) {
    return OPACK::dictionary(OPACK::Dictionary(entries));
}

OPACK mediaControlStatus() {
    return dictionaryOf({{"MediaControlFlags", OPACK::integer(mediaControlFlags)}});
}

OPACK stateContent() {
    return dictionaryOf({{"state", OPACK::integer(activeState)}});
}

// A missing key gives nullopt, so callers need one test for it and for a value that asInteger
// declines.
std::optional<std::int64_t> integerEntry(const OPACK& content, std::string_view key) {
    const OPACK* value = content.valueForKey(key);
    return value == nullptr ? std::nullopt : value->asInteger();
}

// What one message asks of the host, collected before anything is sealed.
struct MessageEffects {
    // Becomes the reply's "_c" dictionary.
    OPACK::Dictionary response;
    // Placed at the top level of the reply, beside "_c"; the error fields of a declined Siri start
    // travel here.
    OPACK::Dictionary responseExtras;
    // Cleared by "_interest", which gets no reply even when it arrives as a request.
    bool respond = true;
    // Sealed after the reply, in the order they were added.
    std::vector<std::pair<std::string, OPACK>> events;
    // Asks for a request of the host's own, sealed after the reply and the events.
    bool requestSiriEndpoint = false;
    SessionOutput output;
};

// Tells whether the coordinates were present and numeric but not their values, and passes the
// command name through sanitizedCommandName, so text chosen by the phone stays out of the log. A
// missing type or phase is written as 0.
void logRejected(const OPACK& message, bool started) {
    const OPACK* rawContent = message.valueForKey("_c");
    const OPACK content = rawContent ? *rawContent : OPACK::dictionary({});
    const OPACK* x = content.valueForKey("_cx");
    const OPACK* y = content.valueForKey("_cy");
    const auto type = message.valueForKey("_t") ? message.valueForKey("_t")->asInteger() : std::nullopt;
    protocolLog().error(
        "Control rejected command={} messageType={} phase={} hasX={} hasY={} numericX={} numericY={} "
        "started={}",
        base::pub(sanitizedCommandName(message)), type.value_or(0), integerEntry(content, "_tPh").value_or(0),
        x != nullptr, y != nullptr, x != nullptr && x->doubleValue().has_value(),
        y != nullptr && y->doubleValue().has_value(), started);
}

}  // namespace

// handleMessage does not consult this list, and some names in it, such as "_tiStop", have no
// branch there. A new command therefore needs a branch for its effect and an entry here for its
// name in the log. The views point at string literals, which live as long as the program.
const std::vector<std::string_view>& knownMessageIdentifiers() {
    static const std::vector<std::string_view> identifiers{"_sessionStart",
                                                           "TVRCSessionStart",
                                                           "_sessionStop",
                                                           "_systemInfo",
                                                           "SystemInfo",
                                                           "_hidC",
                                                           "_hidT",
                                                           "_touchStart",
                                                           "_touchStop",
                                                           "_interest",
                                                           "_mcc",
                                                           "MediaControlCommand",
                                                           "FetchAttentionState",
                                                           "FetchMediaControlStatus",
                                                           "FetchSiriRemoteInfo",
                                                           "FetchCurrentNowPlayingInfoEvent",
                                                           "FetchLaunchableApplicationsEvent",
                                                           "_tiStart",
                                                           "_tiStop",
                                                           "_siriStart",
                                                           "_siriStop",
                                                           "_siriEndpoint",
                                                           "_siA"};
    return identifiers;
}

// Looks for the name as handleMessage does: "_i" first, then "model" when "_i" is absent or not a
// string. If the two lookups drifted apart, the log would name a different command than the one
// handled.
std::string sanitizedCommandName(const OPACK& message) {
    if (message.asDictionary() == nullptr) return "missing";
    const OPACK* identifier = message.valueForKey("_i");
    if (identifier == nullptr || identifier->asString() == nullptr) identifier = message.valueForKey("model");
    if (identifier == nullptr || identifier->asString() == nullptr) return "missing";
    const auto& known = knownMessageIdentifiers();
    const std::string& name = *identifier->asString();
    return std::find(known.begin(), known.end(), name) != known.end() ? name : "other";
}

RemoteResult<CompanionFrame> CompanionSession::sealMessage(const OPACK& message) {
    const auto plaintext = message.encode();
    // The header is authenticated along with the message, so it must already state the sealed
    // size: 20 bytes of plaintext plus the 16-byte tag give a length of 36. CompanionFrame::wire
    // later writes the same number from the body's size. Frames must be sent in the order they
    // were sealed, since the nonce counts them and is not sent along.
    const auto header = makeFrameHeader(companion_frame_type::encrypted, plaintext.size() + chachaTagSize);
    if (!cipher_) return failure(RemoteProtocolError::authentication);
    auto body = cipher_->seal(plaintext, header);
    if (!body) return failure(body.error());
    return CompanionFrame{companion_frame_type::encrypted, std::move(*body)};
}

// The values are stored before the session is tested, so a phone that starts its session later
// still gets the current state. The events carry the flags and the mute state but not the volume,
// which the phone reads with media command 5.
RemoteResult<std::vector<CompanionFrame>> CompanionSession::updateAudio(double volume, bool muted) {
    volume_ = volume;
    muted_ = muted;
    if (!std::holds_alternative<Verified>(authentication_) || !sessionStarted_)
        return std::vector<CompanionFrame>{};
    std::vector<CompanionFrame> frames;
    const OPACK status = dictionaryOf(
        {{"MediaControlFlags", OPACK::integer(mediaControlFlags)}, {"Muted", OPACK::boolean(muted)}});
    const OPACK playerFlags = dictionaryOf({{"_mcF", OPACK::integer(mediaControlFlags)}});
    for (const auto& [name, content] :
         {std::pair{"MediaControlStatus", status}, std::pair{"_iMC", playerFlags}}) {
        auto frame = sealMessage(dictionaryOf(
            {{"_i", OPACK::string(name)}, {"_t", OPACK::integer(message_type::event)}, {"_c", content}}));
        if (!frame) return failure(frame.error());
        frames.push_back(std::move(*frame));
    }
    return frames;
}

// The checks for a verified and still trusted phone come before the decryption, so a frame refused
// there leaves the input counter alone. Once the frame has opened, the counter has moved on, even
// if the message then fails to decode or is rejected.
RemoteResult<SessionOutput> CompanionSession::handleEncrypted(std::span<const std::uint8_t> body,
                                                              const CompanionHostState& host) {
    if (!std::holds_alternative<Verified>(authentication_) || !controller_) {
        return failure(RemoteProtocolError::authentication);
    }
    // A phone removed from the trusted list is cut off at its next frame.
    const bool stillTrusted =
        std::any_of(host.controllers.begin(), host.controllers.end(), [this](const auto& controller) {
            // Both the id and the key must match: if the list now holds another key under the same
            // id, the connection made with the old key is refused.
            return controller.id == controller_->id && controller.publicKey == controller_->publicKey;
        });
    if (!stillTrusted || !cipher_) return failure(RemoteProtocolError::authentication);

    // Rebuilt from the received length, which includes the tag, because the phone authenticated
    // these four bytes as additional data. Any difference makes the open fail.
    const auto header = makeFrameHeader(companion_frame_type::encrypted, body.size());
    const auto plaintext = cipher_->open(body, header);
    if (!plaintext) return failure(plaintext.error());
    const auto message = OPACK::decode(*plaintext);
    if (!message) {
        protocolLog().error("Control decode rejected bytes={}", plaintext->size());
        return failure(message.error());
    }
    auto output = handleMessage(*message, host.identity, host.mode);
    if (!output) logRejected(*message, sessionStarted_);
    return output;
}

// Works in three steps: read the envelope, let one branch collect its effects, then seal what is
// to be sent. Sealing comes last so that a message refused in its branch uses up no output
// counter. The frames leave in a fixed order: the reply, the events, then the Siri endpoint
// request. An identifier without a branch is not an error, and as a request it still gets a reply
// with empty content.
RemoteResult<SessionOutput> CompanionSession::handleMessage(const OPACK& message,
                                                            const RemoteIdentity& identity,
                                                            RemoteTrackpadMode mode) {
    const auto* fields = message.asDictionary();
    if (fields == nullptr) return failure(RemoteProtocolError::malformed);
    // An empty dictionary, a message without a type and an unknown type are passed over in
    // silence, while a value that is not a dictionary is an error.
    if (fields->empty()) return SessionOutput{};
    const auto type = integerEntry(message, "_t");
    if (!type) return SessionOutput{};
    if (*type == message_type::response) {
        const auto transaction = integerEntry(message, "_x");
        // Only the answer to the latest endpoint request clears the mark; other responses have no
        // effect.
        if (siriEndpointRequestID_ && transaction == siriEndpointRequestID_) siriEndpointRequestID_.reset();
        return SessionOutput{};
    }
    if (*type != message_type::event && *type != message_type::request) return SessionOutput{};

    const OPACK* identifierValue = message.valueForKey("_i");
    if (identifierValue == nullptr || identifierValue->asString() == nullptr)
        identifierValue = message.valueForKey("model");
    if (identifierValue == nullptr || identifierValue->asString() == nullptr) {
        return failure(RemoteProtocolError::malformed);
    }
    const std::string& identifier = *identifierValue->asString();
    const auto transaction = integerEntry(message, "_x");
    const OPACK* rawContent = message.valueForKey("_c");
    // A missing "_c" becomes an empty dictionary, so the branches can look up keys without testing
    // for it.
    const OPACK content = rawContent ? *rawContent : OPACK::dictionary({});

    MessageEffects effects;
    // The error is a parameter because setting the volume reports `malformed` outside a session,
    // where the other commands report `invalidState`.
    auto requireStarted = [this](RemoteProtocolError error) -> RemoteResult<void> {
        if (!sessionStarted_) return failure(error);
        return {};
    };

    if (identifier == "_sessionStart") {
        sessionStarted_ = true;
        effects.response["_sid"] = OPACK::integer(remoteSessionID_);
    } else if (identifier == "TVRCSessionStart") {
        sessionStarted_ = true;
        // The phone's version is echoed when it is a string; otherwise the reply names 1.2.
        const OPACK* version = content.valueForKey("ProtocolVersionKey");
        effects.response["ProtocolVersionKey"] =
            version && version->asString() ? *version : OPACK::string("1.2");
        effects.events.emplace_back("MediaControlStatus", mediaControlStatus());
        effects.events.emplace_back("_iMC", dictionaryOf({{"_mcF", OPACK::integer(mediaControlFlags)}}));
    } else if (identifier == "_sessionStop") {
        // There is no check for a started session, so a stop without a start is reported as ended
        // too. Afterwards touches and buttons are refused until the next start.
        sessionStarted_ = false;
        clearTouch();
        effects.output.ended = true;
    } else if (identifier == "_systemInfo" || identifier == "SystemInfo") {
        // This "_i" lies inside the reply's content and does not clash with the "_i" set further
        // down, which names the command at the top level.
        effects.response["_i"] = OPACK::string(identity.identifier);
        effects.response["_pubID"] = OPACK::string(colonHex(pseudoMACAddress(identity.identifier)));
        effects.response["_siriInfo"] = dictionaryOf(
            {{"peerData", dictionaryOf({{"assistantIdentifier", OPACK::string(identity.identifier)}})}});
        effects.events.emplace_back("SystemStatus", stateContent());
        effects.events.emplace_back("TVSystemStatus", stateContent());
    } else if (identifier == "_siriStart") {
        if (auto started = requireStarted(RemoteProtocolError::invalidState); !started)
            return failure(started.error());
        // Voice input is declined; the phone still expects the endpoint request that follows.
        effects.responseExtras["_ec"] = OPACK::integer(-6735);
        effects.responseExtras["_ed"] = OPACK::string("NSOSStatusErrorDomain");
        effects.responseExtras["_em"] = OPACK::string("Voice input is not supported by this receiver");
        // The reply with the error is sealed first, so the phone learns of the refusal before the
        // endpoint request reaches it.
        effects.requestSiriEndpoint = true;
    } else if (identifier == "_touchStart") {
        if (auto started = requireStarted(RemoteProtocolError::invalidState); !started)
            return failure(started.error());
        effects.response["_i"] = OPACK::integer(1);
    } else if (identifier == "_touchStop") {
        // The end of the touch is passed on in any trackpad mode and without a started session,
        // unlike a cancelled touch in handleTouch, which is reported only in mouse mode.
        clearTouch();
        effects.output.inputs.push_back(RemoteInput::touchEnded());
    } else if (identifier == "_hidT") {
        if (auto started = requireStarted(RemoteProtocolError::invalidState); !started)
            return failure(started.error());
        auto inputs = handleTouch(content, mode);
        if (!inputs) return failure(inputs.error());
        effects.output.inputs = std::move(*inputs);
    } else if (identifier == "_hidC") {
        if (auto started = requireStarted(RemoteProtocolError::invalidState); !started)
            return failure(started.error());
        // The key for the button code inside the content has the same name as the command itself.
        const auto code = integerEntry(content, "_hidC");
        // Only the release (state 2) counts, so a press is delivered once.
        if (integerEntry(content, "_hBtS") == 2 && code) {
            if (const auto button = buttonForHIDCode(*code))
                effects.output.inputs.push_back(RemoteInput::button(*button));
        }
    } else if (identifier == "_interest") {
        effects.respond = false;
        const OPACK* registered = content.valueForKey("_regEvents");
        if (registered != nullptr && registered->asArray() != nullptr) {
            // Each known name in the list is answered at once with an event holding its current
            // state. Unknown names and entries that are not strings are skipped, and a name listed
            // twice gives two events.
            for (const auto& entry : *registered->asArray()) {
                const auto* name = entry.asString();
                if (name == nullptr) continue;
                if (*name == "MediaControlStatus") {
                    effects.events.emplace_back(*name, mediaControlStatus());
                } else if (*name == "SystemStatus" || *name == "TVSystemStatus") {
                    effects.events.emplace_back(*name, stateContent());
                } else if (*name == "NowPlayingInfo") {
                    effects.events.emplace_back(*name, OPACK::dictionary({}));
                }
            }
        }
    } else if (identifier == "FetchMediaControlStatus") {
        effects.response["MediaControlFlags"] = OPACK::integer(mediaControlFlags);
    } else if (identifier == "FetchAttentionState") {
        effects.response["state"] = OPACK::integer(activeState);
    } else if (identifier == "_tiStart") {
        effects.response["_tiE"] = OPACK::boolean(false);
    } else if (identifier == "MediaControlCommand" || identifier == "_mcc") {
        // Either command name may carry the code under either key; the long key wins when both
        // hold an integer.
        auto code = integerEntry(content, "MediaControlCommand");
        if (!code) code = integerEntry(content, "_mcc");
        // The range also guards the array index below: code 1 reads entry 0 (play) and code 4
        // reads entry 3 (previous).
        if (code && *code >= 1 && *code <= 4) {
            if (auto started = requireStarted(RemoteProtocolError::invalidState); !started) {
                return failure(started.error());
            }
            constexpr RemoteMediaAction actions[] = {RemoteMediaAction::play, RemoteMediaAction::pause,
                                                     RemoteMediaAction::next, RemoteMediaAction::previous};
            effects.output.inputs.push_back(RemoteInput::media(actions[*code - 1]));
        } else if (code == 5) {
            // A muted host reports 0 while volume_ keeps its level: at 0.6 and muted the phone
            // reads 0.0, and 0.6 again once the mute is lifted.
            effects.response["_vol"] = OPACK::real(muted_ ? 0.0 : volume_);
        } else if (code == 6) {
            if (auto started = requireStarted(RemoteProtocolError::malformed); !started)
                return failure(started.error());
            const OPACK* volumeValue = content.valueForKey("_vol");
            const auto volume = volumeValue ? volumeValue->doubleValue() : std::nullopt;
            // The isfinite test is needed for NaN, which is neither below 0 nor above 1 and would
            // pass the range check.
            if (!volume || !std::isfinite(*volume) || *volume < 0 || *volume > 1) {
                return failure(RemoteProtocolError::malformed);
            }
            // A volume of 0.4 is sent with muted set to false, so raising the volume also lifts a
            // mute; a volume of 0 carries no mute value. volume_ stays as it is here and changes
            // only through setAudio or updateAudio.
            effects.output.inputs.push_back(
                RemoteInput::audio(*volume, *volume > 0 ? std::optional<bool>(false) : std::nullopt));
        } else if (code == 12) {
            effects.response["_cse"] = OPACK::boolean(false);
        }
    }

    // An event runs through the same branches, but the response they filled in is dropped.
    if (*type == message_type::request && effects.respond) {
        // The extras go in first, so the fixed fields written after them win if a name occurs
        // twice.
        OPACK::Dictionary response = effects.responseExtras;
        response["_i"] = OPACK::string(identifier);
        response["_t"] = OPACK::integer(message_type::response);
        response["_rT"] = OPACK::integer(identifier == "FetchLaunchableApplicationsEvent" ? 2 : 0);
        response["_c"] = OPACK::dictionary(std::move(effects.response));
        // The transaction number is returned so the phone can match the reply to its request; a
        // request without one gets a reply without one.
        if (transaction) response["_x"] = OPACK::integer(*transaction);
        auto frame = sealMessage(OPACK::dictionary(std::move(response)));
        if (!frame) return failure(frame.error());
        effects.output.frames.push_back(std::move(*frame));
    }
    for (auto& [name, eventContent] : effects.events) {
        auto frame = sealMessage(dictionaryOf({{"_i", OPACK::string(name)},
                                               {"_t", OPACK::integer(message_type::event)},
                                               {"_c", std::move(eventContent)}}));
        if (!frame) return failure(frame.error());
        effects.output.frames.push_back(std::move(*frame));
    }
    if (effects.requestSiriEndpoint) {
        const std::uint32_t id = nextRequestID_;
        // After 4294967295 the count goes on at 1, so 0 is not used as a request number.
        nextRequestID_ = id == std::numeric_limits<std::uint32_t>::max() ? 1 : id + 1;
        // A second Siri start replaces the pending number, after which an answer to the earlier
        // request is ignored.
        siriEndpointRequestID_ = id;
        auto frame = sealMessage(dictionaryOf({{"_i", OPACK::string("_siriEndpoint")},
                                               {"_t", OPACK::integer(message_type::request)},
                                               {"_x", OPACK::integer(id)},
                                               {"_c", OPACK::dictionary({})}}));
        if (!frame) return failure(frame.error());
        effects.output.frames.push_back(std::move(*frame));
    }
    // The output is a member of a local object, which the language does not move on return by
    // itself, so std::move avoids a copy of the frames.
    return std::move(effects.output);
}

// Phase 1 begins a touch, 2 and 3 move it, 4 ends it and 5 cancels it. In mouse mode these become
// touch inputs as they happen. In any other mode nothing is delivered until the end, when the
// whole touch turns into at most one button.
RemoteResult<std::vector<RemoteInput>> CompanionSession::handleTouch(const OPACK& content,
                                                                     RemoteTrackpadMode mode) {
    const bool mouse = mode == RemoteTrackpadMode::mouse;
    const auto phase = integerEntry(content, "_tPh");
    if (!phase) return failure(RemoteProtocolError::malformed);
    // Handled before the coordinates are read, so a cancel without usable coordinates is still
    // accepted.
    if (*phase == 5) {
        // Must be read before clearTouch, which forgets the touch.
        const bool active = touchOrigin_.has_value();
        clearTouch();
        protocolLog().notice("Touch cancelled active={}", active);
        if (active && mouse) return std::vector{RemoteInput::touchEnded()};
        return std::vector<RemoteInput>{};
    }
    if (*phase < 1 || *phase > 4) return failure(RemoteProtocolError::malformed);

    auto coordinate = [&content](std::string_view key) -> std::optional<double> {
        const OPACK* value = content.valueForKey(key);
        const auto number = value ? value->doubleValue() : std::nullopt;
        // NaN compares false with the limit, so it needs the separate isfinite test.
        if (!number || !std::isfinite(*number) || std::abs(*number) > largestTouchCoordinate)
            return std::nullopt;
        return number;
    };
    const auto x = coordinate("_cx");
    const auto y = coordinate("_cy");
    // Both coordinates are checked before any touch state changes, so a refused message leaves the
    // touch in progress as it was.
    if (!x || !y) return failure(RemoteProtocolError::malformed);
    const Point point{*x, *y};

    // A new start replaces a touch still in progress, without a touchEnded for the old one.
    if (*phase == 1) {
        touchOrigin_ = point;
        touchLast_ = point;
        touchDistance_ = 0;
        if (mouse) return std::vector{RemoteInput::touchBegan()};
        return std::vector<RemoteInput>{};
    }
    // A move or an end without a known start is ignored and not treated as an error; this happens
    // when the touch was forgotten in between, for instance after a change of mode.
    if (!touchOrigin_ || !touchLast_) return std::vector<RemoteInput>{};

    const double offsetX = point.first - touchOrigin_->first;
    const double offsetY = point.second - touchOrigin_->second;
    // The larger of the two axis offsets, not the straight-line distance: an offset of 30 and -40
    // gives 40.
    const double reach = std::max(std::abs(offsetX), std::abs(offsetY));
    // A finger that goes out 60 and returns to 2 has a distance of 60 but a reach of 2, so its end
    // is neither a tap nor a swipe.
    touchDistance_ = std::max(touchDistance_, reach);

    if (*phase == 2 || *phase == 3) {
        // Measured from the previous point, not from the origin, so the steps add up to the whole
        // path. touchLast_ must be updated after this, or each step would be 0.
        const double dx = point.first - touchLast_->first;
        const double dy = point.second - touchLast_->second;
        touchLast_ = point;
        if (mouse) return std::vector{RemoteInput::touchMoved(dx, dy)};
        return std::vector<RemoteInput>{};
    }

    // Ended: the largest distance the touch ever reached decides between a tap and a swipe.
    const double travel = touchDistance_;
    // The distance is already held in travel, so the touch can be cleared once here for all the
    // returns below.
    clearTouch();
    if (mouse) {
        // The touch is ended first, so the click arrives when no touch is in progress any more.
        if (travel < tapTravel) return std::vector{RemoteInput::touchEnded(), RemoteInput::click()};
        return std::vector{RemoteInput::touchEnded()};
    }
    if (travel < tapTravel) return std::vector{RemoteInput::button(RemoteButton::select)};
    // This test uses the final offset and not the largest distance, so a swipe that is taken back
    // before the finger lifts gives no button.
    if (reach < swipeReach) return std::vector<RemoteInput>{};
    // The longer axis decides: 160 and -20 gives right. Equal offsets count as vertical, so 200
    // and 200 gives down, as y grows downwards.
    if (std::abs(offsetX) > std::abs(offsetY)) {
        return std::vector{RemoteInput::button(offsetX > 0 ? RemoteButton::right : RemoteButton::left)};
    }
    return std::vector{RemoteInput::button(offsetY > 0 ? RemoteButton::down : RemoteButton::up)};
}

}  // namespace tarnwick
