#include "Tarnwick/RemoteSourceLedger.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarnwick {

RemoteSourceLedger::Entry& RemoteSourceLedger::entry(const std::string& source, double now) {
    auto found = entries_.find(source);
    if (found == entries_.end()) {
        if (entries_.size() >= maximumSources) {
            auto quietest = std::ranges::min_element(entries_, [](const auto& a, const auto& b) {
                return a.second.refilledAt < b.second.refilledAt;
            });
            entries_.erase(quietest);
        }
        Entry fresh;
        fresh.refilledAt = now;
        fresh.wastedAt = now;
        found = entries_.emplace(source, fresh).first;
    }
    auto& value = found->second;
    value.tokens =
        std::min(keyWorkBurst, value.tokens + std::max(0.0, now - value.refilledAt) * keyWorkPerSecond);
    value.refilledAt = std::max(value.refilledAt, now);
    return value;
}

double RemoteSourceLedger::decayedWaste(const Entry& entry, double now) {
    return entry.waste * std::exp2(-std::max(0.0, now - entry.wastedAt) / wasteHalfLife);
}

bool RemoteSourceLedger::takeKeyWork(const std::string& source, double now) {
    auto& value = entry(source, now);
    if (value.tokens < 1) return false;
    value.tokens -= 1;
    return true;
}

void RemoteSourceLedger::returnKeyWork(const std::string& source, double now) {
    auto& value = entry(source, now);
    value.tokens = std::min(keyWorkBurst, value.tokens + 1);
}

std::optional<int> RemoteSourceLedger::countKeyWorkRefusal(const std::string& source, double now) {
    return entry(source, now).refusals.count(now);
}

void RemoteSourceLedger::countWaste(const std::string& source, double now) {
    auto& value = entry(source, now);
    value.waste = decayedWaste(value, now) + 1;
    value.wastedAt = std::max(value.wastedAt, now);
}

double RemoteSourceLedger::waste(const std::string& source, double now) const {
    auto found = entries_.find(source);
    return found == entries_.end() ? 0 : decayedWaste(found->second, now);
}

bool RemoteSourceLedger::countFailure(const std::string& source, base::Uuid window, double now) {
    auto& value = entry(source, now);
    if (value.window != window) {
        value.window = window;
        value.failures = 0;
    }
    ++value.failures;
    return value.failures >= failuresPerWindow;
}

bool RemoteSourceLedger::isBarred(const std::string& source, base::Uuid window) const {
    auto found = entries_.find(source);
    return found != entries_.end() && found->second.window == window &&
           found->second.failures >= failuresPerWindow;
}

}  // namespace tarnwick
