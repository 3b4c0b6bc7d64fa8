/*
 * Tells screen readers whether a disclosure button is open and lets them press it. The first
 * button built installs a factory with Qt, which answers for this class alone and wraps the button
 * in an adapter. The adapter reads the label, enabled state and open flag from the button on each
 * query, and its press goes through click(), like a mouse press.
 */
#include "Orvantis/UI/Qt/QtDisclosureButton.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

namespace orvanta {

namespace {

class DisclosureButtonAccessible final : public QAccessibleWidget {
public:
    explicit DisclosureButtonAccessible(QtDisclosureButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        auto text = QAccessibleWidget::text(kind);
        // Without an accessible name, the visible label is read.
        if (kind == QAccessible::Name && text.isEmpty()) text = button()->text();
        return text;
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = button()->isExpanded();
        state.collapsed = !button()->isExpanded();
        return state;
    }
    QStringList actionNames() const override {
        if (!button()->isEnabled()) return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QtDisclosureButton* button() const { return static_cast<QtDisclosureButton*>(widget()); }
};

QAccessibleInterface* disclosureButtonFactory(const QString& className, QObject* object) {
    auto* button = qobject_cast<QtDisclosureButton*>(object);
    // Null leaves the object to Qt's other factories.
    if (!button || className != QtDisclosureButton::staticMetaObject.className()) return nullptr;
    return new DisclosureButtonAccessible(button);
}

}  // namespace

QtDisclosureButton::QtDisclosureButton(bool expanded, QWidget* parent)
    : QPushButton(parent), expanded_(expanded) {
    // A static local is initialised once, so further buttons do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(disclosureButtonFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace orvanta
