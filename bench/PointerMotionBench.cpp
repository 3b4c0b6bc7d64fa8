// The remote pointer's hot path. First, decoding and checking one 52-byte motion packet, with
// the heap allocations made meanwhile counted. Then a phone's motion at 1000 packets per second
// through the real controller and event sink, from the packet's arrival on the main loop to the
// event that moved the pointer there, posted at once and paced to a 60 Hz frame thread.
// Build it in release (scripts/bench) for figures worth comparing.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "BenchMachine.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/QuartzPointerEventSink.hpp"
#include "Orvantis/Pointer/SystemPointerFrameDriver.hpp"
#include "Platform/Linux/MonotonicFrameClock.hpp"
#include "Support/MotionPacketBytes.hpp"

namespace {

// Measures in two independent steps, run in turn by main and printed as they finish. The decode
// step cycles through prepared packets and reads this counter, which the replaced global operator
// new raises, on both sides of its timed loop. The latency step wires a controller, sink and fake
// poster to one main loop, queues every packet as a timed callback before the loop runs, and works
// out latencies only after it stops. Packets and posted events are matched by x alone, so the
// pointer must start at 0 and move one point for each unit of travel.
std::atomic<std::size_t> allocations{0};

}  // namespace

// Counts allocations across the whole program, libraries included where they use this operator.
// Relaxed order is enough because only the total matters. A request for 0 bytes becomes 1, since
// malloc(0) may return null, which would be mistaken here for exhausted memory.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// Has to release with free, because the operator new above takes its memory from malloc.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

