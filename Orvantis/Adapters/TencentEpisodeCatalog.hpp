#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Orvantis/Adapters/TencentPageFetching.hpp"
#include "Orvantis/Adapters/TencentPlayback.hpp"

namespace orvanta {

// Keeps each show's episode page from the page service and answers at once from what it holds:
// a lookup never waits for the network, starts at most one background refresh per show, and
// tells whether one is running ("loading") or the show backs off after failures ("retrying").
// Main loop only; the network exchange itself is asynchronous.
class TencentEpisodeCatalog {
public:
    struct Entry {
        TencentEpisodePage page;
        std::set<std::string> loadedContexts;
        double fetchedAt = 0;
    };
    struct Failure {
        int attempts = 0;  // 1 to 4
        double retryAt = 0;
    };
    struct Answer {
        std::optional<TencentEpisodePage> page;
        std::optional<std::string> status;
    };

    static constexpr double freshness = 600;
    static constexpr double expiry = 3600;
    static constexpr std::size_t maximumShows = 8;
    static constexpr std::size_t maximumFailures = 64;

    TencentEpisodeCatalog(TencentPageServiceOrigins origins, std::unique_ptr<TencentPageFetching> fetcher,
                          std::function<double()> now);
    ~TencentEpisodeCatalog();

    Answer lookup(const TencentPlaybackEntry& entry);

    // The state, for tests.
    const std::map<std::string, Entry>& entries() const { return entries_; }
    const std::map<std::string, Failure>& failures() const { return failures_; }
    bool isRefreshing(const std::string& cid) const { return refreshing_.contains(cid); }

private:
    struct Walk;

    void refresh(const TencentPlaybackEntry& entry, std::function<void()> done);
    void walkTabs(std::shared_ptr<Walk> walk);
    // Stores the walk's working copy over the show's entry; false when the show is no longer held.
    bool keepWalked(const Walk& walk);
    void fetchPage(const std::string& cid, const std::string& vid, const std::optional<std::string>& context,
                   std::function<void(std::optional<TencentEpisodePage>)> completion);
    std::optional<TencentEpisodePage> confirmedPage(const TencentPlaybackEntry& entry) const;
    std::vector<TencentEpisodePage::Tab> missingTabs(const TencentPlaybackEntry& entry,
                                                     const Entry& cached) const;
    void pruneExpired(const std::string& cid);
    bool canAttempt(const std::string& key) const;
    void recordFailure(const std::string& key);
    static std::string tabKey(const std::string& cid, const TencentEpisodePage::Tab& tab);

    TencentPageServiceOrigins origins_;
    std::unique_ptr<TencentPageFetching> fetcher_;
    std::function<double()> now_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, Failure> failures_;
    std::set<std::string> refreshing_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
