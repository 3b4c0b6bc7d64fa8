#pragma once

#include <memory>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/TencentPageFetching.hpp"
#include "Platform/HttpsClient.hpp"

namespace orvanta {

// Sends page requests over HTTPS; only a 200 answer from the address asked gives a body. No
// cookies or credentials are kept or sent. A reply of up to 4 MiB is read into a page on the
// parsing queue, never on the main loop, and the page is posted back.
class HttpsTencentPageFetcher final : public TencentPageFetching {
public:
    HttpsTencentPageFetcher(platform::HttpsClient& client, base::MainLoop& loop,
                            std::shared_ptr<base::BackgroundQueue> parsing)
        : client_(client), loop_(loop), parsing_(std::move(parsing)) {}

    void fetch(const TencentPageRequest& request,
               std::function<void(std::optional<std::string>)> completion) override {
        platform::HttpsPost post{request.url, request.headers,      request.body, request.timeout,
                                 6.0,         tencentPageReplyLimit};
        client_.post(post, [completion = std::move(completion)](std::optional<platform::HttpsAnswer> answer) {
            // A redirect is never followed: its answer is not 200 and fails like any other.
            if (!answer || answer->status != 200) return completion(std::nullopt);
            completion(std::move(answer->body));
        });
    }

    void fetchPage(const TencentPageRequest& request, const TencentPageServiceOrigins& origins,
                   const std::string& cid,
                   std::function<void(std::optional<TencentEpisodePage>)> completion) override {
        fetch(request, [&loop = loop_, parsing = parsing_, alive = std::weak_ptr<bool>(alive_), origins, cid,
                        completion = std::move(completion)](std::optional<std::string> body) mutable {
            if (!body) return completion(std::nullopt);
            parsing->submit([&loop, alive, origins, cid, body = std::move(*body),
                             completion = std::move(completion)]() mutable {
                auto page = parseTencentEpisodePage(origins, body, cid);
                loop.post([alive, page = std::move(page), completion = std::move(completion)]() mutable {
                    if (!alive.expired()) completion(std::move(page));
                });
            });
        });
    }

private:
    platform::HttpsClient& client_;
    base::MainLoop& loop_;
    std::shared_ptr<base::BackgroundQueue> parsing_;
    // A page parsed after this fetcher is gone finds nobody to give it to.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
