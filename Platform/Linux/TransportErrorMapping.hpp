#pragma once

#include <boost/system/error_code.hpp>

#include "Platform/SecureTransport.hpp"

namespace platform {

// Translates what asio, OpenSSL and Beast report into the transport's own error domains, so
// callers can tell a port conflict (POSIX) from a failed handshake (TLS).
TransportError transportErrorFrom(const boost::system::error_code& error);

}  // namespace platform
