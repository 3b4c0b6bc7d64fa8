#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include "Platform/StreamTransport.hpp"

namespace platform {

// Plain TCP over asio. Every handler runs on the given executor.
class AsioStreamTransport final : public StreamTransport {
public:
    // `address` is where listeners bind: loopback for tests, the unspecified address otherwise.
    AsioStreamTransport(boost::asio::any_io_executor executor, boost::asio::ip::address address);

    std::expected<std::shared_ptr<StreamListener>, TransportError> makeListener() override;

private:
    boost::asio::any_io_executor executor_;
    boost::asio::ip::address address_;
};

}  // namespace platform
