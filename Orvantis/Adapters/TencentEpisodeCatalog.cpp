/*
 * Keeps the episode lists of recently asked shows in memory and answers lookups from them at once,
 * without waiting for the network. A lookup that finds its show absent, stale or lacking nearby
 * episodes starts a refresh, at most one per show. The refresh loads the first page if needed,
 * then walks the missing tabs one after another, merging each into a working copy that is written
 * back. Failures are remembered per page and hold back new attempts for a growing time. Callbacks
 * check a weak token first, as the catalog may be gone by then.
 */
#include "Orvantis/Adapters/TencentEpisodeCatalog.hpp"

#include <algorithm>

namespace orvanta {
namespace {

// The wait grows to 30 and stays there, in the units of the catalog's clock.
double catalogBackOff(int attempts) {
    switch (attempts) {
        case 1: return 1;
        case 2: return 3;
        case 3: return 10;
        default: return 30;
    }
}

}  // namespace

// One refresh's tab walk: a working copy of the show's entry and the tabs fixed at its start.
struct TencentEpisodeCatalog::Walk {
    TencentPlaybackEntry entry;
    // Carries the fetch time of its first page, so merging tabs does not make the show count as
    // fresher.
    Entry working;
    std::vector<TencentEpisodePage::Tab> tabs;
    // The next tab to consider; it only moves forward, so a walk tries each tab at most once.
    std::size_t index = 0;
    // Called when the walk ends, but not if the catalog was destroyed meanwhile.
    std::function<void()> done;
};

TencentEpisodeCatalog::TencentEpisodeCatalog(TencentPageServiceOrigins origins,
                                             std::unique_ptr<TencentPageFetching> fetcher,
                                             std::function<double()> now)
    : origins_(std::move(origins)), fetcher_(std::move(fetcher)), now_(std::move(now)) {}

TencentEpisodeCatalog::~TencentEpisodeCatalog() = default;

// Shares the failure map with first pages, which use the bare show id: a tab starting at 31 of
// show X gets "X:31".
std::string TencentEpisodeCatalog::tabKey(const std::string& cid, const TencentEpisodePage::Tab& tab) {
    return cid + ":" + std::to_string(tab.begin);
}

TencentEpisodeCatalog::Answer TencentEpisodeCatalog::lookup(const TencentPlaybackEntry& entry) {
    const auto& cid = entry.id.cid;
    pruneExpired(cid);
    std::vector<TencentEpisodePage::Tab> missing;
    bool wantsRefresh = false;
    if (const auto cached = entries_.find(cid); cached != entries_.end()) {
        missing = missingTabs(entry, cached->second);
        // A fresh first page is not fetched again; only a missing tab whose wait is over, or that
        // never failed, is worth a refresh.
        if (now_() - cached->second.fetchedAt < freshness) {
            wantsRefresh = std::any_of(missing.begin(), missing.end(), [&](const auto& tab) {
                const auto failure = failures_.find(tabKey(cid, tab));
                return failure == failures_.end() || failure->second.retryAt <= now_();
            });
        } else {
            // The stale entry still serves this answer while its replacement loads, until it
            // expires.
            wantsRefresh = canAttempt(cid);
        }
    } else {
        wantsRefresh = canAttempt(cid);
    }
    // The insertion succeeds only when no refresh of this show is running, and it comes before the
    // start because the refresh may finish within the call.
    if (wantsRefresh && refreshing_.insert(cid).second) {
        std::weak_ptr<bool> alive = alive_;
        refresh(entry, [this, alive, cid] {
            if (!alive.expired()) refreshing_.erase(cid);
        });
    }
    Answer answer{confirmedPage(entry), std::nullopt};
    // A confirmed page without gaps needs no status, even if a refresh is running behind it.
    if (answer.page && missing.empty()) return answer;
    // Read after the refresh was started, so one that ended at once no longer counts as loading.
    // The page, if confirmed, goes along with the status.
    if (refreshing_.contains(cid)) {
        answer.status = "loading";
    } else if (failures_.contains(cid) || std::any_of(missing.begin(), missing.end(), [&](const auto& tab) {
                   return failures_.contains(tabKey(cid, tab));
               })) {
        answer.status = "retrying";
    }
    return answer;
}

// With a fresh entry this goes straight to the missing tabs; otherwise the first page comes first.
// While that page is held back by a failure, it finishes at once without a request.
void TencentEpisodeCatalog::refresh(const TencentPlaybackEntry& entry, std::function<void()> done) {
    const auto cid = entry.id.cid;
    pruneExpired(cid);
    auto walk = std::make_shared<Walk>(Walk{entry, {}, {}, 0, std::move(done)});
    if (const auto cached = entries_.find(cid);
        cached != entries_.end() && now_() - cached->second.fetchedAt < freshness) {
        walk->working = cached->second;
        walk->tabs = missingTabs(entry, cached->second);
        return walkTabs(std::move(walk));
    }
    if (!canAttempt(cid)) return walk->done();
    std::weak_ptr<bool> alive = alive_;
    fetchPage(cid, entry.id.vid, std::nullopt, [this, alive, walk](std::optional<TencentEpisodePage> page) {
        if (alive.expired()) return;
        const auto& cid = walk->entry.id.cid;
        if (!page) {
            recordFailure(cid);
            return walk->done();
        }
        // Only a show new to the catalog needs room; the one fetched longest ago makes way. A show
        // already present is replaced in place.
        if (entries_.size() >= maximumShows && !entries_.contains(cid)) {
            const auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a.second.fetchedAt < b.second.fetchedAt; });
            entries_.erase(oldest);
        }
        // A new first page forgets the tabs merged into the old one: they load again.
        entries_[cid] = Entry{std::move(*page), {}, now_()};
        // Success resets the wait of the first page only; failed tabs keep theirs under their own
        // keys.
        failures_.erase(cid);
        walk->working = entries_[cid];
        walk->tabs = missingTabs(walk->entry, walk->working);
        walkTabs(walk);
    });
}

