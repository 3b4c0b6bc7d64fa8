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
// (the first bytes of a ClientHello arrived, not the whole of it) and shaking hands (TLS runs). A
// newcomer makes room only by pushing out a silent connection, never one further along than
// itself, and each peer address holds only its share of the pool. Used on the transport thread
// only.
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
    // share is full. False when only connections further along are there: the newcomer is refused.
    bool makeRoom(const std::string& source, std::shared_ptr<LinuxTransportConnection>& victim);
    void add(std::shared_ptr<LinuxTransportConnection> connection);
    // The peer got further; a connection never moves back.
    void advance(const LinuxTransportConnection& connection, Progress progress);
    // False when the connection was not in the pool (evicted meanwhile).
    bool remove(const LinuxTransportConnection& connection);
    // Takes out a silent connection, for its descriptor; none when every one has spoken. Before it
    // is accepted a newcomer's address is unknown, so the address holding the most of the pool
    // gives way (its oldest silent connection): a flood from one address pushes out its own
    // connections, not a phone's from another.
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
