/*
 * Runs the main loop until an interrupt or termination signal stops it, then exits with status 0.
 */
#include <boost/asio/signal_set.hpp>

#include <csignal>

#include "Base/Log.hpp"
#include "Base/MainLoop.hpp"

int main() {
    const base::Logger log("org.velmark.orvanta", "startup");
    base::MainLoop loop;
    boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int signal) {
        // A cancelled wait also calls this handler, with an error and no signal.
        if (error) return;
        log.notice("received signal {}, shutting down", signal);
        loop.stop();
    });
    log.notice("Orvanta main loop started");
    loop.run();
    log.notice("Orvanta stopped");
    return 0;
}
