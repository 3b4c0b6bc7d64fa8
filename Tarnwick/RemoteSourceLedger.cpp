/*
 * Rations key work among source addresses with token buckets, and records waste, proofs and
 * pairing failures per source. takeKeyWork() picks the bucket: a proven address spends its own
 * tokens, a recently refused one may use the returning pool, and others share their prefix's
 * tokens and the strangers' pool. returnKeyWork() undoes a grant and needs the value takeKeyWork()
 * returned. Callers pass in the time, and no method locks, so calls must not overlap.
 */
#include "Tarnwick/RemoteSourceLedger.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tarnwick {

// Groups IPv6 addresses by their first 64 bits; IPv4 or unparsable text comes back unchanged and
// is its own group.
std::string RemoteSourceLedger::prefixOf(const std::string& address) {
    const auto zone = address.find('%');
    const auto bare = address.substr(0, zone);
    in6_addr parsed{};
    if (bare.find(':') == std::string::npos || ::inet_pton(AF_INET6, bare.c_str(), &parsed) != 1)
        return address;
    std::memset(parsed.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, &parsed, text, sizeof text)) return address;
    std::string prefix(text);
    // The zone, such as "%en0", goes back in so equal prefixes on different interfaces stay apart.
    if (zone != std::string::npos) prefix += address.substr(zone);
    return prefix + "/64";
}

// Finds or creates the entry, marks it most recently used and refills its tokens. When the table
// is full, the least recently used entry is dropped.
RemoteSourceLedger::Entry& RemoteSourceLedger::entry(const std::string& key, double now) {
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        if (entries_.size() >= maximumSources) {
            entries_.erase(usage_.front());
            usage_.pop_front();
        }
        Entry fresh;
        fresh.refilledAt = now;
        fresh.wastedAt = now;
        found = entries_.emplace(key, fresh).first;
        found->second.used = usage_.insert(usage_.end(), key);
    } else {
        usage_.splice(usage_.end(), usage_, found->second.used);
    }
    auto& value = found->second;
    value.tokens =
        std::min(keyWorkBurst, value.tokens + std::max(0.0, now - value.refilledAt) * keyWorkPerSecond);
    // Never moves back, so a clock that steps backwards cannot earn the same seconds twice.
    value.refilledAt = std::max(value.refilledAt, now);
    return value;
}

// Halves the waste every wasteHalfLife: 4 becomes 2 after one and 1 after two.
double RemoteSourceLedger::decayedWaste(const Entry& entry, double now) {
    return entry.waste * std::exp2(-std::max(0.0, now - entry.wastedAt) / wasteHalfLife);
}

bool RemoteSourceLedger::hadKeyWorkLately(const Entry& entry, double now) {
    return entry.keyWorkAt && now - *entry.keyWorkAt < keyWorkLately;
}

// The first call only starts the clock; later ones add tokens for the time passed, up to the
// burst.
void RemoteSourceLedger::refillStrangers(double now) {
    if (strangersRefilledAt_) {
        strangersTokens_ =
            std::min(strangersKeyWorkBurst, strangersTokens_ + std::max(0.0, now - *strangersRefilledAt_) *
                                                                   strangersKeyWorkPerSecond);
    }
    strangersRefilledAt_ = std::max(strangersRefilledAt_.value_or(now), now);
}

void RemoteSourceLedger::refillReturning(double now) {
    if (returningRefilledAt_) {
        returningTokens_ =
            std::min(returningKeyWorkBurst, returningTokens_ + std::max(0.0, now - *returningRefilledAt_) *
                                                                   returningKeyWorkPerSecond);
    }
    returningRefilledAt_ = std::max(returningRefilledAt_.value_or(now), now);
}

void RemoteSourceLedger::noteRefused(const std::string& source, double now) {
    refused_[source] = now;
    refusedOrder_.emplace_back(source, now);
    // Drops the oldest refusals while there are too many or they have expired, which bounds both
    // the queue and the map.
    while (!refusedOrder_.empty() && (refusedOrder_.size() > maximumRefused ||
                                      now - refusedOrder_.front().second >= refusedRememberedFor)) {
        const auto& [address, at] = refusedOrder_.front();
        // A later refusal of the same address is further back in the queue.
        if (auto found = refused_.find(address); found != refused_.end() && found->second == at)
            refused_.erase(found);
        // Popped last, because address and at refer into this element.
        refusedOrder_.pop_front();
    }
}

