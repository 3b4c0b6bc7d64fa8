/*
 * Keeps the full text apart from the shortened one the label draws, and shortens anew whenever the
 * text, width, font or style changes.
 */
#include "Orvantis/UI/Qt/QtElidedLabel.hpp"

#include <QEvent>
#include <QResizeEvent>

namespace orvanta {

QtElidedLabel::QtElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // Ignored lets a layout make the label narrower than its size hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void QtElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
    updateGeometry();
}

QSize QtElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("M…")), QLabel::minimumSizeHint().height()};
}

QSize QtElidedLabel::sizeHint() const {
    // Measured on the full text, so a shortened label can grow back.
    return {fontMetrics().horizontalAdvance(fullText_) + 1, QLabel::sizeHint().height()};
}

void QtElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void QtElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void QtElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, contentsRect().width());
    // Setting text asks for a new layout, so an unchanged result is not set again.
    if (shown != text()) setText(shown);
}

}  // namespace orvanta
