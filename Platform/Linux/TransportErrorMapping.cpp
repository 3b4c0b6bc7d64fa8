/*
 * Sorts an error by its category first and then by a few specific values, keeping the original
 * message text even where the code is replaced.
 */
#include "Platform/Linux/TransportErrorMapping.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <cerrno>

namespace platform {

TransportError transportErrorFrom(const boost::system::error_code& error) {
    namespace websocket = boost::beast::websocket;
    const auto& category = error.category();
    if (category == boost::system::system_category() || category == boost::system::generic_category()) {
        return {TransportError::Domain::posix, error.value(), error.message()};
    }
    // Two categories cover TLS: OpenSSL's own errors and those of asio's stream wrapper, such as a
    // truncated stream.
    if (category == boost::asio::error::get_ssl_category() ||
        category == boost::asio::ssl::error::get_stream_category()) {
        return {TransportError::Domain::tls, error.value(), error.message()};
    }
    if (error == websocket::error::message_too_big || error == websocket::error::buffer_overflow) {
        return {TransportError::Domain::posix, EMSGSIZE, error.message()};
    }
    // End of file is no errno value in asio, so it passes the first check and becomes a connection
    // reset here.
    if (error == boost::asio::error::eof) {
        return {TransportError::Domain::posix, ECONNRESET, error.message()};
    }
    return {TransportError::Domain::network, error.value(), error.message()};
}

}  // namespace platform
