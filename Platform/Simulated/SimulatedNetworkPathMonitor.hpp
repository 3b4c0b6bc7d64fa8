#pragma once

#include "Platform/NetworkPathMonitor.hpp"

namespace platform {

// Delivers the paths a test hands it, synchronously on the caller's thread.
class SimulatedNetworkPathMonitor final : public NetworkPathMonitor {
public:
    void start(UpdateHandler handler) override {
        handler_ = std::move(handler);
        started = true;
    }
    void cancel() override {
        handler_ = nullptr;
        cancelled = true;
    }

    void deliver(const NetworkPath& path) {
        if (handler_) handler_(path);
    }

    bool started = false;
    bool cancelled = false;

private:
    UpdateHandler handler_;
};

}  // namespace platform
