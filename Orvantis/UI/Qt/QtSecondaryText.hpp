#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace orvanta {

// The colour of secondary text (descriptions, subtitles, unselected sidebar pages): the palette's
// text colour turned towards its window colour only as far as body text stays readable (a
// contrast of at least 4.5:1 on the window and on the cards), so a dark or high-contrast theme is
// followed too. The palette's "dark" shade, meant for bevels, reads as disabled text.
QColor secondaryTextColour(const QPalette& palette);
// The contrast of two colours as the web's accessibility guidelines define it, 1 to 21.
double textContrast(const QColor& one, const QColor& other);
// A style sheet that gives a label that colour (from the application's palette), then `rest`.
QString secondaryText(const QString& rest = {});

}  // namespace orvanta
