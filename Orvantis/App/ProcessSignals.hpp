#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <array>
#include <csignal>
#include <functional>

namespace orvanta {

// The signals whose default action would end the process without its shutdown. Those that mean
// "quit" (a closed terminal, the session ending, a soft CPU limit, a failing power supply) take the
// same way out as the menu's Quit, so keep-awake is switched off first. The others are ones a
// desktop or a tool may send to ask for something this program does not offer; they are caught
// and logged, never fatal. Catching rather than ignoring them lets child programs start with the
// default actions. Crashes (SIGSEGV, SIGABRT and the like) are left alone.
class ProcessSignals {
public:
    static constexpr std::array terminating{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGPWR};
    static constexpr std::array harmless{SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXFSZ};

    // Until a `ProcessSignals` exists, the harmless signals are ignored, so that one arriving
    // early in start-up does not end the program either. Call first thing in `main`.
    static void ignoreHarmlessUntilHandled();

    // `terminate` runs on the context for every terminating signal, with its number.
    ProcessSignals(boost::asio::io_context& context, std::function<void(int)> terminate);

private:
    void awaitTerminating();
    void awaitHarmless();

    boost::asio::signal_set terminating_;
    boost::asio::signal_set harmless_;
    std::function<void(int)> terminate_;
};

}  // namespace orvanta
