/*
 * Accepts TCP connections on the loopback interface and passes received bytes through a frame
 * decoder into a session, collecting the outcomes in the host's public fields. The handlers run
 * inside poll(), so the test and the handlers share those fields without locks as long as one
 * thread does both. accept() and read() re-arm themselves after success to keep the host going.
 */
#include "CompanionLoopbackHost.hpp"

#include <array>

namespace tarnwicktest {

using boost::asio::ip::tcp;

struct CompanionLoopbackHost::Connection {
    explicit Connection(tcp::socket socket) : socket(std::move(socket)) {}

    tcp::socket socket;
    tarnwick::CompanionFrameDecoder decoder;
    tarnwick::CompanionSession session;
    std::array<std::uint8_t, 4096> buffer{};
};

CompanionLoopbackHost::CompanionLoopbackHost(tarnwick::RemoteIdentity identity)
    : identity_(std::move(identity)),
      acceptor_(context_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    accept();
}

void CompanionLoopbackHost::accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error) return;
        read(std::make_shared<Connection>(std::move(socket)));
        accept();
    });
}

void CompanionLoopbackHost::read(const std::shared_ptr<Connection>& connection) {
    // The pending handler owns the connection, which keeps the buffer and socket alive during the
    // read. Returning without another read() drops that last owner and closes the socket, as a
    // decoder error does; a frame refused in handle() leaves the reading going.
    connection->socket.async_read_some(
        boost::asio::buffer(connection->buffer),
        [this, connection](boost::system::error_code error, std::size_t count) {
            if (error) return;
            auto frames = connection->decoder.append(std::span(connection->buffer).first(count));
            if (!frames) {
                errors.push_back(frames.error());
                return;
            }
            for (const auto& frame : *frames) handle(*connection, frame);
            read(connection);
        });
}

void CompanionLoopbackHost::handle(Connection& connection, const tarnwick::CompanionFrame& frame) {
    // Built anew for each frame, so a test's change to the window or controllers counts from the
    // next frame.
    const tarnwick::CompanionHostState host{identity_, "Living Room", window, controllers, mode, now};
    auto output = connection.session.handleFrame(frame.type, frame.body, host);
    if (!output) {
        errors.push_back(output.error());
        return;
    }
    if (output->paired) controllers.push_back(*output->paired);
    if (output->verified) ++verifiedCount;
    if (output->ended) ++endedCount;
    inputs.insert(inputs.end(), output->inputs.begin(), output->inputs.end());
    for (const auto& reply : output->frames) {
        // Loopback writes of a few hundred bytes complete at once; the tests keep to them.
        boost::asio::write(connection.socket, boost::asio::buffer(reply.wire()));
    }
}

}  // namespace tarnwicktest
