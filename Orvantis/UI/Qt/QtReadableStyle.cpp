/*
 * Wraps the application's style in a proxy that lets the base style paint first, then strokes an
 * outline over check boxes, radio buttons and push buttons that are not flat. The colour comes
 * from the option's palette at each paint, so a changed palette needs no new style. The proxy's
 * object name tells useReadableStyle that the wrapping is already done.
 */
#include "Orvantis/UI/Qt/QtReadableStyle.hpp"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "Orvantis/UI/Qt/QtSecondaryText.hpp"

namespace orvanta {

namespace {

class QtReadableStyle final : public QProxyStyle {
public:
    explicit QtReadableStyle(QStyle* base) : QProxyStyle(base) { setObjectName("orvantaReadableStyle"); }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        switch (element) {
            case PE_IndicatorCheckBox: outline(option, painter, false, 0.0); break;
            case PE_IndicatorRadioButton: outline(option, painter, true, 0.0); break;
            case PE_PanelButtonCommand:
                if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
                    button && !(button->features & QStyleOptionButton::Flat))
                    outline(option, painter, false, 2.0);
                break;
            default: break;
        }
    }

private:
    // Drawn over the style's own boundary, in the same place; a focused control keeps the
    // style's focus colour.
    static void outline(const QStyleOption* option, QPainter* painter, bool round, qreal radius) {
        // Both flags must be set, so a control that has the focus without the keyboard flag still
        // gets the outline.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
        QColor colour = controlBoundaryColour(option->palette);
        if (!(option->state & State_Enabled)) colour.setAlphaF(0.6f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        // A ring is drawn a little wider: its antialiased edge would otherwise read fainter.
        painter->setPen(QPen(colour, round ? 1.5 : 1.0));
        // Half a pixel in on each side puts a one-pixel line on whole pixels: a 16-pixel box at 0
        // runs from 0.5 to 15.5, so the line covers pixels 0 and 15.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (round) {
            painter->drawEllipse(box);
        } else {
            painter->drawRoundedRect(box, radius, radius);
        }
        painter->restore();
    }
};

}  // namespace

void useReadableStyle() {
    if (!qApp || QApplication::style()->objectName() == QLatin1String("orvantaReadableStyle")) return;
    // The proxy takes ownership of its base, so it gets a fresh instance made by name; where the
    // factory knows no such name, the current style stays.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    if (!base) return;
    QApplication::setStyle(new QtReadableStyle(base));
}

}  // namespace orvanta
