/*
 * Turns process signals into ordinary handlers on the io_context, so a quit request runs as normal
 * code there and a harmless signal leaves only a log line.
 */
#include "Orvantis/App/ProcessSignals.hpp"

#include "Base/Log.hpp"

namespace orvanta {
namespace {

const base::Logger& processSignalsLog() {
    static const base::Logger instance("org.velmark.orvanta", "startup");
    return instance;
}

template <std::size_t size>
void addEach(boost::asio::signal_set& set, const std::array<int, size>& numbers) {
    for (const int number : numbers) set.add(number);
}

}  // namespace

void ProcessSignals::ignoreHarmlessUntilHandled() {
    for (const int number : harmless) ::signal(number, SIG_IGN);
}

ProcessSignals::ProcessSignals(boost::asio::io_context& context, std::function<void(int)> terminate)
    : terminating_(context), harmless_(context), terminate_(std::move(terminate)) {
    // Adding a signal replaces its earlier disposition, so the harmless ones stop being ignored
    // here.
    addEach(terminating_, terminating);
    addEach(harmless_, harmless);
    awaitTerminating();
    awaitHarmless();
}

void ProcessSignals::awaitTerminating() {
    terminating_.async_wait([this](const boost::system::error_code& error, int signal) {
        // The wait ends with an error when the set is cancelled or destroyed; this object may be
        // gone by then, so nothing of it is touched.
        if (error) return;
        processSignalsLog().notice("received signal {}, terminating", signal);
        terminate_(signal);
        // One wait delivers one signal, so it is started again. The callback must therefore leave
        // this object alive and may be called more than once.
        awaitTerminating();
    });
}

void ProcessSignals::awaitHarmless() {
    harmless_.async_wait([this](const boost::system::error_code& error, int signal) {
        if (error) return;
        processSignalsLog().info("received signal {}; it has no use here and is ignored", signal);
        awaitHarmless();
    });
}

}  // namespace orvanta
