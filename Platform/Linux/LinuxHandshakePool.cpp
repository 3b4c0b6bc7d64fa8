/*
 * Decides which unfinished handshakes keep a place when places run out. A newcomer goes through
 * makeRoom, whose victim the caller closes, and then add; advance records its steps, and remove
 * takes it out at the end. The list holds the connections in the order they were added, one map
 * finds a connection's slot and another counts the slots of each holder. Adding and taking out
 * change all three together, so they agree.
 */
#include "Platform/Linux/LinuxHandshakePool.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/Linux/LinuxTransportConnection.hpp"
#include "Platform/Linux/PeerAddress.hpp"

namespace platform {

namespace {

double handshakePoolSteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// A limit of 0 becomes 1: with no place to give, makeRoom would find neither room nor a victim and
// refuse everyone.
LinuxHandshakePool::LinuxHandshakePool(std::size_t limit, std::size_t limitPerSource,
                                       std::shared_ptr<RecentlyProvenPeers> proven, Clock clock)
    : limit_(limit < 1 ? 1 : limit),
      limitPerSource_(limitPerSource < 1 ? 1 : limitPerSource),
      proven_(proven ? std::move(proven) : std::make_shared<RecentlyProvenPeers>()),
      clock_(clock ? std::move(clock) : Clock(handshakePoolSteadySeconds)) {}

// Names the share a source counts against. An address that proved a key itself holds its own
// share; otherwise the /64 prefix is the holder, and a source without such a prefix stands for
// itself.
LinuxHandshakePool::Placement LinuxHandshakePool::placementOf(const std::string& source, double now) const {
    const auto standing = proven_->standingOf(source, now);
    if (standing == RecentlyProvenPeers::Standing::addressProven) return {source, standing};
    auto prefix = peerPrefix64Text(source);
    return {prefix.empty() ? source : std::move(prefix), standing};
}

std::size_t LinuxHandshakePool::heldBy(const std::string& holder) const {
    auto found = perHolder_.find(holder);
    return found == perHolder_.end() ? 0 : found->second;
}

// Uses the placement as it is now, while a slot keeps the holder it got in add: after an IPv6
// address proves a key, its earlier connections still count for the /64.
std::size_t LinuxHandshakePool::held(const std::string& source) const {
    return heldBy(placementOf(source, clock_()).holder);
}

bool LinuxHandshakePool::makeRoom(const std::string& source,
                                  std::shared_ptr<LinuxTransportConnection>& victim) {
    victim = nullptr;
    const double now = clock_();
    const auto holder = placementOf(source, now).holder;
    // The share is checked before the pool: with limit_ 8 and limitPerSource_ 2, a holder's third
    // connection must replace one of its own even while places are free.
    const bool shareFull = heldBy(holder) >= limitPerSource_;
    if (!shareFull && slots_.size() < limit_) return true;
    if (!shareFull) {
        victim = takeVictim();
        return victim != nullptr;
    }
    // The holder's own oldest silent connection when its share is what is full: a host flooding
    // from one address or /64 cannot turn its own handshakes over faster than they end.
    for (auto position = slots_.begin(); position != slots_.end(); ++position) {
        // Slots stand in the order they were added, so the first silent one of the holder is its
        // oldest.
        if (position->holder != holder || position->progress != Progress::silent) continue;
        if (noticeSpeaker(*position, now)) continue;
        victim = take(position);
        return true;
    }
    return false;
}

void LinuxHandshakePool::add(std::shared_ptr<LinuxTransportConnection> connection) {
    // Taken before the pointer is moved into the slot. A connection already in the pool is left
    // alone, or its holder would be counted twice.
    const auto* key = connection.get();
    if (positions_.contains(key)) return;
    const double now = clock_();
    auto placement = placementOf(connection->source(), now);
    auto& held = ++perHolder_[placement.holder];
    slots_.push_back(Slot{std::move(connection), std::move(placement.holder), &held, placement.standing,
                          Progress::silent, now});
    positions_.emplace(key, std::prev(slots_.end()));
}

void LinuxHandshakePool::step(Slot& slot, Progress progress, double now) {
    // A repeated or earlier step does not renew steppedAt, so it cannot put off the stall.
    if (slot.progress >= progress) return;
    slot.progress = progress;
    slot.steppedAt = now;
}

void LinuxHandshakePool::advance(const LinuxTransportConnection& connection, Progress progress) {
    auto found = positions_.find(&connection);
    if (found != positions_.end()) step(*found->second, progress, clock_());
}

bool LinuxHandshakePool::remove(const LinuxTransportConnection& connection) {
    auto found = positions_.find(&connection);
    if (found == positions_.end()) return false;
    take(found->second);
    return true;
}

void LinuxHandshakePool::noteProven(const LinuxTransportConnection& connection) {
    proven_->noteProven(connection.source(), clock_());
}

std::shared_ptr<LinuxTransportConnection> LinuxHandshakePool::take(Order::iterator position) {
    auto connection = std::move(position->connection);
    positions_.erase(connection.get());
    // A count that falls to zero is erased, so holders that left take no memory. The holder's name
    // is read from the slot, which is why the slot itself is erased last.
    if (auto count = perHolder_.find(position->holder); count != perHolder_.end() && --count->second == 0)
        perHolder_.erase(count);
    slots_.erase(position);
    return connection;
}

bool LinuxHandshakePool::noticeSpeaker(Slot& slot, double now) {
    if (slot.progress != Progress::silent || !slot.connection->hasBytesWaiting()) return false;
    step(slot, Progress::greeting, now);
    return true;
}

namespace {

// Of the young connections, one that sent part of a ClientHello and stopped gives way first (a
// phone's ClientHello comes whole, in one segment), then one whose first bytes may not be due yet,
// then one in TLS.
int handshakePoolYoungOrder(LinuxHandshakePool::Progress progress) {
    switch (progress) {
        case LinuxHandshakePool::Progress::greeting: return 0;
        case LinuxHandshakePool::Progress::silent: return 1;
        case LinuxHandshakePool::Progress::shakingHands: return 2;
    }
    return 2;
}

}  // namespace

bool LinuxHandshakePool::givesWayBefore(const Slot& candidate, const Slot& chosen, double now) const {
    if (candidate.standing != chosen.standing) return candidate.standing < chosen.standing;
    if (*candidate.held != *chosen.held) return *candidate.held > *chosen.held;
    const bool candidateStalled = now - candidate.steppedAt >= stallSeconds;
    const bool chosenStalled = now - chosen.steppedAt >= stallSeconds;
    if (candidateStalled != chosenStalled) return candidateStalled;
    if (candidateStalled) {
        if (candidate.progress != chosen.progress) return candidate.progress < chosen.progress;
        return candidate.steppedAt < chosen.steppedAt;
    }
    // Newcomers that came in one burst give way to each other, the newest first, rather than to a
    // connection that came before them and is moving on.
    const int candidateOrder = handshakePoolYoungOrder(candidate.progress);
    const int chosenOrder = handshakePoolYoungOrder(chosen.progress);
    if (candidateOrder != chosenOrder) return candidateOrder < chosenOrder;
    return candidate.steppedAt > chosen.steppedAt;
}

std::shared_ptr<LinuxTransportConnection> LinuxHandshakePool::takeVictim() {
    const double now = clock_();
    // Starts over when the chosen connection turns out to have spoken, since its new progress may
    // change the choice. This ends, as a slot leaves the silent state only once.
    for (;;) {
        auto chosen = slots_.end();
        for (auto position = slots_.begin(); position != slots_.end(); ++position) {
            if (chosen == slots_.end() || givesWayBefore(*position, *chosen, now)) chosen = position;
        }
        if (chosen == slots_.end()) return nullptr;
        // It spoke while the transport thread was busy accepting; each moves on only once.
        if (noticeSpeaker(*chosen, now)) continue;
        return take(chosen);
    }
}

std::list<std::shared_ptr<LinuxTransportConnection>> LinuxHandshakePool::takeAll() {
    std::list<std::shared_ptr<LinuxTransportConnection>> all;
    for (auto& slot : slots_) all.push_back(std::move(slot.connection));
    slots_.clear();
    positions_.clear();
    perHolder_.clear();
    return all;
}

}  // namespace platform
