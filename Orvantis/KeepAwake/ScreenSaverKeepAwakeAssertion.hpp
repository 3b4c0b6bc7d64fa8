#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/KeepAwake/KeepAwakeAssertions.hpp"
#include "Platform/Linux/ScreenSaverConnection.hpp"

namespace orvanta {

// Keeps the display from idling into the screen saver, the screen lock and blanking with an
// inhibition of the session's screen saver service. The inhibition's cookie is given back on
// release; an inhibition the service no longer has (it went away or was replaced) counts as not
// held and is forgotten without asking the service, so the next acquire takes a fresh one.
// Given a main loop, every call to the service is made on a bus thread of its own, one at a time
// and in the order asked, and the answers are posted back; `isHeld` then answers from the last
// answer, which every background acquire checks with the service again.
class ScreenSaverKeepAwakeAssertion final : public KeepAwakeIdleSleepControlling {
public:
    static constexpr const char* applicationName = "Orvantis Keep Awake Display";
    static constexpr const char* reason = "Keep-awake keeps the display on";

    // An empty address is the user's session bus. Without a loop every call is made on the
    // caller's thread.
    explicit ScreenSaverKeepAwakeAssertion(std::string busAddress = {});
    ScreenSaverKeepAwakeAssertion(base::MainLoop& loop, std::string busAddress = {});
    ~ScreenSaverKeepAwakeAssertion() override;

    bool acquire() override;
    bool release() override;
    bool isHeld() override;
    bool acquiresInBackground() const override { return loop_ != nullptr; }
    void acquireInBackground(std::function<void(bool)> completion) override;
    void releaseInBackground(std::function<void(bool)> completion) override;

private:
    // The connection and the cookie, used by one caller at a time: the loop's thread or the bus
    // thread.
    struct Inhibition {
        std::string address;
        std::mutex mutex;
        std::unique_ptr<platform::ScreenSaverConnection> connection;
        std::optional<std::uint32_t> cookie;

        struct Answer {
            bool succeeded = false;
            bool held = false;
        };
        Answer acquire();
        Answer release();
        bool isHeld();

    private:
        bool heldLocked();
        bool releaseLocked();
    };

    base::MainLoop* loop_ = nullptr;
    std::shared_ptr<Inhibition> inhibition_;
    // The main loop's view of the inhibition, as the bus thread last answered.
    bool held_ = false;
    // Counts releases, so that an acquire answered after a later release does not count as held.
    std::uint64_t releases_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so that its thread has finished before the rest goes.
    std::unique_ptr<base::ThreadPoolQueue> busThread_;
};

}  // namespace orvanta
