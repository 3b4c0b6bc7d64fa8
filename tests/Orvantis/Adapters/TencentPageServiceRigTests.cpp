// The episode catalog fetches its pages over real HTTPS from a loopback server whose throw-away
// certificate authority only this test trusts.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "Base/Json.hpp"
#include "Orvantis/Adapters/HttpsTencentPageFetcher.hpp"
#include "Orvantis/Adapters/TencentEpisodeCatalog.hpp"
#include "Platform/Linux/BeastHttpsClient.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace orvanta {
namespace {

using base::Json;

const std::string rigCid = "mzc00200abcdefg";

// For numbers of up to ten digits the id has 11 characters: a v, then the digits padded with zeros
// to ten. Number 31 has two digits, so eight zeros go in and the id is v0000000031. A text longer
// than ten characters would wrap the unsigned subtraction.
std::string rigVid(int number) {
    auto digits = std::to_string(number);
    return "v" + std::string(10 - digits.size(), '0') + digits;
}

std::string rigPage(int first, int last, bool withTabs) {
    Json children = Json::array();
    for (int n = first; n <= last; ++n) {
        children.push_back({{"type", "pc_web_episode_list"},
                            {"id", rigVid(n)},
                            {"params",
                             {{"cid", rigCid},
                              {"vid", rigVid(n)},
                              {"is_trailer", "0"},
                              {"title", std::to_string(n)},
                              {"duration", "1440"},
                              {"play_title", "Episode " + std::to_string(n)}}}});
    }
    Json params = {{"page_id", "web_episode_list"}};
    if (withTabs) {
        // The tab list travels as a string that holds JSON, not as a nested array, hence this dump
        // inside the one that writes the whole reply.
        params["tabs"] =
            Json::array({{{"begin", 1}, {"end", 30}, {"page_context", "cid=" + rigCid + "&p=1"}},
                         {{"begin", 31}, {"end", 60}, {"page_context", "cid=" + rigCid + "&p=2"}}})
                .dump();
    }
    Json card = {{"type", "pc_web_episode_list"},
                 {"params", params},
                 {"children_list", {{"l", {{"cards", children}}}}}};
    return Json{{"ret", 0}, {"data", {{"CardList", {card}}}}}.dump();
}

// The directory is declared before the rig, so it is destroyed after it and the reply files last
// as long as the rig that was given their paths.
struct PageServerRig {
    testsupport::TemporaryDirectory replies;
    std::unique_ptr<testsupport::Rig> rig;

    explicit PageServerRig(const std::string& mode = "pages") {
        // Each stream is a temporary that closes at the end of its statement, so both replies are
        // written out before the script starts.
        std::ofstream(replies.path() / "first.json") << rigPage(1, 30, true);
        std::ofstream(replies.path() / "tab.json") << rigPage(31, 60, false);
        rig = std::make_unique<testsupport::Rig>(
            "tencent-page-server.sh", std::vector<std::string>{(replies.path() / "first.json").string(),
                                                               (replies.path() / "tab.json").string(), mode});
    }
};

// Holds the parsing jobs until the test runs them, on a thread of the test's.
class HeldParsing final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(work));
    }
    // Returns how many jobs ran, zero when none were waiting, which lets a test poll it until a
    // reply has reached the queue.
    std::size_t runOnAnotherThread() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            // The jobs are swapped out so that they run without the mutex; a job that submits
            // another one would otherwise deadlock.
            jobs.swap(jobs_);
        }
        // The join comes before the return because the thread works on the local deque by
        // reference. It also means that the effects of the jobs are visible to the caller.
        std::thread([&] {
            for (auto& job : jobs) job();
        }).join();
        return jobs.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

// Members are destroyed in reverse order, so the catalog and its fetcher go first, while the
// client, the loop and the queue still exist. The loop comes first because the client is built
// from its context.
struct CatalogWorld {
    base::MainLoop loop;
    platform::BeastHttpsClient https;
    std::shared_ptr<HeldParsing> parsing = std::make_shared<HeldParsing>();
    bool holdParsing = false;
    std::unique_ptr<TencentEpisodeCatalog> catalog;

