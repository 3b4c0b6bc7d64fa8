/*
 * A state becomes a coloured pixmap here: the desktop theme's symbol is tried first and tinted,
 * and only when that yields nothing is the mark drawn with a painter. Labels are filled from that
 * pixmap, and a row can be built that puts such a label before a given text. The theme, colour and
 * pixel ratio are those of the moment the pixmap is made, so a change in one of them needs a new
 * call.
 */
#include "Orvantis/UI/Qt/QtStatusMark.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"

namespace orvanta {

namespace {

const char* markThemeName(StatusMark mark) {
    switch (mark) {
        case StatusMark::ok: return "emblem-ok-symbolic";
        case StatusMark::warning: return "dialog-warning-symbolic";
        case StatusMark::connected: return "user-available-symbolic";
        case StatusMark::idle: return "user-offline-symbolic";
        case StatusMark::connecting: return "content-loading-symbolic";
        case StatusMark::paused: return "media-playback-pause-symbolic";
        case StatusMark::approval: return "security-medium-symbolic";
        case StatusMark::phone: return "phone-symbolic";
    }
    return "";
}

// The same marks drawn in a box of `side` points, for desktops whose theme lacks them.
void drawStatusMark(QPainter& painter, StatusMark mark, const QColor& colour, qreal side) {
    // A ninth of the side, but no thinner than 1.4: side 16 gives about 1.78, while sides under
    // 12.6 get 1.4.
    const qreal line = std::max<qreal>(1.4, side / 9);
    QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Inset by a full pen width, so that the half of a stroke falling outside its path still lands
    // within the pixmap. At side 18 the pen is 2 and the box runs from 2 to 16.
    const QRectF box(line, line, side - 2 * line, side - 2 * line);
    switch (mark) {
        case StatusMark::ok: {
            painter.setPen(pen);
            painter.drawPolyline(
                QPolygonF{{box.left() + box.width() * 0.1, box.top() + box.height() * 0.55},
                          {box.left() + box.width() * 0.4, box.top() + box.height() * 0.85},
                          {box.right() - box.width() * 0.05, box.top() + box.height() * 0.15}});
            break;
        }
        case StatusMark::warning: {
            QPainterPath triangle;
            triangle.moveTo(box.center().x(), box.top());
            triangle.lineTo(box.right(), box.bottom());
            triangle.lineTo(box.left(), box.bottom());
            triangle.closeSubpath();
            painter.fillPath(triangle, colour);
            // White whatever `colour` is, and drawn after the fill, as the exclamation mark has to
            // stand out from the triangle beneath it.
            painter.setPen(QPen(Qt::white, line, Qt::SolidLine, Qt::RoundCap));
            const qreal x = box.center().x();
            painter.drawLine(QPointF(x, box.top() + box.height() * 0.38),
                             QPointF(x, box.top() + box.height() * 0.66));
            painter.drawPoint(QPointF(x, box.top() + box.height() * 0.83));
            break;
        }
        case StatusMark::connected:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(
                box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2));
            break;
        case StatusMark::idle:
        case StatusMark::connecting:
            // Both states share one ring; only the dotted stroke tells connecting from idle.
            pen.setStyle(mark == StatusMark::connecting ? Qt::DotLine : Qt::SolidLine);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box.adjusted(box.width() * 0.15, box.height() * 0.15, -box.width() * 0.15,
                                             -box.height() * 0.15));
            break;
        case StatusMark::paused: {
            // Two bars of 0.26 and two margins of 0.14 leave a gap of 0.2 of the box width between
            // the bars.
            const qreal bar = box.width() * 0.26;
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawRoundedRect(QRectF(box.left() + box.width() * 0.14, box.top(), bar, box.height()), 1,
                                    1);
            painter.drawRoundedRect(
                QRectF(box.right() - box.width() * 0.14 - bar, box.top(), bar, box.height()), 1, 1);
            break;
        }
        case StatusMark::approval: {
            QPainterPath shield;
            shield.moveTo(box.center().x(), box.top());
            shield.lineTo(box.right(), box.top() + box.height() * 0.2);
            shield.quadTo(box.right(), box.bottom() - box.height() * 0.2, box.center().x(), box.bottom());
            shield.quadTo(box.left(), box.bottom() - box.height() * 0.2, box.left(),
                          box.top() + box.height() * 0.2);
            shield.closeSubpath();
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shield);
            break;
        }
        case StatusMark::phone: {
            const qreal width = box.width() * 0.55;
            const QRectF body(box.center().x() - width / 2, box.top(), width, box.height());
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(body, width * 0.22, width * 0.22);
            // Raised by 1.8 pen widths, the stroke leaves 0.8 of a width clear between itself and
            // the body's outline.
            painter.drawLine(QPointF(body.center().x() - width * 0.15, body.bottom() - line * 1.8),
                             QPointF(body.center().x() + width * 0.15, body.bottom() - line * 1.8));
            break;
        }
    }
}

}  // namespace

QPixmap statusMarkPixmap(StatusMark mark, const QColor& colour, int side, qreal ratio) {
    const auto themed = QIcon::fromTheme(markThemeName(mark));
    if (!themed.isNull()) {
        QPixmap symbol = themed.pixmap(QSize(side, side), ratio);
        if (!symbol.isNull()) {
            QPainter tint(&symbol);
            // SourceIn keeps the symbol's own alpha and replaces its colour, so the theme's shape
            // takes on `colour` and keeps its soft edges.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(symbol.rect(), colour);
            return symbol;
        }
    }
    // Allocated in device pixels but drawn in points: side 14 at ratio 2 makes 28 by 28 pixels,
    // while the painter still works from 0 to 14. The ratio has to be set before the painter
    // opens.
    QPixmap drawn(QSize(side, side) * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    drawStatusMark(painter, mark, colour, side);
    return drawn;
}

void showStatusMark(QLabel& label, StatusMark mark, const QColor& colour, int side) {
    label.setText({});
    label.setPixmap(statusMarkPixmap(mark, colour, side, label.devicePixelRatioF()));
    // The theme may return a smaller symbol than asked for; the fixed size keeps the space the
    // same whichever mark is shown.
    label.setFixedSize(side, side);
}

QLabel* statusMarkLabel(StatusMark mark, const QColor& colour, int side, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("statusMark");
    hideFromAccessibility(label);
    showStatusMark(*label, mark, colour, side);
    return label;
}

// Adding both labels to the row's layout makes them children of `row`, so `text` is deleted with
// it. The row itself has no parent and is the caller's to place.
QWidget* markedText(StatusMark mark, const QColor& colour, QLabel* text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(statusMarkLabel(mark, colour, 14), 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

}  // namespace orvanta
