#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>

namespace orvanta {

// The small marks beside a state or a row. They are drawn, never written as characters: a screen
// reader would spell a "✓" or "⚠" out, and a character the desktop's fonts lack shows as a box.
enum class StatusMark { ok, warning, connected, idle, connecting, paused, approval, phone };

// The desktop theme's icon for the mark where it has one, else the mark drawn here, in `colour`.
QPixmap statusMarkPixmap(StatusMark mark, const QColor& colour, int side, qreal ratio);

// A label showing the mark, left out of what a screen reader reads (the text beside it says it).
QLabel* statusMarkLabel(StatusMark mark, const QColor& colour, int side = 16, QWidget* parent = nullptr);

// `text` with the mark before it, the mark at the text's first line.
QWidget* markedText(StatusMark mark, const QColor& colour, QLabel* text);

// Shows `mark` in an existing label, replacing its text.
void showStatusMark(QLabel& label, StatusMark mark, const QColor& colour, int side = 16);

}  // namespace orvanta
