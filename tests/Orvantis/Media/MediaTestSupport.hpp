#pragma once

#include <functional>
#include <optional>

#include "Base/BackgroundQueue.hpp"
#include "Base/Task.hpp"
#include "Platform/DesktopApplications.hpp"
#include "Support/VirtualLoop.hpp"

namespace mediatest {

// Background work runs on the loop itself, so a test sees it happen as virtual time advances.
class LoopQueue final : public base::BackgroundQueue {
public:
    explicit LoopQueue(base::MainLoop& loop) : loop_(loop) {}
    void submit(std::function<void()> work) override { loop_.post(std::move(work)); }

private:
    base::MainLoop& loop_;
};

inline platform::RunningApplication app(std::int32_t pid, std::string bundle, std::string name = {},
                                        double launchedAt = 1700000000.25) {
    platform::RunningApplication application;
    application.processIdentifier = pid;
    application.bundleIdentifier = std::move(bundle);
    application.localizedName = name.empty() ? std::nullopt : std::optional(std::move(name));
    application.launchDate = launchedAt;
    return application;
}

// Runs a coroutine to its end on virtual time (at most `seconds` of it).
template <class T>
std::optional<T> runToEnd(testsupport::VirtualLoop& loop, std::function<base::Awaitable<T>()> body,
                          double seconds = 10.0) {
    auto result = std::make_shared<std::optional<T>>();
    base::spawn(loop.loop, [body, result]() -> base::Awaitable<void> { *result = co_await body(); });
    for (double passed = 0; passed < seconds && !*result; passed += 0.01) loop.advance(0.01);
    return *result;
}

}  // namespace mediatest
