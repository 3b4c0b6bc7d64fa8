#include "Orvantis/UI/Qt/QtWindowFitting.hpp"

#include <algorithm>

namespace orvanta {

namespace {

// How much of a window left partly beside or below the screen must stay on it: enough of the title
// bar to take hold of it.
constexpr int reachableEdge = 120;

}  // namespace

QRect fitWindowFrame(const QRect& area, QSize wantedContent, const QMargins& decoration,
                     std::optional<QPoint> frameTopLeft) {
    const QSize extra(decoration.left() + decoration.right(), decoration.top() + decoration.bottom());
    const QSize frameSize = (wantedContent + extra).boundedTo(area.size());
    QRect frame(QPoint(), frameSize);
    if (frameTopLeft) {
        frame.moveTopLeft(*frameTopLeft);
    } else {
        frame.moveCenter(area.center());
    }
    // Never above or left of the work area; never so far right or down that the title bar is lost.
    const int rightmost = std::max(area.left(), area.right() + 1 - std::min(reachableEdge, frame.width()));
    const int lowest = std::max(area.top(), area.bottom() + 1 - std::min(reachableEdge, frame.height()));
    frame.moveTopLeft(QPoint(std::clamp(frame.left(), area.left(), rightmost),
                             std::clamp(frame.top(), area.top(), lowest)));
    return frame;
}

}  // namespace orvanta
