#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One HTTPS POST and its answer. The peer's certificate is verified against the trusted
// authorities and the URL's host name, and the host name is sent for SNI.
struct HttpsPost {
    std::string url{};  // "https://host[:port]/path?query"
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    double requestTimeout = 4.0;   // for each step: connecting, handshake, sending, each read
    double resourceTimeout = 6.0;  // for the whole exchange
    std::size_t replyLimit = 4'194'304;
};

struct HttpsAnswer {
    unsigned status = 0;
    std::string body{};
};

// Sends posts without blocking the main loop; redirects are never followed (the redirect is the
// answer). The completion is called once on the main loop: none for a bad URL, a failed
// connection or certificate check, a time-out, or a reply declared or found larger than the
// limit.
class HttpsClient {
public:
    virtual ~HttpsClient() = default;
    virtual void post(const HttpsPost& request,
                      std::function<void(std::optional<HttpsAnswer>)> completion) = 0;
};

}  // namespace platform
