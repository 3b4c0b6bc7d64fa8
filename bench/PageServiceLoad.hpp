#pragma once

// The page service's part of the mixed load: every half second the episode catalog looks up a
// show it does not hold, and the page service answers with a reply of 4 MiB (the largest it is
// allowed), so the loop sees the catalog's whole path for such a reply while the stall monitor
// watches. The reply arrives as the HTTPS client hands it over (its body read on a thread of its
// own, then posted to the loop); the catalog's fetcher reads it into a page off the loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Base/ActivityTimer.hpp"
#include "Base/BackgroundQueue.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Json.hpp"
#include "Orvantis/Adapters/HttpsTencentPageFetcher.hpp"
#include "Orvantis/Adapters/TencentEpisodeCatalog.hpp"
#include "Platform/HttpsClient.hpp"

namespace bench {

class PageServiceLoad {
public:
    PageServiceLoad(base::MainLoop& loop, base::ControlTimeSource& clock)
        : loop_(loop), clock_(clock), service_(std::make_shared<Service>(loop)) {
        catalog_ = std::make_unique<orvanta::TencentEpisodeCatalog>(
            orvanta::TencentPageServiceOrigins{"https://pages.bench.test", "https://web.bench.test"},
            std::make_unique<orvanta::HttpsTencentPageFetcher>(*service_, loop_,
                                                               std::make_shared<base::ThreadPoolQueue>(1)),
            [this] { return clock_.wallTime(); });
    }
    ~PageServiceLoad() { stop(); }

    void start() {
        timer_.schedule(0.25, 0.5, [this] { lookUpAnotherShow(); });
    }
    void stop() { timer_.cancel(); }

    void print() const {
        std::printf(
            "  page service (replies of %.2f MiB): %zu shows looked up, %zu pages held; longest lookup on "
            "the "
            "loop %.2f ms\n",
            static_cast<double>(service_->replySize()) / (1024.0 * 1024.0), lookups_, pages(),
            longestLookup_ * 1000);
    }

private:
    static constexpr std::string_view cidPlaceholder = "CIDCIDCIDCIDCID";

    // Answers every post with the largest reply the catalog accepts, for the show asked about.
    class Service final : public platform::HttpsClient {
    public:
        explicit Service(base::MainLoop& loop) : loop_(loop), reply_(largestReply()) {}
        void post(const platform::HttpsPost& request,
                  std::function<void(std::optional<platform::HttpsAnswer>)> completion) override {
            const auto cid = base::Json::parse(request.body)["page_params"]["cid"].get<std::string>();
            network_.submit([this, cid, completion = std::move(completion)] {
                auto body = reply_;
                for (auto at = body.find(cidPlaceholder); at != std::string::npos;
                     at = body.find(cidPlaceholder, at + cid.size())) {
                    body.replace(at, cidPlaceholder.size(), cid);
                }
                loop_.post([body = std::move(body), completion]() mutable {
                    completion(platform::HttpsAnswer{200, std::move(body)});
                });
            });
        }
        std::size_t replySize() const { return reply_.size(); }

    private:
        // 10000 episodes in five members of 2000, with titles as long as fit, and the card's own
        // parameters padded to exactly 4 MiB.
        static std::string reply(std::size_t titleLength, std::size_t padding) {
            base::Json list = base::Json::object();
            for (int m = 0; m < 5; ++m) {
                base::Json cards = base::Json::array();
                for (int c = 1; c <= 2000; ++c) {
                    const auto digits = std::to_string(m * 2000 + c);
                    const auto vid = "v" + std::string(10 - digits.size(), '0') + digits;
                    auto title = "Episode " + digits + " ";
                    title.resize(std::max(title.size(), titleLength), 'x');
                    cards.push_back({{"type", "pc_web_episode_list"},
                                     {"id", vid},
                                     {"params",
                                      {{"cid", cidPlaceholder},
                                       {"vid", vid},
                                       {"is_trailer", "0"},
                                       {"title", digits},
                                       {"duration", "1440"},
                                       {"play_title", title}}}});
                }
                list["m" + std::to_string(m)] = {{"cards", cards}};
            }
            base::Json card = {
                {"type", "pc_web_episode_list"},
                {"params", {{"page_id", "web_episode_list"}, {"pad", std::string(padding, ' ')}}},
                {"children_list", list}};
            return base::Json{{"ret", 0}, {"data", {{"CardList", {card}}}}}.dump();
        }
        static std::string largestReply() {
            const auto limit = orvanta::tencentPageReplyLimit;
            const std::size_t shortest = reply(0, 0).size();
            std::size_t titleLength = std::min<std::size_t>(256, (limit - shortest) / 10000 + 14);
            while (titleLength > 0 && reply(titleLength, 0).size() >= limit) --titleLength;
            return reply(titleLength, limit - reply(titleLength, 0).size());
        }

        base::MainLoop& loop_;
        std::string reply_;
        base::ThreadPoolQueue network_{1};
    };

    void lookUpAnotherShow() {
        auto digits = std::to_string(++lookups_);
        const auto cid = "mzc" + std::string(12 - digits.size(), '0') + digits;
        const orvanta::TencentPlaybackEntry entry{
            {cid, "v0000000004"}, 4, "0x1", "0xa", 1.0, orvanta::MediaPlaybackState::playing};
        const auto begun = std::chrono::steady_clock::now();
        catalog_->lookup(entry);
        longestLookup_ = std::max(
            longestLookup_, std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    }
    std::size_t pages() const { return catalog_->entries().size(); }

    base::MainLoop& loop_;
    base::ControlTimeSource& clock_;
    std::shared_ptr<Service> service_;
    std::unique_ptr<orvanta::TencentEpisodeCatalog> catalog_;
    base::ActivityTimer timer_{clock_};
    std::size_t lookups_ = 0;
    double longestLookup_ = 0;
};

}  // namespace bench
