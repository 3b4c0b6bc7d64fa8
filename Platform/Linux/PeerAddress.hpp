#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace platform {

// The address at the other end of a connected socket, without its port; an IPv4 peer on a
// dual-stack socket (::ffff:a.b.c.d) is written as IPv4, since it is the same host either way.
// Empty when the system cannot tell.
std::string peerAddressText(const boost::asio::ip::tcp::socket& socket);

// The IPv6 /64 that an address text of `peerAddressText` lies in, written as its first address
// and "/64" ("fd00:6::/64"): one host on a LAN may take any address of it. Empty for an IPv4
// address or a text that is no address.
std::string peerPrefix64Text(const std::string& address);

}  // namespace platform
