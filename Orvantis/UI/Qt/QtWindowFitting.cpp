#include "Orvantis/UI/Qt/QtWindowFitting.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace orvanta {

namespace {

// How much of a window left partly beside or below the screen must stay on it: enough of the title
// bar to take hold of it.
constexpr int reachableEdge = 120;

class WindowOnScreenKeeper final : public QObject {
public:
    WindowOnScreenKeeper(QWidget* window, std::function<QSize()> wanted)
        : QObject(window), window_(window), wanted_(std::move(wanted)) {
        setObjectName("windowOnScreenKeeper");
        window->installEventFilter(this);
    }

    void setScreen(QScreen* screen) { screen_ = screen; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        // Sent before the window is mapped: it maps at the fitted place and size.
        if (event->type() == QEvent::Show) {
            fitWithGuessedFrame();
        } else if (mayFollowFraming(event->type())) {
            refitOnceFramed();
        }
        return false;
    }

private:
    QMargins frame() const {
        const QWindow* handle = window_->windowHandle();
        return handle ? handle->frameMargins() : QMargins();
    }

    QScreen* screen() const {
        if (screen_) return screen_;
        if (auto* owner = window_->parentWidget(); owner && owner->window()->screen())
            return owner->window()->screen();
        return window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    }

    void fitWithGuessedFrame() {
        QMargins assumed = frame();
        if (!windowManagerFrameIsKnown(assumed) &&
            QGuiApplication::platformName() != QLatin1String("offscreen")) {
            const int border =
                window_->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window_);
            const int title = window_->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window_);
            assumed = QMargins(border, title + border, border, border);
        }
        fit(assumed);
    }

    // While the window manager frames a window, the frame Qt reports can pass through a state or
    // two that is neither nothing nor the final frame: each new frame is fitted to again, as long
    // as the window is where it was put or no longer wholly on the screen. The user moving the
    // window changes no frame, so a window the user moves partly off the screen stays there.
    void refitOnceFramed() {
        if (!window_->isVisible()) return;
        const QMargins framed = frame();
        if (!windowManagerFrameIsKnown(framed) || framed == fittedWith_) return;
        auto* where = screen();
        if (!where) return;
        if (window_->geometry() != fittedTo_ &&
            where->availableGeometry().contains(window_->geometry().marginsAdded(framed))) {
            fittedWith_ = framed;
            return;
        }
        fit(framed);
    }

    void fit(const QMargins& decoration) {
        auto* where = screen();
        if (!where) return;
        const QRect area = where->availableGeometry();
        const QSize wanted = wanted_ ? wanted_() : window_->sizeHint().expandedTo(window_->size());
        const QSize extra(decoration.left() + decoration.right(), decoration.top() + decoration.bottom());
        const QSize frameSize = (wanted + extra).boundedTo(area.size());
        // Over the window it belongs to, else in the middle of the screen; wholly inside the area.
        QPoint centre = area.center();
        if (auto* owner = window_->parentWidget(); owner && owner->window()->isVisible())
            centre = owner->window()->frameGeometry().center();
        QRect frame(QPoint(), frameSize);
        frame.moveCenter(centre);
        const QPoint topLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frameSize.width()),
                             std::clamp(frame.top(), area.top(), area.bottom() + 1 - frameSize.height()));
        const QRect content = fitWindowFrame(area, wanted, decoration, topLeft).marginsRemoved(decoration);
        window_->setMinimumSize(window_->minimumSize().boundedTo(content.size()));
        window_->setGeometry(content);
        fittedWith_ = decoration;
        fittedTo_ = content;
    }

    QWidget* window_;
    std::function<QSize()> wanted_;
    QPointer<QScreen> screen_;
    // The frame the window was last fitted to or found to fit in.
    QMargins fittedWith_;
    QRect fittedTo_;
};

WindowOnScreenKeeper* windowOnScreenKeeper(QWidget* window) {
    return window->findChild<WindowOnScreenKeeper*>("windowOnScreenKeeper", Qt::FindDirectChildrenOnly);
}

}  // namespace

bool windowManagerFrameIsKnown(const QMargins& frame) {
    return !frame.isNull() && frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 &&
           frame.bottom() >= 0;
}

bool mayFollowFraming(int type) {
    switch (type) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::Paint:
        case QEvent::UpdateRequest: return true;
        default: return false;
    }
}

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

void keepWindowOnScreen(QWidget* window, std::function<QSize()> wantedContent) {
    if (!windowOnScreenKeeper(window)) new WindowOnScreenKeeper(window, std::move(wantedContent));
}

void fitWindowToScreen(QWidget* window, QScreen* screen) {
    if (auto* keeper = windowOnScreenKeeper(window)) keeper->setScreen(screen);
}

}  // namespace orvanta
