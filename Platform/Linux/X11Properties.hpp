#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace platform {

// One window property of 32-bit items (XIDs, cardinals, atoms), as Xlib hands them back in
// longs; empty when the property is missing or of another type, none when the request failed.
std::optional<std::vector<unsigned long>> longProperty(Display* display, Window window, const char* name,
                                                       Atom expected);

}  // namespace platform
