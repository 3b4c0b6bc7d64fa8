#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace platform {

// The address at the other end of a connected socket, without its port; an IPv4 peer on a
// dual-stack socket (::ffff:a.b.c.d) is written as IPv4, since it is the same host either way.
// Empty when the system cannot tell.
std::string peerAddressText(const boost::asio::ip::tcp::socket& socket);

}  // namespace platform
