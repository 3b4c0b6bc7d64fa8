#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace orvanta {

// The colour of secondary text (descriptions, subtitles, unselected sidebar pages): the palette's
// text colour turned towards its window colour only as far as body text stays readable (a
// contrast of at least 4.5:1 on the window and on the cards), so a dark or high-contrast theme is
// followed too. The palette's "dark" shade, meant for bevels, reads as disabled text.
QColor secondaryTextColour(const QPalette& palette);
// The contrast of two colours as the web's accessibility guidelines define it, 1 to 21.
double textContrast(const QColor& one, const QColor& other);

// The colours text is written in besides the palette's own: secondary text, and the hues of a
// warning, a danger (errors, destructive actions), a success and a link-like accent. Each is
// its hue turned towards the palette's text colour as far as it must to read at 4.5:1 on the
// window and on the cards, so an orange warning stays orange and readable in a light theme and in
// a dark one.
enum class TextTone { secondary, warning, danger, success, accent };
QColor toneColour(TextTone tone, const QPalette& palette);
// The colour of a control's boundary (a check box's square, a button's outline): at least 3:1
// against the window and the cards, whatever the theme's own bevel shades are.
QColor controlBoundaryColour(const QPalette& palette);

// A style sheet that gives a label the secondary colour, then `rest`; `tonedText` the same for
// any tone. The colours are written as the tones' names ("{secondary}", "{warning}", "{danger}",
// "{success}", "{accent}", and "{link}" for the palette's link colour made readable the same way):
// such a sheet is given to a widget with `setTonedStyleSheet`.
QString secondaryText(const QString& rest = {});
QString tonedText(TextTone tone, const QString& rest = {});
// The name of `hue` made readable as text in the same way, for a toned style sheet.
QString readableTone(const QColor& hue);
// `hue` turned towards the palette's text colour as far as it must to read at 4.5:1.
QColor readableTextColour(const QColor& hue, const QPalette& palette);
// Gives `widget` the style sheet with each tone's name replaced by its colour in the application's
// palette, and does so again whenever that palette changes (a theme switched while the program
// runs), so no colour of an old theme stays behind. A sheet without tone names is given as it is.
void setTonedStyleSheet(QWidget* widget, const QString& sheet);
// `sheet` with the tones' names replaced by their colours in `palette`.
QString resolveTones(const QString& sheet, const QPalette& palette);

}  // namespace orvanta
