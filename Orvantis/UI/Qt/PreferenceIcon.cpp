/*
 * Draws a themed symbol as a tinted mask on a translucent rounded square. The constructor resolves
 * the icon once, and each paint renders it afresh at the widget's current pixel ratio.
 */
#include "Orvantis/UI/Qt/PreferenceIcon.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"

namespace orvanta {

namespace {

const QColor preferenceIconBlue(10, 132, 255);
constexpr int preferenceIconSymbol = 18;

}  // namespace

PreferenceIcon::PreferenceIcon(const QString& iconName, QStyle::StandardPixmap fallback, QWidget* parent)
    : QWidget(parent),
      iconName_(iconName),
      icon_(QIcon::fromTheme(iconName, QApplication::style()->standardIcon(fallback))) {
    setObjectName("preferenceIcon");
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    hideFromAccessibility(this);
}

void PreferenceIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, side, side), 7, 7);
    auto background = preferenceIconBlue;
    background.setAlphaF(0.15f);
    painter.fillPath(square, background);

    // The symbol keeps its proportions inside a fixed box and takes the blue of the square.
    const qreal ratio = devicePixelRatioF();
    QPixmap symbol = icon_.pixmap(QSize(preferenceIconSymbol, preferenceIconSymbol), ratio);
    if (symbol.isNull()) return;
    {
        // SourceIn keeps the symbol's alpha and replaces its colours, so an icon of any colour
        // comes out blue. The block ends this painter before the pixmap is drawn below.
        QPainter tint(&symbol);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(symbol.rect(), preferenceIconBlue);
    }
    // At a ratio of 2 a 36-pixel symbol still measures 18 here, so it is placed at (32 - 18) / 2 =
    // 7 on each axis.
    const QSizeF drawn = symbol.deviceIndependentSize();
    painter.drawPixmap(QPointF((side - drawn.width()) / 2, (side - drawn.height()) / 2), symbol);
}

}  // namespace orvanta
