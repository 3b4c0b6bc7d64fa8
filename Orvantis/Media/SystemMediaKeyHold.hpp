#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Media/MediaKeyHoldReleasing.hpp"
#include "Orvantis/Media/SystemAudioKeyEvents.hpp"
#include "Orvantis/Wire/MediaKeyRequest.hpp"
#include "Orvantis/Wire/MediaStatusRequest.hpp"

namespace orvanta {

// Holds rewind or fast-forward down for one phone while it keeps renewing the hold, as a user
// holds the key to scrub: key-down and a repeat on begin, a repeat per renewal, and key-up when
// released, when the lease runs out (1.25 s without renewal) or when the phone's connection ends.
// At most one hold exists. Confined to the main loop.
class SystemMediaKeyHold final : public MediaKeyHoldReleasing {
public:
    struct Owner {
        base::Uuid connectionID{};
        MediaStatusRequest context{};
        std::string sourceID{};
        MediaKeyRequest::Key key = MediaKeyRequest::Key::rewind;
        bool operator==(const Owner&) const = default;
    };
    struct Lease {
        base::Uuid id{};
        Owner owner{};
        bool operator==(const Lease&) const = default;
    };
    using PostEvent = std::function<void(const SystemAudioKeyEvents::Event&)>;

    static constexpr double leaseDuration = 1.25;

    // `postEvent` posts one event; `canCreateEvents` tells whether events can be made at all.
    SystemMediaKeyHold(base::ControlTimeSource& clock, PostEvent postEvent,
                       std::function<bool()> canCreateEvents);
    ~SystemMediaKeyHold() override;
    SystemMediaKeyHold(const SystemMediaKeyHold&) = delete;
    SystemMediaKeyHold& operator=(const SystemMediaKeyHold&) = delete;

    // A new lease, or none while any hold is active (also the same owner's).
    std::optional<Lease> begin(const Owner& owner);
    // Posts the phase's events for the active lease; any other lease fails and changes nothing.
    std::expected<void, SystemAudioKeyEvents::Failure> handle(MediaKeyRequest::HoldPhase phase,
                                                              const Lease& lease);
    // Without a lease: ends whatever hold is active. With one: only when it is the active one.
    void release(const std::optional<Lease>& lease);
    // The lease is the active one and its key is down.
    bool isActive(const Lease& lease) const;
    const std::optional<Lease>& activeLease() const { return activeLease_; }

    // MediaKeyHoldReleasing
    void release() override { release(std::nullopt); }
    void releaseConnection(const base::Uuid& connectionID) override;

private:
    void armExpiry(const Lease& lease);

    std::optional<Lease> activeLease_;
    std::optional<SystemAudioKeyEvents::Event> keyUp_;
    base::ActivityTimer expiry_;
    PostEvent postEvent_;
    std::function<bool()> canCreateEvents_;
};

}  // namespace orvanta
