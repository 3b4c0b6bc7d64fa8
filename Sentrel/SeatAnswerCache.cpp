/*
 * Answers from the map while an entry is fresh; otherwise asks the query and stores whatever came
 * back, an absent answer included.
 */
#include "Sentrel/SeatAnswerCache.hpp"

#include <algorithm>

namespace sentrel {

SeatAnswerCache::SeatAnswerCache(SeatQuery query, std::function<double()> now)
    : query_(std::move(query)), now_(std::move(now)) {}

std::optional<bool> SeatAnswerCache::operator()(uid_t user) {
    const double now = now_();
    if (auto found = answers_.find(user); found != answers_.end() && now - found->second.askedAt < lifetime)
        return found->second.seated;
    const auto seated = query_ ? query_(user) : std::nullopt;
    // Room is made for a new account only; refreshing a known one overwrites its entry and leaves
    // the size as it is.
    if (!answers_.contains(user) && answers_.size() >= maximumAccounts) {
        answers_.erase(std::ranges::min_element(
            answers_, [](const auto& a, const auto& b) { return a.second.askedAt < b.second.askedAt; }));
    }
    answers_[user] = {seated, now};
    return seated;
}

}  // namespace sentrel
