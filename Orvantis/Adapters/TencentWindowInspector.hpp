#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/TencentWindowInspecting.hpp"
#include "Platform/ApplicationWindows.hpp"

namespace orvanta {

// Records the player's standard windows under a token and later tells whether the same process
// still shows exactly those windows. Every accessibility read and every touch of the held
// captures runs on the inspector's own serial queue; at most 16 captures are held.
class TencentWindowInspector final : public TencentWindowInspecting {
public:
    static constexpr std::size_t maximumCaptures = 16;
    static constexpr std::size_t maximumWindows = 16;

    // `queue` must run one task at a time.
    TencentWindowInspector(base::MainLoop& loop, std::shared_ptr<platform::ApplicationWindows> windows,
                           std::shared_ptr<base::BackgroundQueue> queue);
    ~TencentWindowInspector() override;

    void capture(std::int32_t pid, std::function<void(TencentWindowCapture)> completion) override;
    void matches(const base::Uuid& token, std::int32_t pid, std::function<void(bool)> completion) override;
    void discard(const base::Uuid& token) override;

private:
    struct Held {
        std::int32_t pid = 0;
        std::vector<std::string> windows;
    };
    // Touched only on the queue.
    struct State {
        std::shared_ptr<platform::ApplicationWindows> windows;
        std::map<base::Uuid, Held> captures;
    };

    base::MainLoop& loop_;
    std::shared_ptr<State> state_;
    std::shared_ptr<base::BackgroundQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
