#pragma once

namespace platform {

// A position in global display coordinates: the origin at the top left of the desktop, y down.
struct ScreenPoint {
    double x = 0;
    double y = 0;

    bool operator==(const ScreenPoint&) const = default;
};

// One display's area; the right and bottom edges lie outside it.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool contains(ScreenPoint point) const {
        return width > 0 && height > 0 && point.x >= x && point.x < maxX() && point.y >= y &&
               point.y < maxY();
    }
    bool operator==(const ScreenRect&) const = default;
};

}  // namespace platform
