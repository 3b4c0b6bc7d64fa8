#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Commands/SystemAudioHardware.hpp"
#include "Platform/BoundedProcess.hpp"

namespace orvanta {

// Answers requests for the complete audio state one at a time on its own serial queue: the
// native read first, then the helper program whose output is "<volume>,<true|false>". At most 16
// requests are outstanding; a further one is answered at once with no state. Confined to the main
// loop; answers arrive there, in request order.
class SystemAudioStateReader {
public:
    using Completion = std::function<void(std::optional<SystemAudioState>)>;
    static constexpr std::size_t maximumOutstanding = 16;

    SystemAudioStateReader(base::MainLoop& loop, base::BackgroundQueue& queue,
                           platform::BoundedProcessExecuting& executor,
                           std::function<std::optional<SystemAudioState>()> readNative,
                           platform::BoundedProcessRequest fallback);
    ~SystemAudioStateReader();
    SystemAudioStateReader(const SystemAudioStateReader&) = delete;
    SystemAudioStateReader& operator=(const SystemAudioStateReader&) = delete;

    void read(Completion completion);
    // Waiting requests, plus one while a read runs.
    std::size_t outstanding() const { return pending_.size() + (running_ ? 1 : 0); }
    bool isOverloaded() const { return outstanding() >= maximumOutstanding; }

    // The helper's answer: trimmed, two non-empty comma-separated fields, a signed decimal 0...100
    // and exactly "true" or "false".
    static std::optional<SystemAudioState> parseFallbackOutput(std::string_view output);

private:
    void drain();

    base::MainLoop& loop_;
    base::BackgroundQueue& queue_;
    platform::BoundedProcessExecuting& executor_;
    std::function<std::optional<SystemAudioState>()> readNative_;
    platform::BoundedProcessRequest fallback_;
    std::deque<Completion> pending_;
    bool running_ = false;
    std::shared_ptr<SystemAudioStateReader*> self_ = std::make_shared<SystemAudioStateReader*>(this);
};

}  // namespace orvanta
