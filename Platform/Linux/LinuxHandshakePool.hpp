#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace platform {

class LinuxTransportConnection;

// The connections of one listener that are still in their handshake, in the order they were
// accepted, kept apart by how far along they are: silent (the peer has not said a word), greeting
// (the first bytes of a ClientHello arrived, not the whole of it) and shaking hands (TLS runs).
// Each peer address holds only its share of the pool; a newcomer whose address holds its share
// makes room only by pushing out one of its own silent connections. When the whole pool is full,
// the address holding the most gives way with its least advanced, oldest connection, however far
// along that one is: none of them has proven a key, and many addresses that each hold their share
// must not keep a phone from another address out. Used on the transport thread only.
class LinuxHandshakePool {
public:
    enum class Progress { silent, greeting, shakingHands };

    LinuxHandshakePool(std::size_t limit, std::size_t limitPerSource)
        : limit_(limit < 1 ? 1 : limit), limitPerSource_(limitPerSource < 1 ? 1 : limitPerSource) {}

    std::size_t size() const { return slots_.size(); }
    std::size_t limit() const { return limit_; }
    std::size_t held(const std::string& source) const;

    // Room for a newcomer from `source`: true when it may join, after taking out the connection
    // that gives way for it (returned in `victim`, for closing) where the pool or the address's
    // share is full. False when the address's own share is full of connections further along:
    // the newcomer is refused.
    bool makeRoom(const std::string& source, std::shared_ptr<LinuxTransportConnection>& victim);
    void add(std::shared_ptr<LinuxTransportConnection> connection);
    // The peer got further; a connection never moves back.
    void advance(const LinuxTransportConnection& connection, Progress progress);
    // False when the connection was not in the pool (evicted meanwhile).
    bool remove(const LinuxTransportConnection& connection);
    // Takes out the connection that gives way for a newcomer from another address (or, out of
    // descriptors, one whose address is not known yet): the least advanced, oldest connection of
    // the address holding the most of the pool, so a flood pushes out its own connections, not a
    // phone's from an address that holds fewer. None only when the pool is empty.
    std::shared_ptr<LinuxTransportConnection> takeVictim();
    // Takes out every connection, for closing.
    std::list<std::shared_ptr<LinuxTransportConnection>> takeAll();

private:
    using Order = std::list<std::shared_ptr<LinuxTransportConnection>>;
    struct Slot {
        Progress progress = Progress::silent;
        Order::iterator position;
    };

    Order& order(Progress progress) { return orders_[static_cast<std::size_t>(progress)]; }
    // A connection whose bytes arrived while the transport thread was busy accepting has spoken:
    // it joins the greeting ones instead of giving way.
    void noticeSpeakers();
    std::shared_ptr<LinuxTransportConnection> take(Order::iterator position);

    std::size_t limit_;
    std::size_t limitPerSource_;
    std::array<Order, 3> orders_;
    std::unordered_map<const LinuxTransportConnection*, Slot> slots_;
    std::unordered_map<std::string, std::size_t> perSource_;
};

}  // namespace platform
