#pragma once

#include <QWidget>

namespace orvanta {

// Lays a widget tree out in one direction. Password fields stay left-to-right with left
// alignment in every language; other text fields follow the direction of their text.
void applyLayoutDirection(QWidget* widget, Qt::LayoutDirection direction);

}  // namespace orvanta
