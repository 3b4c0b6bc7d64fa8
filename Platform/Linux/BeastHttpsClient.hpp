#pragma once

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/HttpsClient.hpp"

namespace platform {

// HTTPS over Boost.Beast and OpenSSL on the given loop's context: TLS 1.2 or later, the system's
// certificate store (or only the authorities of `trustedAuthorities`, for tests), host-name
// verification and SNI.
class BeastHttpsClient final : public HttpsClient {
public:
    struct Options {
        std::optional<std::filesystem::path> trustedAuthorities{};
    };

    BeastHttpsClient(boost::asio::io_context& context, Options options);
    ~BeastHttpsClient() override;

    void post(const HttpsPost& request, std::function<void(std::optional<HttpsAnswer>)> completion) override;

private:
    struct Exchange;
    boost::asio::io_context& context_;
    Options options_;
    std::shared_ptr<void> tls_;  // the TLS context, shared with running exchanges
};

}  // namespace platform
