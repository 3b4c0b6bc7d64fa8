#include "Tarnwick/RemoteSourceLedger.hpp"

#include <algorithm>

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
        found = entries_.emplace(source, Entry{keyWorkBurst, now, std::nullopt, 0}).first;
    }
    auto& value = found->second;
    value.tokens =
        std::min(keyWorkBurst, value.tokens + std::max(0.0, now - value.refilledAt) * keyWorkPerSecond);
    value.refilledAt = std::max(value.refilledAt, now);
    return value;
}

bool RemoteSourceLedger::takeKeyWork(const std::string& source, double now) {
    auto& value = entry(source, now);
    if (value.tokens < 1) return false;
    value.tokens -= 1;
    return true;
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