RemoteSourceLedger::KeyWork RemoteSourceLedger::takeKeyWork(const std::string& source, double now) {
    // A proven address draws on neither common pool, so strangers who drain those cannot hold it
    // up.
    if (isProven(source, now)) {
        auto& own = entry(source, now);
        if (own.tokens < 1) return KeyWork::refused;
        own.tokens -= 1;
        own.keyWorkAt = now;
        return KeyWork::own;
    }
    const auto prefix = prefixOf(source);
    auto& own = entry(source, now);
    // Turned away without noteRefused(), so running out of its own tokens does not earn an address
    // a return.
    if (own.tokens < 1) return KeyWork::refused;
    // A return is for an address that got no key work lately: a flood that keeps asking from the
    // same addresses has had its answers.
    if (auto returning = refused_.find(source); returning != refused_.end() &&
                                                now - returning->second < refusedRememberedFor &&
                                                !hadKeyWorkLately(own, now)) {
        refillReturning(now);
        // With this pool empty, the address goes on to compete as a stranger below.
        if (returningTokens_ >= 1) {
            // Its one return: refused again, it is remembered again.
            refused_.erase(returning);
            returningTokens_ -= 1;
            own.tokens -= 1;
            own.keyWorkAt = now;
            return KeyWork::returning;
        }
    }
    // For IPv4 the address is its own prefix: one share, taken once.
    auto& shared = entry(prefix, now);
    refillStrangers(now);
    const bool lately = hadKeyWorkLately(own, now) || hadKeyWorkLately(shared, now);
    // A source served lately must leave the reserve untouched for newcomers: with a reserve of 3
    // it needs 4 tokens in the pool, yet still spends only 1.
    const double needed = 1 + (lately ? strangersKeyWorkReserve : 0);
    if (shared.tokens < 1 || strangersTokens_ < needed) {
        noteRefused(source, now);
        return KeyWork::refused;
    }
    own.tokens -= 1;
    if (&shared != &own) shared.tokens -= 1;
    strangersTokens_ -= 1;
    own.keyWorkAt = shared.keyWorkAt = now;
    return KeyWork::shared;
}

// Refunds the same buckets the grant was taken from, each capped at its burst. The time of the
// last key work stays as it was.
void RemoteSourceLedger::returnKeyWork(const std::string& source, KeyWork taken, double now) {
    if (taken == KeyWork::refused) return;
    auto& own = entry(source, now);
    own.tokens = std::min(keyWorkBurst, own.tokens + 1);
    if (taken == KeyWork::returning) {
        refillReturning(now);
        returningTokens_ = std::min(returningKeyWorkBurst, returningTokens_ + 1);
    }
    if (taken != KeyWork::shared) return;
    if (auto& shared = entry(prefixOf(source), now); &shared != &own)
        shared.tokens = std::min(keyWorkBurst, shared.tokens + 1);
    refillStrangers(now);
    strangersTokens_ = std::min(strangersKeyWorkBurst, strangersTokens_ + 1);
}

std::optional<int> RemoteSourceLedger::countKeyWorkRefusal(double now) {
    return refusals_.count(now);
}

void RemoteSourceLedger::countWaste(const std::string& source, double now) {
    const auto count = [&](const std::string& key) {
        auto& value = entry(key, now);
        // Decay comes before the new unit and before wastedAt moves: 4 from one half-life ago
        // becomes 2 + 1 = 3.
        value.waste = decayedWaste(value, now) + 1;
        value.wastedAt = std::max(value.wastedAt, now);
    };
    count(source);
    // Skipped when the prefix is the address itself, which would otherwise count twice.
    if (auto prefix = prefixOf(source); prefix != source) count(prefix);
}

// Reads without entry(), so asking neither creates a source nor changes the eviction order.
double RemoteSourceLedger::waste(const std::string& key, double now) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? 0 : decayedWaste(found->second, now);
}

void RemoteSourceLedger::countProof(const std::string& source, double now) {
    // Only a new address needs room; it replaces the one whose proof is oldest, while a repeated
    // proof just renews its time.
    if (!proven_.contains(source) && proven_.size() >= maximumProven) {
        proven_.erase(std::ranges::min_element(
            proven_, [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    proven_[source] = now;
}

bool RemoteSourceLedger::isProven(const std::string& source, double now) const {
    auto found = proven_.find(source);
    return found != proven_.end() && now - found->second < provenFor;
}

bool RemoteSourceLedger::countFailure(const std::string& source, base::Uuid window, double now) {
    auto& value = entry(source, now);
    // Failures count per pairing window, so a different window id starts again from zero.
    if (value.window != window) {
        value.window = window;
        value.failures = 0;
    }
    ++value.failures;
    return value.failures >= failuresPerWindow;
}

// Failures from another window do not bar a source, and an unknown source is not barred.
bool RemoteSourceLedger::isBarred(const std::string& source, base::Uuid window) const {
    auto found = entries_.find(source);
    return found != entries_.end() && found->second.window == window &&
           found->second.failures >= failuresPerWindow;
}

}  // namespace tarnwick