// Loads one tab, then calls itself from the answer, until none are left. Requests therefore never
// overlap within a walk.
void TencentEpisodeCatalog::walkTabs(std::shared_ptr<Walk> walk) {
    const auto& cid = walk->entry.id.cid;
    // Passes over tabs still waiting after a failure; a later refresh can pick them up.
    while (walk->index < walk->tabs.size()) {
        const auto& tab = walk->tabs[walk->index];
        const auto failure = failures_.find(tabKey(cid, tab));
        if (failure == failures_.end() || failure->second.retryAt <= now_()) break;
        ++walk->index;
    }
    if (walk->index >= walk->tabs.size()) {
        keepWalked(*walk);
        return walk->done();
    }
    // Advanced before the request, so a failed tab is left behind as well and can't be tried in a
    // circle.
    const auto tab = walk->tabs[walk->index++];
    std::weak_ptr<bool> alive = alive_;
    fetchPage(cid, walk->entry.id.vid, tab.context,
              [this, alive, walk, tab](std::optional<TencentEpisodePage> page) {
                  if (alive.expired()) return;
                  const auto& cid = walk->entry.id.cid;
                  if (page) {
                      auto& episodes = walk->working.page.episodes;
                      episodes.insert(episodes.end(), page->episodes.begin(), page->episodes.end());
                      // Marked as loaded even if the wanted episode wasn't in it, which keeps the
                      // tab from being requested again and again.
                      walk->working.loadedContexts.insert(tab.context);
                      failures_.erase(tabKey(cid, tab));
                      // A show evicted or expired while its tab loaded is not brought back: the
                      // catalog keeps its eight shows, and the walk ends with it.
                      if (!keepWalked(*walk)) return walk->done();
                  } else {
                      // One failed tab does not end the walk; the others still get their turn.
                      recordFailure(tabKey(cid, tab));
                  }
                  walkTabs(walk);
              });
}

