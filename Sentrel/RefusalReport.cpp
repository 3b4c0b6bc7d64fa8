/*
 * Limits log lines with one entry per account, holding the time of its last line and the refusals
 * since; a full table gives up its oldest entry.
 */
#include "Sentrel/RefusalReport.hpp"

#include <algorithm>

namespace sentrel {

std::optional<std::size_t> RefusalReport::refused(long account, double now) {
    auto found = entries_.find(account);
    if (found != entries_.end() && now - found->second.writtenAt < interval) {
        ++found->second.leftOut;
        return std::nullopt;
    }
    if (found == entries_.end()) {
        if (entries_.size() >= maximumAccounts) {
            entries_.erase(std::ranges::min_element(entries_, [](const auto& a, const auto& b) {
                return a.second.writtenAt < b.second.writtenAt;
            }));
        }
        found = entries_.emplace(account, Entry{}).first;
    }
    const auto leftOut = found->second.leftOut;
    // Refusals at 0, 1, 2 and 5 seconds return 0, absent, absent and 2.
    found->second = {now, 0};
    return leftOut;
}

}  // namespace sentrel
