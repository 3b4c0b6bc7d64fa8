#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Whether the X server's screen saver is on right now, asked over a connection of its own (the
// MIT-SCREEN-SAVER extension); none when the display or the extension is missing.
std::optional<bool> screenSaverOn(const std::string& display);

}  // namespace testsupport
