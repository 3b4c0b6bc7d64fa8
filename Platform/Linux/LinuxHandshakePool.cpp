#include "Platform/Linux/LinuxHandshakePool.hpp"

#include "Platform/Linux/LinuxTransportConnection.hpp"

namespace platform {

void LinuxHandshakePool::add(std::shared_ptr<LinuxTransportConnection> connection) {
    const auto* key = connection.get();
    if (slots_.contains(key)) return;
    silent_.push_back(std::move(connection));
    slots_.emplace(key, Slot{false, std::prev(silent_.end())});
}

void LinuxHandshakePool::markSpoken(const LinuxTransportConnection& connection) {
    auto found = slots_.find(&connection);
    if (found == slots_.end() || found->second.spoken) return;
    spoken_.splice(spoken_.end(), silent_, found->second.position);
    found->second.spoken = true;
}

bool LinuxHandshakePool::remove(const LinuxTransportConnection& connection) {
    auto found = slots_.find(&connection);
    if (found == slots_.end()) return false;
    (found->second.spoken ? spoken_ : silent_).erase(found->second.position);
    slots_.erase(found);
    return true;
}

std::shared_ptr<LinuxTransportConnection> LinuxHandshakePool::takeVictim() {
    // A connection whose bytes arrived while the transport thread was busy accepting has
    // spoken: it joins the spoken ones instead of giving way. Each is looked at once.
    while (!silent_.empty() && silent_.front()->hasBytesWaiting()) markSpoken(*silent_.front());
    Order& order = silent_.empty() ? spoken_ : silent_;
    if (order.empty()) return nullptr;
    auto victim = std::move(order.front());
    order.pop_front();
    slots_.erase(victim.get());
    return victim;
}

std::list<std::shared_ptr<LinuxTransportConnection>> LinuxHandshakePool::takeAll() {
    Order all;
    all.splice(all.end(), silent_);
    all.splice(all.end(), spoken_);
    slots_.clear();
    return all;
}

}  // namespace platform