// Writes the working copy back only over an existing entry, and reports false if there is none.
bool TencentEpisodeCatalog::keepWalked(const Walk& walk) {
    const auto cached = entries_.find(walk.entry.id.cid);
    if (cached == entries_.end()) return false;
    cached->second = walk.working;
    return true;
}

void TencentEpisodeCatalog::fetchPage(const std::string& cid, const std::string& vid,
                                      const std::optional<std::string>& context,
                                      std::function<void(std::optional<TencentEpisodePage>)> completion) {
    const auto request = makeTencentPageRequest(origins_, cid, vid, context);
    // A request that can't be built completes at once and counts as a failed fetch with the
    // callers, so it is held back too.
    if (!request) return completion(std::nullopt);
    fetcher_->fetchPage(*request, origins_, cid, std::move(completion));
}

std::optional<TencentEpisodePage> TencentEpisodeCatalog::confirmedPage(
    const TencentPlaybackEntry& entry) const {
    const auto cached = entries_.find(entry.id.cid);
    if (cached == entries_.end()) return std::nullopt;
    // The number must lead to an episode with the very id being played. Otherwise the cached list
    // does not fit the playback and is withheld.
    const auto episode = uniqueTencentEpisode(entry.number, cached->second.page.episodes);
    if (!episode || episode->id != entry.id) return std::nullopt;
    return cached->second.page;
}

std::vector<TencentEpisodePage::Tab> TencentEpisodeCatalog::missingTabs(const TencentPlaybackEntry& entry,
                                                                        const Entry& cached) const {
    std::vector<TencentEpisodePage::Tab> missing;
    // The playing episode comes first, then its neighbours. If 1 to 30 are loaded and 30 is
    // playing, only 31 is lacking and its tab is returned; for episode 1, number 0 is skipped.
    for (const auto number : {entry.number, entry.number - 1, entry.number + 1}) {
        if (number < 1) continue;
        if (uniqueTencentEpisode(number, cached.page.episodes)) continue;
        const auto& tabs = cached.page.tabs;
        const auto covering = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) {
            return tab.begin <= number && number <= tab.end;
        });
        // A number outside the tabs, or lacking from a tab already loaded, can't be gained by
        // another request.
        if (covering == tabs.end() || cached.loadedContexts.contains(covering->context)) continue;
        // Neighbours often share a tab: 45, 44 and 46 all lie in 31 to 60, which is listed once.
        if (std::find(missing.begin(), missing.end(), *covering) == missing.end())
            missing.push_back(*covering);
    }
    return missing;
}

// Drops the show once its age reaches the expiry, so that neither an answer nor a walk builds on
// it.
void TencentEpisodeCatalog::pruneExpired(const std::string& cid) {
    const auto cached = entries_.find(cid);
    if (cached != entries_.end() && now_() - cached->second.fetchedAt >= expiry) entries_.erase(cached);
}

// True for a key without a failure and from the very moment its wait ends.
bool TencentEpisodeCatalog::canAttempt(const std::string& key) const {
    const auto failure = failures_.find(key);
    return failure == failures_.end() || failure->second.retryAt <= now_();
}

void TencentEpisodeCatalog::recordFailure(const std::string& key) {
    const auto previous = failures_.find(key);
    // The count stops at 4. Failing at 100, 101, 104 and 114 allows the next attempts at 101, 104,
    // 114 and 144, and 30 later from then on.
    const int attempts = std::min((previous == failures_.end() ? 0 : previous->second.attempts) + 1, 4);
    failures_[key] = Failure{attempts, now_() + catalogBackOff(attempts)};
    // Bounds the map by dropping the failure whose wait ends soonest; that key may be tried at
    // once and counts from 1 again.
    if (failures_.size() > maximumFailures) {
        const auto earliest = std::min_element(
            failures_.begin(), failures_.end(),
            [](const auto& a, const auto& b) { return a.second.retryAt < b.second.retryAt; });
        failures_.erase(earliest);
    }
}

}  // namespace orvanta
