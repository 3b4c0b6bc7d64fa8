#pragma once

#include "Orvantis/Adapters/TencentPageFetching.hpp"
#include "Platform/HttpsClient.hpp"

namespace orvanta {

// Sends page requests over HTTPS; only a 200 answer from the address asked gives a body. No
// cookies or credentials are kept or sent.
class HttpsTencentPageFetcher final : public TencentPageFetching {
public:
    explicit HttpsTencentPageFetcher(platform::HttpsClient& client) : client_(client) {}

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

private:
    platform::HttpsClient& client_;
};

}  // namespace orvanta
