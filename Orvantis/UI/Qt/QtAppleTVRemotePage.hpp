#pragma once

#include <functional>

#include "Orvantis/UI/PreferencesWindowSnapshot.hpp"

class QWidget;

namespace orvanta {

// The TV-remote tab's page, drawn from the snapshot's TV-remote part: the remote's switch and
// status, the touch-surface mode, the paired phones and the controls guide. What the user does
// goes out through `send`. The PIN panel is the window's (QtAppleTVPairingPanel).
QWidget* makeAppleTVRemotePage(const PreferencesWindowSnapshot& snapshot,
                               const std::function<void(PreferencesIntent)>& send);

}  // namespace orvanta
