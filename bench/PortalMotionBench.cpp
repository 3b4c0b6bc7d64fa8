// The remote pointer in a Wayland session, beside the X11 path: in the Wayland rig (headless
// mutter with Xwayland, the desktop portal with its GNOME back end, the consent answered through
// the accessibility bus), a phone's motion at 1000 packets per second through the real controller
// and event sink, from the packet's arrival on the main loop to the moment the portal call left
// on the bus (and, for XTEST into Xwayland, to the flushed request); then how many motion events
// per second each path carries: the portal's calls one after the other, each to its answer (as
// the program sends them), and XTEST's requests written and flushed back to back (it answers
// nothing). Build it in release (scripts/bench) for figures worth comparing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "BenchMachine.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/QuartzPointerEventSink.hpp"
#include "Platform/Linux/PortalInputEventPoster.hpp"
#include "Platform/Linux/RemoteDesktopPortal.hpp"
#include "Platform/Linux/XTestInputEventPoster.hpp"
#include "Support/BusCall.hpp"
#include "Support/MotionPacketBytes.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

// The moments each event left, in the order the events were posted: the portal's thread sends
// them in that order, each call carrying one post or several merged moves.
struct SendLog {
    std::mutex lock;
    std::deque<Clock::time_point> posted;  // when the sink posted each event, oldest first
    std::vector<double> latencies;         // milliseconds from the packet's arrival
    std::deque<Clock::time_point> arrivals;
    bool counting = false;
};

// Forwards to the portal and notes which packet's arrival each posted motion answers.
struct NotingDevices final : platform::RemoteDesktopDevices {
    NotingDevices(platform::RemoteDesktopDevices& inner, SendLog& log) : inner(inner), log(log) {}
    platform::RemoteInputConsent consent() const override { return inner.consent(); }
    void askOnFirstNeed() override { inner.askOnFirstNeed(); }
    void askAgain() override { inner.askAgain(); }
    bool pointerMotion(double dx, double dy) override {
        {
            std::lock_guard guard(log.lock);
            if (log.counting) log.posted.push_back(lastArrival);
        }
        return inner.pointerMotion(dx, dy);
    }
    bool pointerButton(int code, bool pressed) override { return inner.pointerButton(code, pressed); }
    bool pointerAxis(double dx, double dy, bool finish) override { return inner.pointerAxis(dx, dy, finish); }
    bool keyboardKeycode(int code, bool pressed) override { return inner.keyboardKeycode(code, pressed); }
    bool keyboardKeysym(std::uint32_t keysym, bool pressed) override {
        return inner.keyboardKeysym(keysym, pressed);
    }
    base::Subscription observeConsent(boost::asio::any_io_executor executor,
                                      ConsentObserver observer) override {
        return inner.observeConsent(std::move(executor), std::move(observer));
    }
    platform::RemoteDesktopDevices& inner;
    SendLog& log;
    Clock::time_point lastArrival{};
};

struct WideLayout final : platform::DisplayLayout {
    std::vector<platform::ScreenRect> activeDisplayBounds() const override { return {{0, 0, 1e6, 1e6}}; }
    double refreshRate(platform::ScreenPoint) const override { return 60; }
};

// Drives 3000 packets at 1000 per second through the controller into `poster`, posted at once;
// `arrived` is told each packet's arrival before it is handled.
void drivePackets(platform::InputEventPoster& poster, const std::function<void(Clock::time_point)>& arrived) {
    base::MainLoop loop;
    base::SystemControlTimeSource time(loop);
    WideLayout displays;
    PointerController controller(PointerController::Collaborators{
        .eventSink = std::make_unique<QuartzPointerEventSink>(QuartzPointerEventSink::Collaborators{
            .poster = poster,
            .locationProvider =
                [&poster] { return poster.pointerLocation().value_or(platform::ScreenPoint{}); },
            .activeDisplayBounds = [&] { return displays.activeDisplayBounds(); },
            .monotonicNow = [&] { return time.uptime(); },
            .usesDisplayInterpolation = true,
        }),
        .timeSource = time,
        .canPostEvents = [&poster] { return poster.canPost(); },
    });
    const std::string phone = "a0000000-0000-4000-8000-00000000000a";
    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = phone};
    const std::string start = R"({"sessionID":7,"protocolVersion":3,"motionSpace":"appAcceleratedV1",)"
                              R"("capabilities":["binaryMotion52","finalCheckpoint","latestOnly"]})";
    const auto started = controller.handleMessage(
        CommandMessage{"pointer_session_start", start, 0, "", std::nullopt, phone, "2.0", "m"}, context,
        true);
    if (started.result && !started.result->ok)
        std::printf("the pointer session did not start: %s\n", started.result->error.value_or("").c_str());
    controller.bindRealtimeToken(context.connectionID, "token");
    constexpr int packets = 3000;
    for (int index = 0; index < packets; ++index) {
        loop.callAfter(0.01 + index * 0.001, [&, index] {
            const auto micros = static_cast<std::uint64_t>(time.uptime() * 1e6);
            arrived(Clock::now());
            context.socketReceivedAtMicros = micros;
            const double x = index + 1.0;
            controller.handleMotionPacket(
                testsupport::motionPacketBytes(7, 1, static_cast<std::uint32_t>(index), micros, x, 0,
                                               index ? 1 : 0),
                context, true);
        });
    }
    loop.callAfter(0.01 + packets * 0.001 + 0.3, [&] { loop.stop(); });
    loop.run();
    controller.cleanup();
}

void printLatencies(const char* path, std::vector<double> latencies) {
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    std::printf(
        "%s, packet in to call out, 1000 packets/s: %zu events, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, "
        "max %.3f ms\n",
        path, latencies.size(), at(0.5), at(0.9), at(0.99), at(1.0));
}

