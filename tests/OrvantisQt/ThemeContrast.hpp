#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <string>
#include <vector>

#include "Orvantis/UI/Qt/QtSecondaryText.hpp"

namespace qttest {

// A dark theme as the desktop's colour scheme gives it: light text on a grey-blue window with
// darker views, and the bevel shades Qt works out from the button colour.
inline QPalette darkThemePalette() {
    QPalette dark(QColor(0x31, 0x36, 0x3b), QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    dark.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    return dark;
}

// The most a control's boundary stands out from `behind`: the strongest contrast on the
// outermost two pixels of `area` as drawn (not the text or the mark inside).
inline double boundaryContrast(const QImage& drawn, const QRect& area, const QColor& behind) {
    double strongest = 1.0;
    const QRect outer = area.intersected(drawn.rect());
    const QRect inner = outer.adjusted(2, 2, -2, -2);
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x)
            if (!inner.contains(x, y))
                strongest = std::max(strongest, orvanta::textContrast(drawn.pixelColor(x, y), behind));
    return strongest;
}

// What on the open page does not read in the application's palette, in words a failure message can
// show: a text under 4.5:1 against the window or the cards, a control whose boundary is under 3:1
// against the window as it is drawn.
inline std::vector<std::string> unreadableIn(QWidget& window) {
    std::vector<std::string> found;
    const QPalette palette = QGuiApplication::palette();
    const QColor behind = palette.color(QPalette::Window);
    const QColor card = palette.color(QPalette::Base);
    for (auto* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || !widget->isEnabled() || widget->width() <= 0) continue;
        auto* accessible = QAccessible::queryAccessibleInterface(widget);
        if (accessible && accessible->state().invisible) continue;  // a drawing, such as the signal waves
        widget->ensurePolished();
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
        if (auto* button = qobject_cast<QPushButton*>(widget); button && button->isFlat())
            shown = button->text();
        if (!shown.trimmed().isEmpty()) {
            const QColor ink = widget->palette().color(widget->foregroundRole());
            const double contrast =
                std::min(orvanta::textContrast(ink, behind), orvanta::textContrast(ink, card));
            if (contrast < 4.5)
                found.push_back("text \"" + shown.left(50).toStdString() + "\" in " +
                                ink.name().toStdString() + " reads at " + std::to_string(contrast));
        }
        auto* box = qobject_cast<QAbstractButton*>(widget);
        if (!box || !(qobject_cast<QCheckBox*>(box) || qobject_cast<QRadioButton*>(box) ||
                      (qobject_cast<QPushButton*>(box) && !static_cast<QPushButton*>(box)->isFlat())))
            continue;
        // Unchecked and without the focus, as a box the user has not touched looks.
        const QSignalBlocker quiet(box);
        const bool wasChecked = box->isChecked();
        box->setChecked(false);
        const QImage drawn = box->grab().toImage();
        box->setChecked(wasChecked);
        QStyleOptionButton option;
        option.initFrom(box);
        QRect boundary = box->rect();
        if (qobject_cast<QCheckBox*>(box))
            boundary = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        if (qobject_cast<QRadioButton*>(box))
            boundary = box->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, box);
        const double edge = boundaryContrast(drawn, boundary, behind);
        if (edge < 3.0)
            found.push_back(std::string(box->metaObject()->className()) + " \"" +
                            box->objectName().toStdString() + "\" has a boundary at " + std::to_string(edge));
    }
    return found;
}

// The application's palette for as long as a test runs.
struct ThemedApplication {
    QPalette before = QGuiApplication::palette();
    explicit ThemedApplication(const QPalette& palette) { QApplication::setPalette(palette); }
    ~ThemedApplication() { QApplication::setPalette(before); }
};

}  // namespace qttest
