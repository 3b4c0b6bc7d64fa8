#pragma once

#include "Base/MainLoop.hpp"
#include "Orvantis/Core/BackgroundQueue.hpp"

namespace testsupport {

// Background work runs on the loop itself, so a test sees it happen when it polls.
class LoopQueue final : public orvanta::BackgroundQueue {
public:
    explicit LoopQueue(base::MainLoop& loop) : loop_(loop) {}
    void submit(std::function<void()> work) override { loop_.post(std::move(work)); }

private:
    base::MainLoop& loop_;
};

}  // namespace testsupport
