/*
 * Turns a socket's peer into address text and cuts IPv6 text down to its /64, giving an empty
 * string on errors.
 */
#include "Platform/Linux/PeerAddress.hpp"

#include <algorithm>

namespace platform {

std::string peerAddressText(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error) return {};
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

std::string peerPrefix64Text(const std::string& address) {
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(address, error);
    if (error || !parsed.is_v6() || parsed.to_v6().is_v4_mapped()) return {};
    auto bytes = parsed.to_v6().to_bytes();
    // The bytes are in network order, so the last eight are the host half; rebuilding from bytes
    // alone also drops a scope id.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace platform
