/*
 * Sets direction and text alignment recursively through a widget tree. Call keepLeftToRight after
 * applyLayoutDirection, which overwrites the marked widgets too.
 */
#include "Orvantis/UI/Qt/QtLayoutDirection.hpp"

#include <QLineEdit>
#include <QTextEdit>

namespace orvanta {

void applyLayoutDirection(QWidget* widget, Qt::LayoutDirection direction) {
    if (widget == nullptr) return;
    widget->setLayoutDirection(direction);
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        if (field->echoMode() == QLineEdit::Password || field->echoMode() == QLineEdit::PasswordEchoOnEdit) {
            field->setLayoutDirection(Qt::LeftToRight);
            // AlignAbsolute stops Qt from mirroring AlignLeft in right-to-left layouts.
            field->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        } else {
            // Leading alignment: left in left-to-right layouts, right in right-to-left ones.
            field->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        }
    } else if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        text->setAlignment(Qt::AlignLeading);
    }
    // Direct children suffice because each call recurses; a full search would revisit deeper
    // widgets.
    for (auto* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        applyLayoutDirection(child, direction);
    }
}

void keepLeftToRight(QWidget* root) {
    // The search covers descendants only, so the property on root itself has no effect.
    for (auto* value : root->findChildren<QWidget*>()) {
        if (value->property("leftToRight").toBool()) applyLayoutDirection(value, Qt::LeftToRight);
    }
}

}  // namespace orvanta
