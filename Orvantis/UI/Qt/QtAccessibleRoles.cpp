#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace orvanta {

namespace {

constexpr const char* accessibleRoleProperty = "orvantaAccessibleRole";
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

    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
};

QAccessibleInterface* accessibleRoleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    switch (widget->property(accessibleRoleProperty).toInt()) {
        case accessibleRoleHeading: return new AccessibleHeadingInterface(widget);
        case accessibleRoleHidden: return new AccessibleHiddenInterface(widget);
        case accessibleRoleWindow: return new QAccessibleWidget(widget, QAccessible::Window);
        default: return nullptr;
    }
}

void markAccessibleRole(QWidget* widget, int role) {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleRoleFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(accessibleRoleProperty, role);
}

}  // namespace

void markAsAccessibleHeading(QWidget* widget) {
    markAccessibleRole(widget, accessibleRoleHeading);
}

void markAsAccessibleWindow(QWidget* widget) {
    markAccessibleRole(widget, accessibleRoleWindow);
}

void hideFromAccessibility(QWidget* widget) {
    markAccessibleRole(widget, accessibleRoleHidden);
}

}  // namespace orvanta
