/*
 * Gives Qt's accessibility layer custom readings for chosen widgets and menu actions. The marking
 * functions install one factory on first use and store the wanted role as a dynamic property on
 * the object. When Qt asks for an interface, the factory reads that property and builds the
 * matching class, or returns null for an object without a mark. Menu rows need an interface
 * written from scratch because a QAction is no widget; it takes its place, state and parent from
 * the menu that holds the action.
 */
#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace orvanta {

namespace {

constexpr const char* accessibleRoleProperty = "orvantaAccessibleRole";
// Values start at 1 because an unset property converts to 0, which the factory takes as no mark.
constexpr int accessibleRoleHeading = 1;
constexpr int accessibleRoleHidden = 2;
constexpr int accessibleRoleWindow = 3;

// A label read as a heading: its text is its name unless the caller gave it one.
class AccessibleHeadingInterface final : public QAccessibleWidget {
public:
    explicit AccessibleHeadingInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Heading) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

// A decoration: unnamed and reported as not showing, so screen readers pass over it.
class AccessibleHiddenInterface final : public QAccessibleWidget {
public:
    explicit AccessibleHiddenInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}

    // No text of any kind is given, even where the widget has a name or tooltip.
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
};

// A menu row that can be switched on and off, read as a check box in its menu: the toolkit's own
// reading of a menu row carries no checkable state on the accessibility bus, so a screen reader
// announced a row that is on and said nothing of one that is off. A row that cannot be switched
// reads as any menu row does.
class AccessibleMenuRowInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit AccessibleMenuRowInterface(QAction* action) : action_(action) {}

    // The QPointer turns null when the action is deleted, so an interface that outlives its action
    // reports itself invalid; so does one whose action is in no menu.
    bool isValid() const override { return action_ && menu(); }
    QObject* object() const override { return action_; }
    QWindow* window() const override {
        auto* owner = menu();
        // windowHandle() is null until the menu has a native window.
        return owner ? owner->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (!action_) return {};
        switch (kind) {
            case QAccessible::Name: {
                // The text as shown: "&&" is an ampersand, a lone "&" marks the mnemonic.
                QString name = action_->text();
                // A private-use character holds the place of each "&&" while single ampersands are
                // removed: "Cut && &Paste" becomes "Cut & Paste". Removing them first would lose
                // the real ampersand too.
                name.replace(QLatin1String("&&"), QString(QChar(0xE000)));
                name.remove(QLatin1Char('&'));
                name.replace(QChar(0xE000), QLatin1Char('&'));
                return name;
            }
            case QAccessible::Description:
                // Qt derives a tooltip from the text when none was set; one equal to the text
                // without ampersands is left out, so it isn't read a second time after the name.
                return action_->toolTip() == action_->text().remove(QLatin1Char('&')) ? QString()
                                                                                      : action_->toolTip();
            case QAccessible::Accelerator: return action_->shortcut().toString(QKeySequence::NativeText);
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        auto* owner = menu();
        if (!owner) return {};
        // actionGeometry() is in the menu's coordinates, while accessibility expects screen
        // coordinates, so the corner is mapped and the size kept.
        const QRect place = owner->actionGeometry(action_);
        return QRect(owner->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::Role role() const override {
        return action_ && action_->isCheckable() ? QAccessible::CheckBox : QAccessible::MenuItem;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        auto* owner = menu();
        if (!action_ || !owner) {
            state.invisible = true;
            return state;
        }
        if (owner->isHidden() || !action_->isVisible()) state.invisible = true;
        if (!action_->isEnabled()) state.disabled = true;
        state.focusable = action_->isEnabled();
        // Actions hold no keyboard focus themselves; the menu's highlighted row stands for it.
        if (owner->activeAction() == action_) state.focused = true;
        state.checkable = action_->isCheckable();
        state.checked = action_->isCheckable() && action_->isChecked();
        return state;
    }
    // Qt finds the action methods only through this cast; without it a screen reader could not
    // trigger the row.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        if (!action_ || !action_->isEnabled()) return {};
        return action_->isCheckable() ? QStringList{toggleAction()} : QStringList{pressAction()};
    }
    void doAction(const QString& name) override {
        if (!action_ || !action_->isEnabled()) return;
        // trigger() flips a checkable action before it emits its signals, so toggle and press take
        // the same path, and either name is accepted whichever one actionNames() offered.
        if (name == toggleAction() || name == pressAction()) action_->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QMenu* menu() const {
        if (!action_) return nullptr;
        // An action can be shared by several widgets, such as a menu and a toolbar; the first
        // QMenu found is taken as the row's parent.
        for (auto* owner : action_->associatedObjects()) {
            if (auto* shown = qobject_cast<QMenu*>(owner)) return shown;
        }
        return nullptr;
    }

    QPointer<QAction> action_;
};

constexpr const char* accessibleMenuRowProperty = "orvantaAccessibleMenuRow";

QAccessibleInterface* accessibleRoleFactory(const QString&, QObject* object) {
    if (auto* action = qobject_cast<QAction*>(object)) {
        // Null lets Qt go on to its own reading of the object. A returned interface belongs to Qt,
        // which deletes it.
        return action->property(accessibleMenuRowProperty).toBool() ? new AccessibleMenuRowInterface(action)
                                                                    : nullptr;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    switch (widget->property(accessibleRoleProperty).toInt()) {
        case accessibleRoleHeading: return new AccessibleHeadingInterface(widget);
        case accessibleRoleHidden: return new AccessibleHiddenInterface(widget);
        case accessibleRoleWindow: return new QAccessibleWidget(widget, QAccessible::Window);
        default: return nullptr;
    }
}

void installAccessibleRoleFactory() {
    // The static's initialiser runs on the first call only, however many objects are marked.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleRoleFactory);
        return true;
    }();
    (void)installed;
}

void markAccessibleRole(QWidget* widget, int role) {
    installAccessibleRoleFactory();
    widget->setProperty(accessibleRoleProperty, role);
}

}  // namespace

void markAsAccessibleHeading(QWidget* widget) {
    markAccessibleRole(widget, accessibleRoleHeading);
}

void markAsAccessibleWindow(QWidget* widget) {
    markAccessibleRole(widget, accessibleRoleWindow);
}

void markAsAccessibleMenuRow(QAction* action) {
    installAccessibleRoleFactory();
    action->setProperty(accessibleMenuRowProperty, true);
}

void hideFromAccessibility(QWidget* widget) {
    markAccessibleRole(widget, accessibleRoleHidden);
}

}  // namespace orvanta
