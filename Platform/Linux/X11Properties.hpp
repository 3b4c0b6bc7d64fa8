#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace platform {

// One window property of 32-bit items (XIDs, cardinals, atoms), as Xlib hands them back in
// longs; empty when the property is missing or of another type, none when the request failed.
std::optional<std::vector<unsigned long>> longProperty(Display* display, Window window, const char* name,
                                                       Atom expected);

// Replaces Xlib's default error handler, which ends the process on any protocol error, once per
// process: a vanished window or a refused request is an ordinary failure, seen through the failed
// status of the call.
void ignoreXErrors();

// Whether the server offers XTEST. As a display's first call to the extension it belongs in the
// display's set-up (see XConnectionLoss::open).
bool queryXTest(Display* display);

}  // namespace platform
