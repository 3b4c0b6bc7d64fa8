#pragma once

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"

namespace testsupport {

// Background work runs on the loop itself, so a test sees it happen when it polls.
class LoopQueue final : public base::BackgroundQueue {
public:
    explicit LoopQueue(base::MainLoop& loop) : loop_(loop) {}
    void submit(std::function<void()> work) override { loop_.post(std::move(work)); }

private:
    base::MainLoop& loop_;
};

}  // namespace testsupport
