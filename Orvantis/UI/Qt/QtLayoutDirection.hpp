#pragma once

#include <QWidget>

namespace orvanta {

// Lays a widget tree out in one direction. Password fields stay left-to-right with left
// alignment in every language; other text fields follow the direction of their text.
void applyLayoutDirection(QWidget* widget, Qt::LayoutDirection direction);
// Turns back to left-to-right, with everything inside them, the widgets under `root` marked with
// the "leftToRight" property: addresses, PINs and pictures that read the same in every language.
void keepLeftToRight(QWidget* root);

}  // namespace orvanta
