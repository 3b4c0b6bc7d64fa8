#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>

namespace platform {

class LinuxTransportConnection;

// The connections of one listener that are still in their handshake, in the order they were
// accepted. Those whose peer has not said a word yet are kept apart: a phone starts its TLS
// handshake at once, so a silent connection is the first to give way when the pool is full or
// descriptors run out. Used on the transport thread only.
class LinuxHandshakePool {
public:
    explicit LinuxHandshakePool(std::size_t limit) : limit_(limit < 1 ? 1 : limit) {}

    std::size_t size() const { return slots_.size(); }
    std::size_t limit() const { return limit_; }
    bool isFull() const { return slots_.size() >= limit_; }

    void add(std::shared_ptr<LinuxTransportConnection> connection);
    // The peer began its handshake; the connection now gives way only after every silent one.
    void markSpoken(const LinuxTransportConnection& connection);
    // False when the connection was not in the pool (evicted meanwhile).
    bool remove(const LinuxTransportConnection& connection);
    // Takes out the connection that gives way first: the oldest silent one whose peer has sent
    // nothing yet, else the oldest.
    std::shared_ptr<LinuxTransportConnection> takeVictim();
    // Takes out every connection, for closing.
    std::list<std::shared_ptr<LinuxTransportConnection>> takeAll();

private:
    using Order = std::list<std::shared_ptr<LinuxTransportConnection>>;
    struct Slot {
        bool spoken = false;
        Order::iterator position;
    };

    std::size_t limit_;
    Order silent_;
    Order spoken_;
    std::unordered_map<const LinuxTransportConnection*, Slot> slots_;
};

}  // namespace platform
