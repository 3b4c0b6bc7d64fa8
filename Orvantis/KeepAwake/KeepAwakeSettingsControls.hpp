#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/OneShotSignal.hpp"
#include "Base/Published.hpp"
#include "Orvantis/KeepAwake/KeepAwakeDaemonProblem.hpp"
#include "Orvantis/Wire/KeepAwakeControlState.hpp"
#include "Sentrel/KeepAwakeFailure.hpp"

namespace orvanta {

// Keep-awake as the menu and the settings page show and switch it: its published state, the
// user's switches and a retry. The service implements it; App/ hands it to the windows.
class KeepAwakeSettingsControls {
public:
    virtual ~KeepAwakeSettingsControls() = default;

    // Runs `observer` on the main loop right before a state below changes.
    [[nodiscard]] virtual base::Subscription observeChanges(std::function<void()> observer) = 0;

    virtual KeepAwakeControlState state() const = 0;
    virtual std::optional<sentrel::KeepAwakeFailure> failure() const = 0;
    // What the system said when it refused the idle-sleep assertion; empty when it did not.
    virtual const std::string& failureReason() const {
        static const std::string none;
        return none;
    }
    virtual bool isEnabled() const = 0;
    virtual bool isBusy() const = 0;
    virtual KeepAwakeControlState lidState() const = 0;
    virtual std::optional<sentrel::KeepAwakeFailure> lidFailure() const = 0;
    // What kept the last call from reaching the closed-lid daemon, as measured.
    virtual KeepAwakeDaemonProblem lidProblem() const { return KeepAwakeDaemonProblem::none; }
    virtual bool keepAwakeWithLidClosed() const = 0;
    virtual bool preventScreenLock() const = 0;
    virtual bool preventScreenSaver() const = 0;
    virtual std::optional<sentrel::KeepAwakeFailure> displayProtectionFailure() const = 0;
    virtual bool isDisplayProtectionSuspended() const = 0;
    virtual bool automaticallyEnable() const = 0;
    virtual bool isLidProtectionInactive() const = 0;
    virtual bool isLidProtectionUnconfirmed() const = 0;
    // While either is set no setting may change.
    virtual bool terminating() const = 0;
    virtual bool isResettingUserSettings() const = 0;

    virtual void setEnabled(bool value) = 0;
    virtual std::shared_ptr<base::OneShotSignal> setKeepAwakeWithLidClosed(bool value) = 0;
    virtual void setAutomaticallyEnable(bool value) = 0;
    virtual void setPreventScreenLock(bool value) = 0;
    virtual void setPreventScreenSaver(bool value) = 0;
    // Reads the service's state afresh (the menu opening, the retry button).
    virtual void refresh() = 0;
};

}  // namespace orvanta
