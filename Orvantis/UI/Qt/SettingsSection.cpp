#include "Orvantis/UI/Qt/SettingsSection.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"

namespace orvanta {

namespace {

constexpr qreal settingsCardRadius = 12;
constexpr qreal settingsCardBorder = 1;

}  // namespace

SettingsSection::SettingsSection(const std::optional<QString>& title, const QColor& titleColor,
                                 const std::vector<QWidget*>& content, QWidget* parent)
    : QWidget(parent) {
    setObjectName("settingsSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    if (title) {
        title_ = new QtHeadingLabel(*title);
        title_->setObjectName("sectionTitle");
        title_->setWordWrap(true);
        // The caller's colour, made readable on the theme's window.
        setTonedStyleSheet(
            title_, QString("font-weight: 600; padding-left: 2px;%1")
                        .arg(titleColor.isValid() ? " color: " + readableTone(titleColor) + ";" : QString()));
        layout->addWidget(title_);
    }
    // The card is drawn behind the rows by the section itself: nothing lies over the rows, so a
    // click at the card's very edge reaches the control there.
    card_ = new QWidget;
    card_->setObjectName("sectionCard");
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    for (auto* row : content) cardLayout->addWidget(row);
    layout->addWidget(card_);
}

void SettingsSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the card: the shape is inset by half the line's width.
    const QRectF shape = QRectF(card_->geometry())
                             .adjusted(settingsCardBorder / 2, settingsCardBorder / 2,
                                       -settingsCardBorder / 2, -settingsCardBorder / 2);
    QPainterPath path;
    path.addRoundedRect(shape, settingsCardRadius, settingsCardRadius);
    auto fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.78f);
    painter.fillPath(path, fill);
    auto border = palette().color(QPalette::Mid);
    border.setAlphaF(0.55f);
    painter.setPen(QPen(border, settingsCardBorder));
    painter.drawPath(path);
}

}  // namespace orvanta