bool answerConsentDialog(const testsupport::Rig& rig) {
    const std::string environment = "env DBUS_SESSION_BUS_ADDRESS='" + rig.value("BUS_ADDRESS") +
                                    "' XDG_RUNTIME_DIR='" + rig.value("XDG_RUNTIME_DIR") +
                                    "' WAYLAND_DISPLAY='" + rig.value("WAYLAND_DISPLAY") + "' ";
    const auto script = (testsupport::fixturesFolder() / "wayland" / "consent-dialog.py").string();
    auto run = [&](const std::string& arguments) {
        return testsupport::pollUntil(
            [&] {
                return testsupport::commandOutput(environment + "/usr/bin/python3 -W ignore '" + script +
                                                  "' " + arguments + " 2>&1")
                           .find("True") != std::string::npos;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(200));
    };
    return run("toggle 'Allow remote interaction'") && run("press '_Share Share'");
}

void benchmarkPortal(const testsupport::Rig& rig) {
    SendLog log;
    platform::RemoteDesktopPortal portal({
        .sessionBus = rig.value("BUS_ADDRESS"),
        .eventSent =
            [&log](std::size_t posts) {
                const auto now = Clock::now();
                std::lock_guard guard(log.lock);
                if (!log.counting) return;
                // A call that carries moves merged while they waited answers each of their packets.
                for (std::size_t post = 0; post < posts && !log.posted.empty(); ++post) {
                    log.latencies.push_back(
                        std::chrono::duration<double, std::milli>(now - log.posted.front()).count());
                    log.posted.pop_front();
                }
            },
    });
    NotingDevices devices(portal, log);
    platform::PortalInputEventPoster poster(devices, nullptr);
    poster.canPost();
    if (!answerConsentDialog(rig) ||
        !testsupport::pollUntil([&] { return portal.consent() == platform::RemoteInputConsent::allowed; })) {
        std::printf("portal: the consent dialog could not be answered; no figures\n");
        return;
    }
    testsupport::pollUntil([&] { return portal.answeredEvents() >= portal.sentEvents(); });
    {
        std::lock_guard guard(log.lock);
        log.counting = true;
    }
    const auto sentBefore = portal.sentEvents();
    drivePackets(poster, [&](Clock::time_point at) { devices.lastArrival = at; });
    testsupport::pollUntil([&] { return portal.answeredEvents() >= portal.sentEvents(); });
    const auto sentDuringPackets = portal.sentEvents() - sentBefore;
    {
        std::lock_guard guard(log.lock);
        log.counting = false;
        printLatencies("portal (NotifyPointerMotion)", log.latencies);
    }

    // One after the other, each sent once the one before was answered (as the portal's thread
    // sends them): the rate the portal carries moves at.
    constexpr int calls = 2'000;
    const auto start = Clock::now();
    int answered = 0;
    for (; answered < calls; ++answered) {
        const auto before = portal.answeredEvents();
        portal.pointerMotion(answered % 2 == 0 ? 1.0 : -1.0, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (portal.answeredEvents() == before && Clock::now() < deadline) std::this_thread::yield();
        if (portal.answeredEvents() == before) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("portal: %d motion calls one after the other in %.3f s: %.0f calls/s, %.3f ms a round trip\n",
                answered, seconds, answered / seconds, seconds / std::max(answered, 1) * 1e3);
    std::printf(
        "portal: the 3000 packets went out in %llu calls (moves that waited for an answer are merged)\n",
        static_cast<unsigned long long>(sentDuringPackets));
}

void benchmarkXTest(const testsupport::Rig& rig) {
    // Xwayland's own pointer, which nobody sees in a Wayland session: the X11 path's cost alone.
    // Xwayland takes only clients that show its cookie.
    ::setenv("XAUTHORITY", rig.value("XAUTHORITY").c_str(), 1);
    platform::XTestInputEventPoster poster(rig.value("DISPLAY"), nullptr);
    if (!poster.canPost()) {
        std::printf("XTEST: Xwayland cannot be reached; no figures\n");
        return;
    }
    struct Timing final : platform::InputEventPoster {
        explicit Timing(platform::InputEventPoster& inner) : inner(inner) {}
        bool canPost() const override { return inner.canPost(); }
        bool post(const platform::InputEvent& event) override {
            const bool posted = inner.post(event);
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrival).count());
            return posted;
        }
        std::optional<platform::ScreenPoint> pointerLocation() override { return inner.pointerLocation(); }
        platform::InputEventPoster& inner;
        Clock::time_point arrival{};
        std::vector<double> latencies;
    } timing(poster);
    drivePackets(timing, [&](Clock::time_point at) { timing.arrival = at; });
    printLatencies("XTEST into Xwayland (flushed)", timing.latencies);

    constexpr int burst = 20'000;
    const auto start = Clock::now();
    for (int index = 0; index < burst; ++index)
        poster.post(platform::MouseEvent{.location = {static_cast<double>(100 + index % 2), 100}});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // XTEST gets no answer: these are requests written and flushed, not events the server confirmed.
    std::printf("XTEST: %d motion events back to back written in %.3f s: %.0f events/s\n", burst, seconds,
                burst / seconds);
}

}  // namespace

int main() {
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    testsupport::Rig rig("wayland-session.sh", {"--no-probes"}, std::chrono::seconds(60));
    if (!rig.ready()) {
        std::printf("the Wayland rig cannot run here: %s\n", rig.unavailableReason().c_str());
        return 0;
    }
    std::printf("portal RemoteDesktop version %s\n", rig.value("PORTAL_VERSION").c_str());
    benchmarkXTest(rig);
    benchmarkPortal(rig);
    return 0;
}
