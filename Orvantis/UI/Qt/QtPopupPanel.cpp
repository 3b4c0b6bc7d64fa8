/*
 * Keeps keyboard focus circling inside a panel and presents that panel to screen readers as a
 * modal dialog. One list, gathered afresh from Qt's focus chain on each call, decides both where
 * takeFocus lands and where Tab goes next, so controls may be added or removed while the panel is
 * open. A name read by focusedName before a refill can be handed to takeFocus afterwards.
 */
#include "Orvantis/UI/Qt/QtPopupPanel.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>

namespace orvanta {

namespace {

class PopupPanelAccessible final : public QAccessibleWidget {
public:
    explicit PopupPanelAccessible(QtPopupPanel* panel) : QAccessibleWidget(panel, QAccessible::Dialog) {}

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.modal = true;
        return state;
    }
};

QAccessibleInterface* popupPanelFactory(const QString& className, QObject* object) {
    auto* panel = qobject_cast<QtPopupPanel*>(object);
    // Qt asks again with each base class name, so other names are declined here.
    if (!panel || className != QtPopupPanel::staticMetaObject.className()) return nullptr;
    return new PopupPanelAccessible(panel);
}

QString popupControlName(const QWidget* widget) {
    return widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
}

}  // namespace

QtPopupPanel::QtPopupPanel(const QString& title, std::function<void()> close, QWidget* parent)
    : QFrame(parent), close_(std::move(close)) {
    static const bool installed = [] {
        QAccessible::installFactory(popupPanelFactory);
        return true;
    }();
    (void)installed;
    setAccessibleName(title);
    // With no usable control the panel takes the focus itself, and Escape still reaches
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

QList<QWidget*> QtPopupPanel::controls() const {
    QList<QWidget*> found;
    // The focus chain gives the controls in the order Tab visits them.
    for (auto* widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
        // Visibility is judged relative to the panel, so controls count even before the panel is
        // shown.
        if (isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
            widget->isVisibleTo(this))
            found.push_back(widget);
    }
    return found;
}

void QtPopupPanel::takeFocus(const QString& name) {
    const auto all = controls();
    for (auto* widget : all) {
        // An empty name must not match a control that has no name either.
        if (!name.isEmpty() && popupControlName(widget) == name)
            return widget->setFocus(Qt::OtherFocusReason);
    }
    if (all.isEmpty())
        setFocus(Qt::OtherFocusReason);
    else
        all.front()->setFocus(Qt::OtherFocusReason);
}

QString QtPopupPanel::focusedName() const {
    auto* focused = window()->focusWidget();
    return focused && isAncestorOf(focused) ? popupControlName(focused) : QString();
}

void QtPopupPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && close_) return close_();
    QFrame::keyPressEvent(event);
}

bool QtPopupPanel::focusNextPrevChild(bool next) {
    const auto all = controls();
    // Returning true keeps Tab from leaving an empty panel.
    if (all.isEmpty()) return true;
    const auto at = all.indexOf(window()->focusWidget());
    const auto count = all.size();
    // With 3 controls, Tab from 2 gives (2 + 1) % 3 = 0 and Shift+Tab from 0 gives (0 + 2) % 3 =
    // 2; adding count - 1 avoids a negative remainder.
    const auto wanted = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    all[wanted]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace orvanta
