#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "Platform/Linux/RecentlyProvenPeers.hpp"

namespace platform {

class LinuxTransportConnection;

// The connections of one listener that are still in their handshake, in the order they were
// accepted, each with how far along it is: silent (the peer has not said a word), greeting (the
// first bytes of a ClientHello arrived, not the whole of it) or shaking hands (TLS runs), and when
// it last took such a step.
//
// Shares are held per holder: an IPv4 address, or an IPv6 /64 (one LAN host may take a new address
// of its /64 for every connection), except that an address that lately proved a key holds its own
// share apart from its /64. A newcomer whose holder holds its share makes room only by pushing out
// one of that holder's own silent connections. When the whole pool is full, someone gives way:
// strangers before the connections of a /64 that lately proved a key, and those before the
// connections of an address that did; among them, the holder holding the most. Of its connections
// one that stalled goes first (its last step is `stallSeconds` old), the least advanced and then
// the longest waiting; only when none stalled, a young one, the newest first. So a phone's
// connection that is young and moving on is not displaced by a flood's newcomers from ever new
// addresses, which each hold as little as the phone does: it goes only once it waited on its peer
// longer than every stalled stranger. None of the pool has proven a key. Used on the transport
// thread only.
class LinuxHandshakePool {
public:
    enum class Progress { silent, greeting, shakingHands };
    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    // A step of a phone's handshake takes a round trip and the phone's own work: a connection
    // whose peer took longer than this over its last one is waiting for nothing.
    static constexpr double stallSeconds = 0.25;

    // Without `proven` the pool keeps its own memory of proven peers; without `clock`, the system's
    // monotonic clock.
    LinuxHandshakePool(std::size_t limit, std::size_t limitPerSource,
                       std::shared_ptr<RecentlyProvenPeers> proven = nullptr, Clock clock = nullptr);

    std::size_t size() const { return slots_.size(); }
    std::size_t limit() const { return limit_; }
    // How many of the pool's places the holder of `source` holds.
    std::size_t held(const std::string& source) const;

    // Room for a newcomer from `source`: true when it may join, after taking out the connection
    // that gives way for it (returned in `victim`, for closing) where the pool or the holder's
    // share is full. False when the holder's own share is full of connections further along: the
    // newcomer is refused.
    bool makeRoom(const std::string& source, std::shared_ptr<LinuxTransportConnection>& victim);
    void add(std::shared_ptr<LinuxTransportConnection> connection);
    // The peer got further; a connection never moves back.
    void advance(const LinuxTransportConnection& connection, Progress progress);
    // False when the connection was not in the pool (evicted meanwhile).
    bool remove(const LinuxTransportConnection& connection);
    // The connection's peer proved a key: its address keeps its place before strangers from now
    // on. The connection itself leaves the pool by `remove`.
    void noteProven(const LinuxTransportConnection& connection);
    // Takes out the connection that gives way for a newcomer from another holder (or, out of
    // descriptors, one whose address is not known yet), chosen as the class describes. None only
    // when the pool is empty.
    std::shared_ptr<LinuxTransportConnection> takeVictim();
    // Takes out every connection, for closing.
    std::list<std::shared_ptr<LinuxTransportConnection>> takeAll();

private:
    struct Slot {
        std::shared_ptr<LinuxTransportConnection> connection;
        std::string holder;
        // The holder's count in `perHolder_`: an entry's place never moves while a slot names it.
        const std::size_t* held = nullptr;
        RecentlyProvenPeers::Standing standing = RecentlyProvenPeers::Standing::stranger;
        Progress progress = Progress::silent;
        double steppedAt = 0;
    };
    using Order = std::list<Slot>;
    struct Placement {
        std::string holder;
        RecentlyProvenPeers::Standing standing;
    };

    Placement placementOf(const std::string& source, double now) const;
    std::size_t heldBy(const std::string& holder) const;
    // Whether `candidate` should give way before `chosen`.
    bool givesWayBefore(const Slot& candidate, const Slot& chosen, double now) const;
    // A silent connection whose bytes arrived while the transport thread was busy accepting has
    // spoken: it moves on instead of giving way. True when it did.
    bool noticeSpeaker(Slot& slot, double now);
    void step(Slot& slot, Progress progress, double now);
    std::shared_ptr<LinuxTransportConnection> take(Order::iterator position);

    std::size_t limit_;
    std::size_t limitPerSource_;
    std::shared_ptr<RecentlyProvenPeers> proven_;
    Clock clock_;
    Order slots_;
    std::unordered_map<const LinuxTransportConnection*, Order::iterator> positions_;
    std::unordered_map<std::string, std::size_t> perHolder_;
};

}  // namespace platform
