#include "Platform/Linux/LinuxHandshakePool.hpp"

#include <algorithm>

#include "Platform/Linux/LinuxTransportConnection.hpp"

namespace platform {

std::size_t LinuxHandshakePool::held(const std::string& source) const {
    auto found = perSource_.find(source);
    return found == perSource_.end() ? 0 : found->second;
}

bool LinuxHandshakePool::makeRoom(const std::string& source,
                                  std::shared_ptr<LinuxTransportConnection>& victim) {
    victim = nullptr;
    const bool sourceFull = held(source) >= limitPerSource_;
    if (!sourceFull && slots_.size() < limit_) return true;
    noticeSpeakers();
    if (sourceFull) {
        // The address's own oldest silent connection when its share is what is full: a host
        // flooding from one address cannot turn its own handshakes over faster than they end.
        auto& silent = order(Progress::silent);
        auto position = std::ranges::find_if(
            silent, [&](const auto& connection) { return connection->source() == source; });
        if (position == silent.end()) return false;
        victim = take(position);
        return true;
    }
    victim = takeVictim();
    return victim != nullptr;
}

void LinuxHandshakePool::add(std::shared_ptr<LinuxTransportConnection> connection) {
    const auto* key = connection.get();
    if (slots_.contains(key)) return;
    ++perSource_[connection->source()];
    auto& silent = order(Progress::silent);
    silent.push_back(std::move(connection));
    slots_.emplace(key, Slot{Progress::silent, std::prev(silent.end())});
}

void LinuxHandshakePool::advance(const LinuxTransportConnection& connection, Progress progress) {
    auto found = slots_.find(&connection);
    if (found == slots_.end() || found->second.progress >= progress) return;
    order(progress).splice(order(progress).end(), order(found->second.progress), found->second.position);
    found->second.progress = progress;
}

bool LinuxHandshakePool::remove(const LinuxTransportConnection& connection) {
    auto found = slots_.find(&connection);
    if (found == slots_.end()) return false;
    take(found->second.position);
    return true;
}

std::shared_ptr<LinuxTransportConnection> LinuxHandshakePool::take(Order::iterator position) {
    auto connection = std::move(*position);
    auto found = slots_.find(connection.get());
    order(found->second.progress).erase(position);
    slots_.erase(found);
    auto count = perSource_.find(connection->source());
    if (count != perSource_.end() && --count->second == 0) perSource_.erase(count);
    return connection;
}

void LinuxHandshakePool::noticeSpeakers() {
    // Each is looked at once.
    auto& silent = order(Progress::silent);
    while (!silent.empty() && silent.front()->hasBytesWaiting()) advance(*silent.front(), Progress::greeting);
}

std::shared_ptr<LinuxTransportConnection> LinuxHandshakePool::takeVictim() {
    for (;;) {
        std::size_t most = 0;
        for (const auto& [source, count] : perSource_) most = std::max(most, count);
        if (most == 0) return nullptr;
        // The least advanced of the largest holders, the oldest first: silent ones, then those
        // greeting, then those shaking hands. None of them has proven a key.
        for (auto& connections : orders_) {
            auto chosen = std::ranges::find_if(
                connections, [&](const auto& connection) { return held(connection->source()) == most; });
            if (chosen == connections.end()) continue;
            if (&connections == &order(Progress::silent) && (*chosen)->hasBytesWaiting()) {
                // It spoke while the transport thread was busy accepting; each moves on only once.
                advance(**chosen, Progress::greeting);
                chosen = connections.end();
                break;
            }
            return take(chosen);
        }
    }
}

std::list<std::shared_ptr<LinuxTransportConnection>> LinuxHandshakePool::takeAll() {
    Order all;
    for (auto& each : orders_) all.splice(all.end(), each);
    slots_.clear();
    perSource_.clear();
    return all;
}

}  // namespace platform
