#include "Orvantis/UI/Qt/QtFocusKeeper.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

namespace orvanta {

QtFocusKeeper::QtFocusKeeper(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
}

QtFocusKeeper::~QtFocusKeeper() {
    if (qApp) qApp->removeEventFilter(this);
}

QtFocusKeeper::Rebuild::Rebuild(QtFocusKeeper& keeper) : keeper_(keeper) {
    ++keeper_.rebuilding_;
}

QtFocusKeeper::Rebuild::~Rebuild() {
    if (--keeper_.rebuilding_ == 0) keeper_.restore();
}

QWidget* QtFocusKeeper::wantedControl() const {
    if (!window_ || wanted_.isEmpty()) return nullptr;
    // The replaced page lingers until its deferred deletion, hidden: its controls are not
    // visible to the window.
    for (auto* control : window_->findChildren<QWidget*>(wanted_)) {
        if (control->window() == window_ && control->isVisibleTo(window_) && control->isEnabled() &&
            control->focusPolicy() != Qt::NoFocus)
            return control;
    }
    return nullptr;
}

void QtFocusKeeper::restore() {
    auto* control = wantedControl();
    if (!control || window_->focusWidget() == control) return;
    // A window that is not active takes it as the control it gives the focus to when activated.
    control->setFocus(Qt::OtherFocusReason);
}

bool QtFocusKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn || rebuilding_ > 0 || !window_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
        // Qt gives an activated window's focus to its first control when the one it had is gone.
        // The control the user was on takes it back; one that cannot take it yet (still disabled)
        // gets it from the next redraw.
        if (!wanted_.isEmpty() && widget->objectName() != wanted_)
            QMetaObject::invokeMethod(this, &QtFocusKeeper::restore, Qt::QueuedConnection);
        return false;
    }
    wanted_ = widget->objectName();
    return false;
}

}  // namespace orvanta
