/*
 * Runs each HTTPS POST as a coroutine of its own on the given context and hands its completion
 * either an answer or nothing. The URL is split and checked first; a bad one never starts a
 * coroutine. The exchange then resolves, connects, shakes hands, writes and reads in that order on
 * one connection, and the stream's expiry is renewed before each step. The TLS context is built
 * once in the constructor and shared by pointer, so a running exchange keeps it alive even after
 * the client is gone.
 */
#include "Platform/Linux/BeastHttpsClient.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using DeadlineClock = std::chrono::steady_clock;

// The port stays text because the resolver takes it so and the Host header is built from it.
struct HttpsTarget {
    std::string host;
    std::string port;
    std::string path;
};

// After the scheme, "host:8443/v1?x=1" gives host "host", port "8443" and path "/v1?x=1". Without
// a colon the port is 443, and without a slash the path is "/". The scheme is matched in lower
// case only.
std::optional<HttpsTarget> parseHttpsURL(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    const auto slash = url.find('/');
    // With no slash the authority is the whole rest, so a query directly after the host lands in
    // it and is refused by the character checks below.
    const auto authority = url.substr(0, slash);
    HttpsTarget target{std::string(authority), "443",
                       slash == std::string_view::npos ? "/" : std::string(url.substr(slash))};
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        target.host = std::string(authority.substr(0, colon));
        target.port = std::string(authority.substr(colon + 1));
        if (target.port.empty() || target.port.size() > 5 ||
            target.port.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
    }
    // The allowed set leaves out '@' and brackets, so user information and IPv6 literals are
    // refused too.
    if (target.host.empty() ||
        target.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") !=
            std::string::npos) {
        return std::nullopt;
    }
    // The path goes into the request line as it stands, where a space or line break would end it
    // early. Non-ASCII bytes must already be percent-encoded.
    for (const char c : target.path) {
        if (c <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
    }
    return target;
}

using HttpsStream = beast::ssl_stream<beast::tcp_stream>;

// Each step may take the step time-out, and all of them together the exchange's.
void armHttpsStep(HttpsStream& stream, const HttpsPost& request, DeadlineClock::time_point deadline) {
    // With a step of 10 s and a total of 30 s, a step armed 25 s after the start would end at 35
    // s, so the total wins and it ends at 30 s.
    const auto step = DeadlineClock::now() + std::chrono::duration_cast<DeadlineClock::duration>(
                                                 std::chrono::duration<double>(request.requestTimeout));
    beast::get_lowest_layer(stream).expires_at(std::min(step, deadline));
}

// The request and target are taken by value so that they live in the coroutine frame across every
// suspension. The TLS context is only referenced, and the caller must hold it until the coroutine
// ends.
asio::awaitable<std::optional<HttpsAnswer>> runHttpsExchange(asio::ssl::context& tls, HttpsPost request,
                                                             HttpsTarget target) {
    const auto deadline = DeadlineClock::now() + std::chrono::duration_cast<DeadlineClock::duration>(
                                                     std::chrono::duration<double>(request.resourceTimeout));
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    HttpsStream stream(executor, tls);
    // SNI and both verification settings must be in place before the handshake. Without the
    // host-name callback, a certificate for another host from an accepted authority would pass.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) co_return std::nullopt;
    stream.set_verify_mode(asio::ssl::verify_peer);
    stream.set_verify_callback(asio::ssl::host_name_verification(target.host));

    armHttpsStep(stream, request, deadline);
    const auto endpoints = co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
    armHttpsStep(stream, request, deadline);
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
    armHttpsStep(stream, request, deadline);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);

    http::request<http::string_body> message{http::verb::post, target.path, 11};
    // The default port is left out of the Host header: "host" for 443, "host:8443" otherwise. The
    // caller's headers are set afterwards, so one with the same name replaces it.
    message.set(http::field::host, target.port == "443" ? target.host : target.host + ":" + target.port);
    for (const auto& [name, value] : request.headers) message.set(name, value);
    message.body() = request.body;
    // Derives Content-Length from the body, so it has to come after the body is assigned.
    message.prepare_payload();
    armHttpsStep(stream, request, deadline);
    co_await http::async_write(stream, message, asio::use_awaitable);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(request.replyLimit);
    parser.header_limit(64 * 1024);
    armHttpsStep(stream, request, deadline);
    co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
    // Any status but 200 is answered with the status alone; the body is left unread.
    if (parser.get().result_int() != 200) co_return HttpsAnswer{parser.get().result_int(), {}};
    // Arming inside the loop lets a long body take many steps as long as each piece arrives in
    // time, while the total deadline still ends a slow trickle.
    while (!parser.is_done()) {
        armHttpsStep(stream, request, deadline);
        co_await http::async_read_some(stream, buffer, parser, asio::use_awaitable);
    }
    co_return HttpsAnswer{parser.get().result_int(), std::move(parser.get().body())};
}

}  // namespace

BeastHttpsClient::BeastHttpsClient(boost::asio::io_context& context, Options options)
    : context_(context), options_(std::move(options)) {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    boost::system::error_code error;
    // Given authorities replace the system's store rather than add to it.
    if (options_.trustedAuthorities) {
        tls->load_verify_file(options_.trustedAuthorities->string(), error);
    } else {
        tls->set_default_verify_paths(error);
    }
    tls_ = tls;
}

BeastHttpsClient::~BeastHttpsClient() = default;

void BeastHttpsClient::post(const HttpsPost& request,
                            std::function<void(std::optional<HttpsAnswer>)> completion) {
    auto target = parseHttpsURL(request.url);
    if (!target) {
        // Posted rather than called directly, so the completion does not run inside the caller's
        // own call to post.
        asio::post(context_, [completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    auto tls = std::static_pointer_cast<asio::ssl::context>(tls_);
    // The lambda holds its own copies of the context pointer and the request, so the exchange
    // depends on neither the client nor the caller's request object.
    asio::co_spawn(
        context_,
        [tls, request, target = std::move(*target)]() -> asio::awaitable<std::optional<HttpsAnswer>> {
            co_return co_await runHttpsExchange(*tls, request, target);
        },
        [completion = std::move(completion)](std::exception_ptr failure, std::optional<HttpsAnswer> answer) {
            // Every failure of the exchange (resolution, connection, certificate, time-out, a body
            // over the limit) arrives here as an exception from the library.
            completion(failure ? std::nullopt : std::move(answer));
        });
}

}  // namespace platform
