/*
 * Exercises a cache of episode lists, one entry per show, that loads its pages in the background.
 * A lookup answers at once from what is held and may start a fetch; the request then waits in the
 * scripted fetcher until the test answers it, and a later lookup sees the outcome. Time moves only
 * when a test changes the rig's clock, so back-off, ageing and expiry are checked to the second.
 * Replies and playback entries are built from the same numbering, so an entry matches a page
 * unless a test makes it differ.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Base/Json.hpp"
#include "Orvantis/Adapters/TencentEpisodeCatalog.hpp"

namespace orvanta {
namespace {

using base::Json;

// No request reaches these hosts, since the scripted fetcher only stores the body.
const TencentPageServiceOrigins catalogOrigins{"https://pages.example.test", "https://web.example.test"};
const std::string catalogCid = "mzc00200abcdefg";

// Pads to ten digits: 4 becomes "v0000000004". A non-negative int has at most ten digits, so the
// padding length cannot go below zero.
std::string catalogVid(int number) {
    auto digits = std::to_string(number);
    return "v" + std::string(10 - digits.size(), '0') + digits;
}

// Holds each request until the test answers it.
class ScriptedPageFetcher final : public TencentPageFetching {
public:
    struct Pending {
        Json body;
        // Called with the reply's text, or with nothing for a failed fetch.
        std::function<void(std::optional<std::string>)> completion;
    };
    void fetch(const TencentPageRequest& request,
               std::function<void(std::optional<std::string>)> completion) override {
        pending->push_back({Json::parse(request.body), std::move(completion)});
    }
    // The oldest request is at the front; the rig answers from either end.
    std::shared_ptr<std::deque<Pending>> pending = std::make_shared<std::deque<Pending>>();
};

// Builds the reply for episodes `first` to `last`, both included. `tabs` lists the number ranges
// that the show offers as further pages; without it the page stands alone.
std::string catalogReply(int first, int last, const std::vector<std::pair<int, int>>& tabs = {},
                         std::string cid = catalogCid) {
    Json children = Json::array();
    for (int n = first; n <= last; ++n) {
        children.push_back({{"type", "pc_web_episode_list"},
                            {"id", catalogVid(n)},
                            {"params",
                             {{"cid", cid},
                              {"vid", catalogVid(n)},
                              {"is_trailer", "0"},
                              {"title", std::to_string(n)},
                              {"duration", "1440"},
                              {"play_title", "Episode " + std::to_string(n)}}}});
    }
    Json tabList = Json::array();
    for (const auto& [begin, end] : tabs) {
        // The context is what the catalog must send back to load this tab, for instance
        // "cid=mzc00200abcdefg&b=30" for the range that begins at 30.
        tabList.push_back(
            {{"begin", begin}, {"end", end}, {"page_context", "cid=" + cid + "&b=" + std::to_string(begin)}});
    }
    // The tab list goes in as JSON text inside the JSON, so it has to be parsed a second time.
    Json card = {{"type", "pc_web_episode_list"},
                 {"params", {{"page_id", "web_episode_list"}, {"tabs", tabList.dump()}}},
                 {"children_list", {{"list", {{"cards", children}}}}}};
    return Json{{"ret", 0}, {"data", {{"CardList", {card}}}}}.dump();
}

TencentPlaybackEntry catalogEntry(int number, std::string cid = catalogCid) {
    return {{cid, catalogVid(number)}, number, "0x1", "0xa", 100.0, MediaPlaybackState::playing};
}

// The catalog owns the fetcher and `fetcher` only points to it. The clock callback captures this
// rig's address, so a rig must stay where it was built.
struct CatalogRig {
    double now = 10'000;
    ScriptedPageFetcher* fetcher = nullptr;
    std::unique_ptr<TencentEpisodeCatalog> catalog;

    CatalogRig() {
        auto scripted = std::make_unique<ScriptedPageFetcher>();
        fetcher = scripted.get();
        catalog = std::make_unique<TencentEpisodeCatalog>(catalogOrigins, std::move(scripted),
                                                          [this] { return now; });
    }
    std::size_t waiting() const { return fetcher->pending->size(); }
    // The request leaves the queue before its completion runs, because the completion may ask for
    // another page and so push onto the same queue. The queue must not be empty.
    Json answer(std::optional<std::string> body) {
        auto next = std::move(fetcher->pending->front());
        fetcher->pending->pop_front();
        next.completion(std::move(body));
        return next.body;
    }
    // Answers the request made last, leaving older ones waiting.
    void answerNewest(std::optional<std::string> body) {
        auto next = std::move(fetcher->pending->back());
        fetcher->pending->pop_back();
        next.completion(std::move(body));
    }
};

TEST(TencentEpisodeCatalog, AFirstLookupLoadsInTheBackgroundAndThenAnswersFromTheCache) {
    CatalogRig rig;
    auto answer = rig.catalog->lookup(catalogEntry(4));
    EXPECT_FALSE(answer.page);
    EXPECT_EQ(answer.status, "loading");
    EXPECT_EQ(rig.catalog->lookup(catalogEntry(4)).status, "loading");
    ASSERT_EQ(rig.waiting(), 1u) << "one refresh per show";
    const auto request = rig.answer(catalogReply(1, 10));
    // No tab is known before the first page arrives, so the first request names none.
    EXPECT_FALSE(request["page_params"].contains("page_context"));
    EXPECT_FALSE(rig.catalog->isRefreshing(catalogCid));
    answer = rig.catalog->lookup(catalogEntry(4));
    ASSERT_TRUE(answer.page);
    EXPECT_EQ(answer.page->episodes.size(), 10u);
    EXPECT_FALSE(answer.status);
    EXPECT_EQ(rig.waiting(), 0u) << "a fresh page with every wanted number starts nothing";
}

TEST(TencentEpisodeCatalog, FailuresBackOffOneThreeTenThenThirtySeconds) {
    CatalogRig rig;
    // The first failure is at 10,000 s, so the next try is due at 10,001 s and nothing starts at
    // 10,000.999 s. The repeated 30 shows that the wait stops growing.
    for (const double wait : {1.0, 3.0, 10.0, 30.0, 30.0}) {
        rig.catalog->lookup(catalogEntry(4));
        ASSERT_EQ(rig.waiting(), 1u);
        rig.answer(std::nullopt);
        EXPECT_EQ(rig.catalog->lookup(catalogEntry(4)).status, "retrying");
        rig.now += wait - 0.001;
        rig.catalog->lookup(catalogEntry(4));
        EXPECT_EQ(rig.waiting(), 0u) << "still backing off before " << wait << " s";
        // This last millisecond makes the next try due, and the lookup at the top of the next
        // round has to start it.
        rig.now += 0.001;
    }
    rig.catalog->lookup(catalogEntry(4));
    rig.answer(catalogReply(1, 10));
    EXPECT_FALSE(rig.catalog->failures().contains(catalogCid)) << "a good first page clears the record";
}

TEST(TencentEpisodeCatalog, FurtherPagesCoverThePlayingEpisodeAndItsNeighbours) {
    CatalogRig rig;
    // Playing 30 makes 29, 30 and 31 the wanted numbers.
    rig.catalog->lookup(catalogEntry(30));
    rig.answer(catalogReply(1, 29, {{1, 29}, {30, 59}, {60, 89}}));
    ASSERT_EQ(rig.waiting(), 1u) << "29 is known, 30 and 31 share one tab";
    const auto tabRequest = rig.answer(std::nullopt);
    EXPECT_EQ(tabRequest["page_context"]["latestPageContext"], "cid=" + catalogCid + "&b=30");
    // A tab's failure is recorded under the show's id plus the tab's first number, so it backs off
    // apart from the show's first page.
    EXPECT_TRUE(rig.catalog->failures().contains(catalogCid + ":30"));
    EXPECT_FALSE(rig.catalog->failures().contains(catalogCid)) << "a tab failure leaves the show's record";
    auto answer = rig.catalog->lookup(catalogEntry(30));
    // Episodes 1 to 29 are held, but the page is withheld while the playing number is not on it.
    EXPECT_FALSE(answer.page);
    EXPECT_EQ(answer.status, "retrying");
    EXPECT_EQ(rig.waiting(), 0u);
    // One second is the first back-off step, so the tab is due again.
    rig.now += 1;
    answer = rig.catalog->lookup(catalogEntry(30));
    EXPECT_EQ(answer.status, "loading");
    rig.answer(catalogReply(30, 59));
    EXPECT_FALSE(rig.catalog->failures().contains(catalogCid + ":30"));
    answer = rig.catalog->lookup(catalogEntry(30));
    ASSERT_TRUE(answer.page);
    EXPECT_FALSE(answer.status);
    EXPECT_EQ(rig.waiting(), 0u) << "a loaded tab is not fetched again";
}

TEST(TencentEpisodeCatalog, PagesAgeRefreshAndExpire) {
    CatalogRig rig;
    rig.catalog->lookup(catalogEntry(4));
    rig.answer(catalogReply(1, 10));
    rig.now += 599;
    EXPECT_TRUE(rig.catalog->lookup(catalogEntry(4)).page);
    EXPECT_EQ(rig.waiting(), 0u);
    // At 600 s the page turns stale: it still answers, but the lookup also starts a refresh.
    rig.now += 1;
    auto answer = rig.catalog->lookup(catalogEntry(4));
    EXPECT_TRUE(answer.page) << "a stale page is served while it refreshes";
    EXPECT_EQ(rig.waiting(), 1u);
    rig.answer(std::nullopt);
    // The page was loaded at 10,000 s and the failed refresh did not renew it, so its full hour is
    // up.
    rig.now = 10'000 + 3600;
    EXPECT_FALSE(rig.catalog->lookup(catalogEntry(4)).page) << "an hour-old page is dropped";
}

TEST(TencentEpisodeCatalog, ANinthShowEvictsTheOldestAndFailureRecordsAreBounded) {
    CatalogRig rig;
    for (int show = 0; show < 9; ++show) {
        const auto cid = "mzc00200abcde" + std::to_string(10 + show);
        rig.catalog->lookup(catalogEntry(4, cid));
        rig.answer(catalogReply(1, 10, {}, cid));
        // The shows load a second apart, which makes the first of them the oldest.
        rig.now += 1;
    }
    EXPECT_EQ(rig.catalog->entries().size(), 8u);
    EXPECT_FALSE(rig.catalog->entries().contains("mzc00200abcde10"));
    // The 65 failures fall within 0.65 s, so none of their one-second waits ends meanwhile. The
    // first show's retry is due soonest, and its record makes room for the last.
    for (int show = 0; show < 65; ++show) {
        const auto cid = "mzc00201abc" + std::to_string(1000 + show);
        rig.catalog->lookup(catalogEntry(4, cid));
        rig.answer(std::nullopt);
        rig.now += 0.01;
    }
    EXPECT_EQ(rig.catalog->failures().size(), 64u);
    EXPECT_FALSE(rig.catalog->failures().contains("mzc00201abc1000")) << "the earliest due goes";
}

// Eight other shows arrive while a show's tab is on its way and evict it; the tab's page does not
// bring it back past the bound, and its walk loads nothing more.
TEST(TencentEpisodeCatalog, AShowEvictedWhileItsTabLoadsStaysOut) {
    CatalogRig rig;
    rig.catalog->lookup(catalogEntry(30));
    rig.answer(catalogReply(1, 29, {{30, 59}, {60, 89}}));
    ASSERT_EQ(rig.waiting(), 1u);
    // The waiting show loaded its first page before these eight, so the eighth makes nine entries
    // and pushes it out.
    for (int show = 0; show < 8; ++show) {
        rig.now += 1;
        const auto cid = "mzc00200abcde" + std::to_string(10 + show);
        rig.catalog->lookup(catalogEntry(4, cid));
        // The evicted show's tab request is still at the front of the queue, so the new show's
        // request has to be taken from the back.
        rig.answerNewest(catalogReply(1, 10, {}, cid));
    }
    ASSERT_FALSE(rig.catalog->entries().contains(catalogCid));
    rig.answer(catalogReply(30, 59));
    EXPECT_EQ(rig.catalog->entries().size(), TencentEpisodeCatalog::maximumShows);
    EXPECT_FALSE(rig.catalog->entries().contains(catalogCid));
    EXPECT_FALSE(rig.catalog->isRefreshing(catalogCid));
    EXPECT_EQ(rig.waiting(), 0u);
}

TEST(TencentEpisodeCatalog, APageThatNamesThePlayingNumberUnderAnotherIdIsNotReturned) {
    CatalogRig rig;
    auto entry = catalogEntry(4);
    // The page will list number 4 as v0000000004. Number 4 is thus present but belongs to another
    // video, which is neither a match nor a gap to load.
    entry.id.vid = "vXXXXXXXXXX";
    rig.catalog->lookup(entry);
    rig.answer(catalogReply(1, 10));
    const auto answer = rig.catalog->lookup(entry);
    EXPECT_FALSE(answer.page);
    EXPECT_FALSE(answer.status);
    EXPECT_EQ(rig.waiting(), 0u) << "a fresh page with nothing missing starts no refresh";
}

}  // namespace
}  // namespace orvanta
