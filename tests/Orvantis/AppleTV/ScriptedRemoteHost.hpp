/*
 * Plays the server side of the TV remote for tests, with no network behind it. Most calls are
 * written to one ordered text log, so a test can compare a whole sequence at once, while audio
 * states are kept in a list of their own. Answers come from public fields that a test can change
 * beforehand. Events the service should react to go through a single shared stream, either from
 * the pairing calls or directly from the test through the same method.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Tarnwick/AppleTVRemoteServing.hpp"

namespace fakes {

// A host that records the calls made to it and emits what the test tells it to.
class ScriptedRemoteHost final : public tarnwick::AppleTVRemoteServing {
public:
    std::shared_ptr<tarnwick::RemoteEventStream> events() const override { return stream; }
    base::Awaitable<tarnwick::RemoteResult<void>> start(std::string, tarnwick::RemoteTrackpadMode,
                                                        std::uint64_t revision) override {
        // Logged before the failure switch is looked at, so a refused start still shows up, as
        // "start(3)" for revision 3.
        calls.push_back("start(" + std::to_string(revision) + ")");
        if (failStart) co_return tarnwick::failure(tarnwick::RemoteProtocolError::persistence);
        co_return tarnwick::RemoteResult<void>{};
    }
    base::Awaitable<void> stop() override {
        calls.push_back("stop");
        co_return;
    }
    base::Awaitable<tarnwick::RemoteResult<std::vector<tarnwick::PairedRemoteController>>> controllers()
        override {
        calls.push_back("controllers");
        co_return paired;
    }
    base::Awaitable<tarnwick::RemoteResult<tarnwick::RemotePairingWindow>> openPairingWindow() override {
        calls.push_back("open");
        // The event is offered before the result is returned, so it is already in the stream when
        // the caller resumes.
        emit(tarnwick::AppleTVRemoteEvent::Pairing{window});
        co_return window;
    }
    base::Awaitable<tarnwick::RemoteResult<std::optional<tarnwick::RemotePairingWindow>>>
    answerPairingRequest(base::Uuid, bool accept) override {
        calls.push_back(accept ? "accept" : "reject");
        // A rejection succeeds with an empty optional and emits nothing; an acceptance emits the
        // window and returns it too.
        if (!accept) co_return std::optional<tarnwick::RemotePairingWindow>{};
        emit(tarnwick::AppleTVRemoteEvent::Pairing{window});
        co_return std::optional<tarnwick::RemotePairingWindow>{window};
    }
    base::Awaitable<void> closePairingWindow() override {
        calls.push_back("close");
        co_return;
    }
    base::Awaitable<void> setTrackpadMode(tarnwick::RemoteTrackpadMode, std::uint64_t revision) override {
        calls.push_back("mode(" + std::to_string(revision) + ")");
        co_return;
    }
    base::Awaitable<void> setAudioState(double volume, bool muted) override {
        audio.push_back({volume, muted});
        co_return;
    }
    base::Awaitable<tarnwick::RemoteResult<void>> revoke(std::string id) override {
        // The list of paired controllers stays as it was; only revoking all of them empties it.
        calls.push_back("revoke(" + id + ")");
        co_return tarnwick::RemoteResult<void>{};
    }
    base::Awaitable<tarnwick::RemoteResult<void>> revokeAll() override {
        calls.push_back("revokeAll");
        paired.clear();
        co_return tarnwick::RemoteResult<void>{};
    }

    void emit(tarnwick::AppleTVRemoteEvent::Value event) { stream->offer({std::move(event)}); }

    std::shared_ptr<tarnwick::RemoteEventStream> stream = std::make_shared<tarnwick::RemoteEventStream>();
    std::vector<std::string> calls;
    std::vector<std::pair<double, bool>> audio;
    std::vector<tarnwick::PairedRemoteController> paired{{"phone-1", "Phone", base::Bytes(32, 1)}};
    // One window serves the host's whole life, so opening and accepting report the same
    // identifier, while another host draws its own.
    tarnwick::RemotePairingWindow window{base::Uuid::random(), "4821", 1.8e9 + 120};
    bool failStart = false;
};

}  // namespace fakes
