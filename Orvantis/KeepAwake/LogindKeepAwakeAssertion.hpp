#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/KeepAwake/KeepAwakeAssertions.hpp"
#include "Platform/Linux/LogindConnection.hpp"

namespace orvanta {

// Keeps the session from idling into sleep with a logind "idle" block inhibitor; the lock lives
// as long as its descriptor stays open. The bus is opened on first use and again after a failed
// call, so a restarted logind is reached again. Given a main loop, the inhibitor is taken and
// given back (its descriptor closed, which logind hears of) on a bus thread of its own, in the
// order asked, and the answers posted back; it counts as given back as soon as that is asked.
class LogindKeepAwakeAssertion final : public KeepAwakeIdleSleepControlling {
public:
    static constexpr const char* inhibitorName = "Orvantis Keep Awake";

    // An empty address is the system bus. Without a loop every call is made on the caller's thread.
    explicit LogindKeepAwakeAssertion(std::string busAddress = {});
    LogindKeepAwakeAssertion(base::MainLoop& loop, std::string busAddress = {});
    ~LogindKeepAwakeAssertion() override;

    bool acquire() override;
    bool release() override;
    bool isHeld() override { return descriptor_ >= 0; }
    // logind's error when it last refused the inhibitor (without polkit it refuses a user's).
    std::string failureReason() const override { return failureReason_; }
    bool acquiresInBackground() const override { return loop_ != nullptr; }
    void acquireInBackground(std::function<void(bool)> completion) override;
    void releaseInBackground(std::function<void(bool)> completion) override;

private:
    // The connection, used by one caller at a time: the loop's thread or the bus thread.
    struct Bus {
        std::string address;
        std::mutex mutex;
        std::unique_ptr<platform::LogindConnection> connection;

        // A new inhibitor's descriptor, or -1 with why in `refusal`.
        int inhibit(std::string& refusal);
    };

    base::MainLoop* loop_ = nullptr;
    std::shared_ptr<Bus> bus_;
    int descriptor_ = -1;
    std::string failureReason_;
    // Counts releases, so that an inhibitor that arrives after one is given back at once.
    std::uint64_t releases_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so that its thread has finished before the rest goes.
    std::unique_ptr<base::ThreadPoolQueue> busThread_;
};

}  // namespace orvanta
