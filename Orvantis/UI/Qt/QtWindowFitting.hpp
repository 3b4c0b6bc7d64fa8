#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

namespace orvanta {

// Where a window opens on a screen's free `area` (its work area, in the desktop's logical pixels):
// at the size it wants, made smaller to fit, and with its frame either centred or at the place
// the user left it, pulled back so that its title bar can be reached. `decoration` is what the
// window manager's frame adds around the content. The answer is the frame's rectangle.
QRect fitWindowFrame(const QRect& area, QSize wantedContent, const QMargins& decoration,
                     std::optional<QPoint> frameTopLeft);

// Whether the window manager's frame, as Qt reports it, is known yet: while the manager is still
// framing a window, its frame can read as nothing or as less than nothing.
bool windowManagerFrameIsKnown(const QMargins& frame);
// Whether `type` is one of the events after which a newly framed window's frame may be known.
bool mayFollowFraming(int type);

// Keeps a top-level window that opens by itself (a dialog, a panel, the pairing window) wholly on
// its screen's work area, frame and title bar included: each time it is shown it takes the size
// `wantedContent` gives (the window's own size hint when empty), made smaller where the work area
// less the frame is smaller, centred over the window it belongs to or else on the screen. A window
// manager frames a window only once it is mapped, so until then the frame is taken to be a title
// bar as the style draws one, and the window is fitted again once the real frame is known. What no
// longer fits is the window's own content to scroll or reflow. Lives as long as the window.
void keepWindowOnScreen(QWidget* window, std::function<QSize()> wantedContent = {});
// The work area the window is fitted to the next time it shows (the pointer's screen, say); the
// window's own screen when never told.
void fitWindowToScreen(QWidget* window, QScreen* screen);

}  // namespace orvanta
