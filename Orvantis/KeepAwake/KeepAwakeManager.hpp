#pragma once

#include <memory>
#include <string_view>

#include "Orvantis/KeepAwake/KeepAwakeManaging.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// Keep-awake control. The power assertions and the closed-lid helper are not built yet, so the
// machine is never kept awake: the manager stays off whatever is asked, and only its stored
// settings can be reset.
class KeepAwakeManager final : public KeepAwakeManaging {
public:
    static constexpr std::string_view automaticallyEnableKey = "KeepAwakeAutomaticallyEnable";
    static constexpr std::string_view withLidClosedKey = "KeepAwakeWithLidClosed";
    static constexpr std::string_view preventScreenLockKey = "KeepAwakePreventScreenLock";
    static constexpr std::string_view preventScreenSaverKey = "KeepAwakePreventScreenSaver";

    explicit KeepAwakeManager(std::shared_ptr<platform::UserDefaults> defaults)
        : defaults_(std::move(defaults)) {}

    bool desiredEnabled() const override { return false; }
    bool isEnabled() const override { return false; }
    bool keepAwakeWithLidClosed() const override { return false; }
    bool resumeAfterClamshellSleep() const override { return resumeAfterClamshellSleep_; }
    void setResumeAfterClamshellSleep(bool resume) override { resumeAfterClamshellSleep_ = resume; }

    void start() override {}
    void stop() override {}
    base::Awaitable<void> shutdown() override { co_return; }
    base::Awaitable<bool> prepareForSleepCommand() override { co_return true; }
    void suspendForSystemSleep() override {}
    void resumeAfterWake() override { resumeAfterClamshellSleep_ = false; }

    base::Awaitable<bool> resetUserSettings() override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    bool resumeAfterClamshellSleep_ = false;
};

}  // namespace orvanta
