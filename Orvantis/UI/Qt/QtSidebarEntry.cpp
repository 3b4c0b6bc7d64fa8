/*
 * Makes the sidebar read as a tab list through a custom accessibility factory. Creating an entry
 * or marking the container installs the factory, which Qt then asks when it needs an object's
 * interface. An entry's interface reads its title and selection on request, so setSelected only
 * has to store the flag and announce the change.
 */
#include "Orvantis/UI/Qt/QtSidebarEntry.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

namespace orvanta {

namespace {

constexpr const char* sidebarTabListProperty = "orvantaSidebarTabList";

class AccessibleSidebarEntry final : public QAccessibleWidget {
public:
    explicit AccessibleSidebarEntry(QtSidebarEntry* entry) : QAccessibleWidget(entry, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return entry()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = entry()->isSelected();
        return state;
    }
    // Pressing opens the entry's page, as a click or Space does.
    QStringList actionNames() const override {
        if (!widget()->isEnabled()) return {};
        return {pressAction(), setFocusAction()};
    }
    void doAction(const QString& name) override {
        if (!widget()->isEnabled()) return;
        if (name == pressAction())
            entry()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QtSidebarEntry* entry() const { return static_cast<QtSidebarEntry*>(widget()); }
};

QAccessibleInterface* sidebarAccessibleFactory(const QString&, QObject* object) {
    if (auto* entry = qobject_cast<QtSidebarEntry*>(object)) return new AccessibleSidebarEntry(entry);
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->property(sidebarTabListProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::PageTabList);
    // Null leaves the object to Qt's other factories, so a widget that is neither an entry nor
    // marked keeps its usual reading.
    return nullptr;
}

void installSidebarAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(sidebarAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

QtSidebarEntry::QtSidebarEntry(const QIcon& icon, const QString& title, QWidget* parent)
    : QPushButton(icon, title, parent) {
    installSidebarAccessibleFactory();
}

void QtSidebarEntry::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    // The event's state names the bits that changed, not their values, so deselecting sets
    // selected here too. The flag is stored first because a reader may query the state while
    // handling the event.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void markAsAccessiblePageTabList(QWidget* widget) {
    installSidebarAccessibleFactory();
    // Qt caches an object's interface once it is made, so a property set after that would not turn
    // it into a tab list.
    widget->setProperty(sidebarTabListProperty, true);
}

}  // namespace orvanta
