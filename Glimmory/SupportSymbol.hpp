#pragma once

#include <QColor>
#include <QLabel>
#include <string_view>

namespace glimmory {

// The symbols the support views draw, by their catalogue names ("star.fill", "globe"). Each is
// the desktop theme's icon where the theme has one, else a glyph in the tint colour.
QLabel* makeSupportSymbol(std::string_view name, const QColor& tint, int minimumWidth, QWidget* parent);
// Draws `name` into an existing symbol label (a copy button's mark changing to a check).
void setSupportSymbol(QLabel* label, std::string_view name, const QColor& tint);

}  // namespace glimmory
