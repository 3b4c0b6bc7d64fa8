#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "Base/MainLoop.hpp"
#include "Orvantis/Pointer/PointerUDPRealtimeReceiver.hpp"

namespace orvanta {

// The real UDP motion channel: a socket on a system-chosen port, read on its own thread, where
// every datagram is checked and opened before anything reaches the main loop. A remote endpoint
// becomes a peer with its first datagram whose seal holds; at most eight are held (the one proven
// least recently gives way), each limited to 1500 sealed datagrams a second. A datagram whose seal
// fails leaves no trace and costs the sender it names nothing. Accepted motion packets cross to the
// main loop through a queue of 16 that drops its oldest and drains 8 per loop turn.
class AsioPointerUDPRealtimeReceiver final : public PointerUDPRealtimeReceiver {
public:
    struct Settings {
        // Marks the socket's traffic as expedited forwarding where the system allows it.
        bool interactiveTrafficClass = true;
        // System uptime in seconds, read on the socket thread; the system clock when empty.
        std::function<double()> uptime;
    };

    static constexpr std::size_t maximumPeers = 8;
    static constexpr std::size_t datagramsPerSecond = 1500;
    static constexpr std::size_t gateCapacity = 16;
    static constexpr std::size_t drainBatch = 8;

    static Made make(Inputs inputs, base::MainLoop& loop, Settings settings);
    // The factory the façade is given in production.
    static Factory factory(base::MainLoop& loop, std::function<Settings()> settings);

    ~AsioPointerUDPRealtimeReceiver() override;

    void start(StartCompletion completion) override;
    void cancel() override;

    struct Worker;
    struct Gate;

    AsioPointerUDPRealtimeReceiver(Inputs inputs, base::MainLoop& loop, Settings settings,
                                   std::shared_ptr<Worker> worker);

private:
    void deliver(base::Bytes packet, std::uint64_t receivedAtMicros);

    base::MainLoop& loop_;
    Settings settings_;
    InboundCommandContext context_;
    Delivery delivery_;
    std::shared_ptr<Worker> worker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    StartCompletion startCompletion_;
    bool started_ = false;
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace orvanta
