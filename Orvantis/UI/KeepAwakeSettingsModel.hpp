#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Orvantis/KeepAwake/KeepAwakeSettingsControls.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Orvantis/UI/PreferencesProximityPages.hpp"
#include "Orvantis/Wire/KeepAwakeControlState.hpp"
#include "Sentrel/KeepAwakeFailure.hpp"

namespace orvanta {

// What the keep-awake page reads of the manager, as plain values.
struct KeepAwakeTabState {
    bool isEnabled = false;
    bool isBusy = false;
    KeepAwakeControlState state = KeepAwakeControlState::off;
    // What the system said when it refused the idle-sleep assertion.
    std::string failureReason{};
    KeepAwakeControlState lidState = KeepAwakeControlState::off;
    std::optional<sentrel::KeepAwakeFailure> lidFailure{};
    KeepAwakeDaemonProblem lidProblem = KeepAwakeDaemonProblem::none;
    bool keepAwakeWithLidClosed = false;
    bool preventScreenLock = false;
    bool preventScreenSaver = false;
    bool automaticallyEnable = false;
    bool isDisplayProtectionSuspended = false;
    std::optional<sentrel::KeepAwakeFailure> displayProtectionFailure{};
    // Wanted and on with the closed-lid mode, while the lid protection is off.
    bool lidProtectionInactive = false;
    // This is the installed program, the only one the closed-lid daemon serves.
    bool runsInstalled = false;

    static KeepAwakeTabState of(const KeepAwakeSettingsControls& manager);
};

// The keep-awake page's rules: which switches are usable, which failure and status blocks show
// and what they say, and what each switch and button does to the manager. Where the desktop would
// offer a button into its settings, the page names the command that installs or enables the
// closed-lid daemon instead.
class KeepAwakeSettingsModel {
public:
    // What an administrator runs: from the source folder, to build and install the release build
    // with its daemon (the daemon serves only the installed program); to enable an installed
    // daemon; and to start one that is installed but not running (the package's or the install's).
    static constexpr std::string_view installCommand =
        "cmake --build build/release && sudo cmake --install build/release && sudo systemctl daemon-reload "
        "&& "
        "sudo systemctl enable --now orvanta-sentrel.socket";
    static constexpr std::string_view enableCommand = "sudo systemctl enable --now orvanta-sentrel.socket";
    static constexpr std::string_view startCommand =
        "sudo systemctl daemon-reload && sudo systemctl enable --now orvanta-sentrel.socket";
    // For a socket unit that is enabled but not running, or that stopped listening after failing.
    static constexpr std::string_view restartCommand = "sudo systemctl restart orvanta-sentrel.socket";
    static constexpr std::string_view resetCommand =
        "sudo systemctl reset-failed orvanta-sentrel.service orvanta-sentrel.socket && sudo systemctl "
        "restart "
        "orvanta-sentrel.socket";
    // What makes logind grant a user's idle inhibitor.
    static constexpr std::string_view polkitCommand = "sudo apt install polkitd";

    // The text that says why the daemon could not be used and what helps, with the command it
    // names (empty when there is none to run); empty for no problem.
    static std::pair<std::string, std::string> daemonProblemHint(KeepAwakeDaemonProblem problem,
                                                                 const InterfaceTexts& texts);
    // What the idle-sleep failure block adds under its message: the system's answer, and where
    // it is polkit's refusal, how to get polkit.
    static std::string idleFailureDetail(const std::string& reason, const InterfaceTexts& texts);

    static PreferencesKeepAwakePage page(const KeepAwakeTabState& state, const InterfaceTexts& texts);

    // The switches and the retry button. The enable, closed-lid and screen switches change
    // nothing while the manager is terminating or resetting the user's settings.
    static void setEnabled(KeepAwakeSettingsControls& manager, bool value);
    static void setPreventScreenLock(KeepAwakeSettingsControls& manager, bool value);
    static void setPreventScreenSaver(KeepAwakeSettingsControls& manager, bool value);
    static void setKeepAwakeWithLidClosed(KeepAwakeSettingsControls& manager, bool value);
    static void setAutomaticallyEnable(KeepAwakeSettingsControls& manager, bool value);
    static void retry(KeepAwakeSettingsControls& manager);
};

}  // namespace orvanta
