#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace orvanta {

// Where a window opens on a screen's free `area` (its work area, in the desktop's logical pixels):
// at the size it wants, made smaller to fit, and with its frame either centred or at the place
// the user left it, pulled back so that its title bar can be reached. `decoration` is what the
// window manager's frame adds around the content. The answer is the frame's rectangle.
QRect fitWindowFrame(const QRect& area, QSize wantedContent, const QMargins& decoration,
                     std::optional<QPoint> frameTopLeft);

}  // namespace orvanta
