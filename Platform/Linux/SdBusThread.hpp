#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace platform {

// A thread of its own that dispatches the messages of one or more bus connections: it handles
// whatever each connection has queued, runs the work posted to it, then sleeps until a connection
// has traffic, a connection's pending call times out, work is posted or it is stopped. Its owner
// opens, matches and closes the connections; only the bus thread touches them while it runs.
class SdBusThread {
public:
    // What to do once a connection has broken: it is served no further either way.
    enum class AfterLoss { serveTheOthers, stop };
    using LossHandler = std::function<AfterLoss(sd_bus* bus, int error)>;

    SdBusThread() = default;
    ~SdBusThread();
    SdBusThread(const SdBusThread&) = delete;
    SdBusThread& operator=(const SdBusThread&) = delete;

    // Runs `body` on the new thread. The body sets its connections up there and then calls serve().
    // False when the thread could not be made ready; the body then never runs.
    bool start(std::function<void()> body);
    // Bus thread only: serves `buses` (null ones are skipped) until stop() or until a loss handler
    // says to stop.
    void serve(std::vector<sd_bus*> buses, LossHandler lost);
    // Runs `work` on the bus thread between two rounds of messages; dropped once stopping.
    void post(std::function<void()> work);
    // Wakes the thread and waits for it to end; the posted work not yet run is dropped. Idempotent.
    void stop();
    bool isRunning() const { return thread_.joinable(); }

private:
    enum class Posted { none, ran, stopping };
    void wake() const;
    Posted runPosted();

    int wakeEvent_ = -1;
    std::mutex lock_;
    std::deque<std::function<void()>> posted_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