    CatalogWorld(const testsupport::Rig& rig, const std::string& host)
        : https(loop.context(), {.trustedAuthorities = rig.value("CA_FILE")}) {
        catalog = std::make_unique<TencentEpisodeCatalog>(
            TencentPageServiceOrigins{"https://" + host + ":" + rig.value("PORT"),
                                      "https://web.example.test"},
            std::make_unique<HttpsTencentPageFetcher>(https, loop, parsing), [] { return 5000.0; });
    }
    // Looks the entry up twice: the first call sets the refresh going, the second reads what it
    // left behind. The result of the wait is not checked here, so a refresh that does not end in
    // time shows up in the caller's checks on the answer.
    TencentEpisodeCatalog::Answer settle(int number) {
        const TencentPlaybackEntry entry{{rigCid, rigVid(number)},   number, "0x1", "0xa", 1.0,
                                         MediaPlaybackState::playing};
        catalog->lookup(entry);
        testsupport::turnLoopUntil(loop, [&] {
            // Waiting jobs run between turns of the loop. With holdParsing set they would stay
            // queued.
            if (!holdParsing) parsing->runOnAnotherThread();
            return !catalog->isRefreshing(rigCid);
        });
        return catalog->lookup(entry);
    }
};

TEST(TencentPageServiceRig, FirstPageAndTheTabOfTheNeighbourArriveOverHttps) {
    PageServerRig server;
    ORVANTA_REQUIRE_RIG(*server.rig);
    CatalogWorld world(*server.rig, "localhost");
    // Episode 30 is the last one of the first page, so its neighbour 31 is found only through the
    // second tab. Both pages together give 30 + 30 = 60 episodes.
    const auto answer = world.settle(30);
    ASSERT_TRUE(answer.page);
    EXPECT_EQ(answer.page->episodes.size(), 60u) << "episode 31 came from the second tab";
    EXPECT_FALSE(answer.status);
    std::ifstream requests(server.rig->value("REQUESTS"));
    std::vector<Json> bodies;
    // The server's request log is read as one JSON body per line, in order of arrival, so index 1
    // is the request for the tab.
    for (std::string line; std::getline(requests, line);) bodies.push_back(Json::parse(line));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["page_context"]["latestPageContext"], "cid=" + rigCid + "&p=2");
}

// The reply is read into a page on the parsing queue: while its job waits, the loop turns and
// the catalog has no page yet; once the job ran on another thread, the page arrives.
TEST(TencentPageServiceRig, TheReplyIsParsedOffTheLoop) {
    PageServerRig server;
    ORVANTA_REQUIRE_RIG(*server.rig);
    CatalogWorld world(*server.rig, "localhost");
    world.holdParsing = true;
    const TencentPlaybackEntry entry{{rigCid, rigVid(4)}, 4, "0x1", "0xa", 1.0, MediaPlaybackState::playing};
    world.catalog->lookup(entry);
    std::size_t parsed = 0;
    ASSERT_TRUE(testsupport::turnLoopUntil(world.loop, [&] {
        // The count is checked right after the jobs ran, so the wait ends before the loop can turn
        // again and deliver the page.
        parsed += world.parsing->runOnAnotherThread();
        return parsed > 0;
    }));
    EXPECT_TRUE(world.catalog->isRefreshing(rigCid)) << "the page waits for the loop";
    // Nothing runs the queue during this wait, so one parsed reply must be enough. It is for
    // episode 4, as 3 and 5 are on the first page too.
    ASSERT_TRUE(testsupport::turnLoopUntil(world.loop, [&] { return !world.catalog->isRefreshing(rigCid); }));
    EXPECT_TRUE(world.catalog->lookup(entry).page);
}

TEST(TencentPageServiceRig, AnotherHostNameOrARedirectIsAFailure) {
    PageServerRig server;
    ORVANTA_REQUIRE_RIG(*server.rig);
    // Server, port and trusted authority are the same as in the passing tests; only the host name
    // differs, so the failure comes from the name check.
    CatalogWorld world(*server.rig, "127.0.0.1");
    const auto answer = world.settle(4);
    EXPECT_FALSE(answer.page) << "the certificate names localhost only";
    EXPECT_EQ(answer.status, "retrying");

    PageServerRig redirecting("redirect");
    ORVANTA_REQUIRE_RIG(*redirecting.rig);
    CatalogWorld redirected(*redirecting.rig, "localhost");
    EXPECT_EQ(redirected.settle(4).status, "retrying");
}

}  // namespace
}  // namespace orvanta
