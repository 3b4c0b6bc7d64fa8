#pragma once

#include <cstdint>
#include <string>

// Destroys an X window through a connection of its own, as another client would; Xlib stays out
// of the Qt sources, whose names it clashes with.
bool destroyWindowFromOutside(const std::string& display, std::uint64_t window);