void benchmarkDecode() {
    std::vector<std::vector<std::uint8_t>> packets;
    // The count has to stay a power of two, as the loop below picks a packet with the mask 63:
    // round 63 takes the last one and round 64 takes packet 0 again.
    for (std::uint32_t index = 0; index < 64; ++index)
        packets.push_back(testsupport::motionPacketBytes(7, 1, index, index * 1000, index, 0.0, 1));
    constexpr int rounds = 5'000'000;
    double checksum = 0;
    // Read after the packets are built, so that their own allocations stay out of the figure.
    const std::size_t allocationsBefore = allocations.load();
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        const auto& bytes = packets[static_cast<std::size_t>(round) & 63];
        if (isMotionPacket(bytes) && motionPacketKind(bytes) == motionPacketKindMotion) {
            // Summing the decoded x and printing it keeps the compiler from dropping the decode as
            // unused work. The indexes 0 to 63 add up to 2016, and 5,000,000 rounds make 78,125
            // full cycles, so a sum of 157,500,000 means that every packet decoded.
            if (auto packet = decodeMotionPacket(bytes)) checksum += packet->cumulativeX;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t made = allocations.load() - allocationsBefore;
    std::printf(
        "decode and check one motion packet: %.1f ns (target under 100 ns), %zu heap allocations in %d "
        "packets (checksum %.0f)\n",
        seconds / rounds * 1e9, made, rounds, checksum);
}

// Records when each move reached the poster and where it put the pointer.
struct TimingPoster final : platform::InputEventPoster {
    std::vector<std::pair<Clock::time_point, double>> moves;
    bool canPost() const override { return true; }
    // Accepts every event but notes only mouse events, stamped at the moment the sink hands them
    // over.
    bool post(const platform::InputEvent& event) override {
        if (const auto* mouse = std::get_if<platform::MouseEvent>(&event))
            moves.emplace_back(Clock::now(), mouse->location.x);
        return true;
    }
    std::optional<platform::ScreenPoint> pointerLocation() override { return platform::ScreenPoint{0, 0}; }
};

// One display far wider than the 3000 points travelled, so no move is clamped at an edge, which
// would break the matching by x.
struct WideDisplays final : platform::DisplayLayout {
    std::vector<platform::ScreenRect> activeDisplayBounds() const override { return {{0, 0, 1e7, 1e7}}; }
    double refreshRate(platform::ScreenPoint) const override { return 60; }
};

// Runs the same 3000 packets with or without a frame driver. The loop, clock, displays and poster
// are declared before the controller because it and its sink refer to them, and so must be
// destroyed first.
void benchmarkLatency(bool paced) {
    base::MainLoop loop;
    base::SystemControlTimeSource time(loop);
    WideDisplays displays;
    TimingPoster poster;
    auto driver = [&]() -> std::unique_ptr<PointerFrameDriving> {
        if (!paced) return nullptr;
        // The driver's work is posted to the loop, so it runs on the thread that also handles the
        // packets.
        return std::make_unique<SystemPointerFrameDriver>(SystemPointerFrameDriver::Collaborators{
            .clock = std::make_unique<platform::MonotonicFrameClock>(),
            .displays = displays,
            .pointerLocation = [] { return platform::ScreenPoint{}; },
            .scheduler = [&loop](std::function<void()> work) { loop.post(std::move(work)); },
        });
    };
    PointerController controller(PointerController::Collaborators{
        .eventSink = std::make_unique<QuartzPointerEventSink>(QuartzPointerEventSink::Collaborators{
            .poster = poster,
            .locationProvider = [] { return platform::ScreenPoint{}; },
            .activeDisplayBounds = [&] { return displays.activeDisplayBounds(); },
            .monotonicNow = [&] { return time.uptime(); },
            .frameDriver = driver(),
            .usesDisplayInterpolation = true,
        }),
        .timeSource = time,
        .canPostEvents = [] { return true; },
    });
    const std::string phone = "a0000000-0000-4000-8000-00000000000a";
    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = phone};
    // Session 7 here has to match the first argument of motionPacketBytes below. The session is
    // started before any packet is queued.
    const std::string start = R"({"sessionID":7,"protocolVersion":3,"motionSpace":"appAcceleratedV1",)"
                              R"("capabilities":["binaryMotion52","finalCheckpoint","latestOnly"]})";
    controller.handleMessage(
        CommandMessage{"pointer_session_start", start, 0, "", std::nullopt, phone, "2.0", "m"}, context,
        true);
    controller.bindRealtimeToken(context.connectionID, "token");

    constexpr int packets = 3000;
    std::map<double, Clock::time_point> arrivals;  // cumulative x -> when it arrived
    for (int index = 0; index < packets; ++index) {
        // Due times are absolute offsets from now: packet 0 at 10 ms, packet 2999 at 3.009 s. The
        // callbacks hold references to locals, which is sound because loop.run() returns before
        // this function does.
        loop.callAfter(0.01 + index * 0.001, [&, index] {
            const double now = time.uptime();
            const auto micros = static_cast<std::uint64_t>(now * 1e6);
            // Stamped before the packet is built and handled, so the latency includes both.
            arrivals[index + 1.0] = Clock::now();
            context.socketReceivedAtMicros = micros;
            const auto bytes = testsupport::motionPacketBytes(7, 1, static_cast<std::uint32_t>(index), micros,
                                                              index + 1.0, 0.0, index ? 1 : 0);
            controller.handleMotionPacket(bytes, context, true);
        });
    }
    // Stops 200 ms after the packets end, giving the paced run time to post its last frames.
    loop.callAfter(0.01 + packets * 0.001 + 0.2, [&] { loop.stop(); });
    loop.run();
    controller.cleanup();

    std::vector<double> latencies;
    for (const auto& [postedAt, x] : poster.moves) {
        // The newest packet whose travel this event reached.
        auto it = arrivals.upper_bound(x + 1e-9);
        // Keys are whole numbers from 1. An interpolated x of 5.4 finds key 6 and steps back to
        // packet 5, while an x of 0.4 has reached no packet and is skipped. The 1e-9 lets an x
        // that rounding left just under 5 still count as 5.
        if (it == arrivals.begin()) continue;
        --it;
        latencies.push_back(std::chrono::duration<double, std::milli>(postedAt - it->second).count());
    }
    std::sort(latencies.begin(), latencies.end());
    // Needs sorted input. The index is rounded down: with 3000 values, 0.5 gives index 1499 and
    // 1.0 gives 2999, the maximum. No values give 0.
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    std::printf(
        "packet in to event posted, %s, 1000 packets/s: %zu events, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, "
        "max %.3f ms\n",
        paced ? "paced to 60 Hz with interpolation" : "posted at once", latencies.size(), at(0.5), at(0.9),
        at(0.99), at(1.0));
}

}  // namespace

int main() {
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    benchmarkDecode();
    benchmarkLatency(false);
    benchmarkLatency(true);
    return 0;
}
