#include "Orvantis/UI/Qt/QtFittingRow.hpp"

#include <QResizeEvent>

namespace orvanta {

QtFittingRow::QtFittingRow(int sideBySideSpacing, int stackedSpacing, int fitsFrom, QWidget* parent)
    : QWidget(parent),
      layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)),
      sideBySideSpacing_(sideBySideSpacing),
      stackedSpacing_(stackedSpacing),
      fitsFrom_(fitsFrom) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(sideBySideSpacing);
}

void QtFittingRow::add(QWidget* piece, int stretch) {
    layout_->addWidget(piece, stretch);
}

void QtFittingRow::addStretch() {
    layout_->addStretch(1);
}

void QtFittingRow::resizeEvent(QResizeEvent* event) {
    arrange(event->size().width());
    QWidget::resizeEvent(event);
}

void QtFittingRow::arrange(int width) {
    int wanted = fitsFrom_;
    if (wanted <= 0) {
        // What the pieces ask for side by side, whatever they show now.
        int count = 0;
        for (int index = 0; index < layout_->count(); ++index) {
            if (auto* piece = layout_->itemAt(index)->widget()) {
                wanted += piece->sizeHint().width();
                ++count;
            }
        }
        wanted += sideBySideSpacing_ * std::max(count - 1, 0);
    }
    const bool sideBySide = width >= wanted;
    if (sideBySide == isSideBySide()) return;
    layout_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    layout_->setSpacing(sideBySide ? sideBySideSpacing_ : stackedSpacing_);
    for (int index = 0; index < layout_->count(); ++index) {
        layout_->setAlignment(layout_->itemAt(index)->widget(),
                              sideBySide ? Qt::Alignment() : Qt::Alignment(Qt::AlignLeading));
    }
}

}  // namespace orvanta
