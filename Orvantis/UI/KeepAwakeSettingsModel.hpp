#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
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
    KeepAwakeControlState lidState = KeepAwakeControlState::off;
    std::optional<sentrel::KeepAwakeFailure> lidFailure{};
    bool keepAwakeWithLidClosed = false;
    bool preventScreenLock = false;
    bool preventScreenSaver = false;
    bool automaticallyEnable = false;
    bool isDisplayProtectionSuspended = false;
    std::optional<sentrel::KeepAwakeFailure> displayProtectionFailure{};
    // Wanted and on with the closed-lid mode, while the lid protection is off.
    bool lidProtectionInactive = false;

    static KeepAwakeTabState of(const KeepAwakeManager& manager);
};

// The keep-awake page's rules: which switches are usable, which failure and status blocks show
// and what they say, and what each switch and button does to the manager. Where the desktop would
// offer a button into its settings, the page names the command that installs or enables the
// closed-lid daemon instead.
class KeepAwakeSettingsModel {
public:
    // What an administrator runs, from the source folder, to install and start the daemon of the
    // release build, and to enable an installed one.
    static constexpr std::string_view installCommand =
        "sudo cmake --install build/release && sudo systemctl daemon-reload && "
        "sudo systemctl enable --now orvanta-sentrel.socket";
    static constexpr std::string_view enableCommand = "sudo systemctl enable --now orvanta-sentrel.socket";

    static PreferencesKeepAwakePage page(const KeepAwakeTabState& state, const InterfaceTexts& texts);

    // The switches and the retry button. The enable, closed-lid and screen switches change
    // nothing while the manager is terminating or resetting the user's settings.
    static void setEnabled(KeepAwakeManager& manager, bool value);
    static void setPreventScreenLock(KeepAwakeManager& manager, bool value);
    static void setPreventScreenSaver(KeepAwakeManager& manager, bool value);
    static void setKeepAwakeWithLidClosed(KeepAwakeManager& manager, bool value);
    static void setAutomaticallyEnable(KeepAwakeManager& manager, bool value);
    static void retry(KeepAwakeManager& manager);
};

}  // namespace orvanta
