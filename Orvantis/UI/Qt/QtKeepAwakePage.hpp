#pragma once

#include <functional>

#include "Orvantis/UI/PreferencesWindowSnapshot.hpp"

class QWidget;

namespace orvanta {

// The keep-awake page: the switch, the screen options, the closed-lid mode with its status and
// the start option, each failure with its retry button, and, where the closed-lid daemon is
// missing or waits to be enabled, the command that helps. Built anew from each snapshot that
// changes it. GUI thread only.
QWidget* buildKeepAwakePage(const PreferencesWindowSnapshot& snapshot,
                            const std::function<void(PreferencesIntent)>& send);

}  // namespace orvanta
