// The host's three services as a phone on the network finds them: advertised through the real
// Avahi daemon of a private network namespace and read back with avahi-browse.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "Platform/Linux/AsioStreamTransport.hpp"
#include "Platform/Linux/AvahiBonjourPublisher.hpp"
#include "RemoteServerHarness.hpp"
#include "Support/AvahiNamespace.hpp"

namespace {

using tarnwick::Lane;

// The host on real time, with its trust store in memory. Its loop turns only inside pump(), on the
// test's own thread, so nothing the server does moves on while the test does something else.
// `loop` is declared first because the clock and the transport are built on it.
struct RealHost {
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    std::shared_ptr<tarnwicktest::MemoryTrustStore> store =
        std::make_shared<tarnwicktest::MemoryTrustStore>();
    std::shared_ptr<tarnwick::AppleTVRemoteServer> server =
        tarnwick::AppleTVRemoteServer::make({clock, store,
                                             std::make_shared<platform::AsioStreamTransport>(
                                                 loop.executor(), boost::asio::ip::make_address("127.0.0.1")),
                                             std::make_shared<platform::AvahiBonjourPublisher>()});

    // This body runs before the members are destroyed, so the loop is still there to carry out
    // what the server's end leaves queued.
    ~RealHost() {
        server.reset();
        pump(0.05);
    }

    // Polls about every 2 ms until the time is over; zero seconds polls nothing.
    void pump(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            loop.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Starts the operation on the loop and pumps until its handler has stored the result. T needs
    // a default value, because Asio hands one over beside the exception when a coroutine throws.
    template <typename T>
    T run(base::Awaitable<T> operation) {
        std::optional<T> result;
        boost::asio::co_spawn(loop.executor(), std::move(operation),
                              [&result](std::exception_ptr, T value) { result = std::move(value); });
        // 5000 turns of at least 2 ms give the operation 10 s or a little more.
        for (int i = 0; i < 5000 && !result; ++i) pump(0.002);
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }
    // There is no value to wait for here, so a flag marks completion, whether the coroutine
    // returned or threw.
    void run(base::Awaitable<void> operation) {
        bool done = false;
        boost::asio::co_spawn(loop.executor(), std::move(operation),
                              [&done](std::exception_ptr) { done = true; });
        for (int i = 0; i < 5000 && !done; ++i) pump(0.002);
        EXPECT_TRUE(done);
    }
    // Browses until `accept` holds for the lines of the type, pumping the host meanwhile.
    std::string browseUntil(const std::string& type, const std::function<bool(const std::string&)>& accept) {
        std::string lines;
        // avahiBrowse() is given only the type and cannot turn the loop, so the host gets its time
        // from the pump between attempts. When no attempt is accepted, the last lines are returned
        // all the same, for the caller to check and print.
        for (int attempt = 0; attempt < 50; ++attempt) {
            lines = testsupport::avahiBrowse(type);
            if (accept(lines)) break;
            pump(0.1);
        }
        return lines;
    }
};

// In avahi-browse's parsable output a line starting with "=" is a resolved service, the kind that
// carries port and TXT records. Fields are separated by semicolons and TXT entries are quoted, so
// callers include those marks in `entry`: ";700;" does not match a port of 7000.
bool resolvedWith(const std::string& lines, const std::string& entry) {
    std::istringstream stream(lines);
    std::string line;
    while (std::getline(stream, line)) {
        if (line.starts_with("=") && line.find(entry) != std::string::npos) return true;
    }
    return false;
}

TEST(AppleTVRemoteBonjour, TheThreeServicesAreAdvertisedWithTheirRecords) {
    testsupport::inPrivateAvahiNamespace([] {
        RealHost host;
        ASSERT_TRUE(
            host.run(host.server->start("Test Mac", tarnwick::RemoteTrackpadMode::mouse, 1)).has_value());
        // A successful start does not yet mean that the services are announced, so this waits for
        // up to 500 turns of 10 ms, about 5 s.
        for (int i = 0; i < 500 && !host.server->snapshot().announced; ++i) host.pump(0.01);
        ASSERT_TRUE(host.server->snapshot().announced);
        // The test chooses neither ports nor identifier; it reads both from the running host and
        // looks for the same values in the records.
        const auto ports = host.server->snapshot().ports;
        const auto identifier = host.store->stored->identity.identifier;

        // One record decides when the browse is good enough; the checks after it then read the
        // same lines without browsing again.
        const auto companion = host.browseUntil("_companion-link._tcp", [](const std::string& lines) {
            return resolvedWith(lines, "\"rpMd=AppleTV14,1\"");
        });
        EXPECT_TRUE(resolvedWith(companion, ";" + std::to_string(ports.at(Lane::companion)) + ";"))
            << companion;
        EXPECT_TRUE(resolvedWith(companion, "\"rpVr=715.2\"")) << companion;
        const auto airplay = host.browseUntil("_airplay._tcp", [&](const std::string& lines) {
            return resolvedWith(lines, "\"pi=" + identifier + "\"");
        });
        EXPECT_TRUE(resolvedWith(airplay, "\"model=AppleTV14,1\"")) << airplay;
        EXPECT_TRUE(resolvedWith(airplay, ";" + std::to_string(ports.at(Lane::airplay)) + ";")) << airplay;
        // No pairing window has been opened yet, so the service must say NO.
        const auto closed = host.browseUntil("_mediaremotetv._tcp", [](const std::string& lines) {
            return resolvedWith(lines, "\"AllowPairing=NO\"");
        });
        EXPECT_TRUE(resolvedWith(closed, "\"UniqueIdentifier=" + identifier + "\"")) << closed;

        // An open window is advertised, and its end too.
        ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
        // browseUntil() also returns when its attempts run out, so the outer check is what makes a
        // missing record fail the test.
        EXPECT_TRUE(resolvedWith(host.browseUntil("_mediaremotetv._tcp",
                                                  [](const std::string& lines) {
                                                      return resolvedWith(lines, "\"AllowPairing=YES\"");
                                                  }),
                                 "\"AllowPairing=YES\""));
        host.run(host.server->closePairingWindow());
        EXPECT_TRUE(resolvedWith(host.browseUntil("_mediaremotetv._tcp",
                                                  [](const std::string& lines) {
                                                      // A browse can list a service several times, for
                                                      // instance once per interface, so the wait goes on
                                                      // until no resolved line says YES any more.
                                                      return resolvedWith(lines, "\"AllowPairing=NO\"") &&
                                                             !resolvedWith(lines, "\"AllowPairing=YES\"");
                                                  }),
                                 "\"AllowPairing=NO\""));
    });
}

}  // namespace
