/*
 * Builds the label as a plain QLabel, then registers it as an accessible heading.
 */
#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"

#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"

namespace orvanta {

QtHeadingLabel::QtHeadingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    markAsAccessibleHeading(this);
}

}  // namespace orvanta
