#include "Orvantis/UI/Qt/QtFittingRow.hpp"

#include <QResizeEvent>

#include <algorithm>

namespace orvanta {

QtFittingRow::QtFittingRow(int sideBySideSpacing, int stackedSpacing, int fitsFrom, QWidget* parent)
    : QWidget(parent),
      layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)),
      sideBySideSpacing_(sideBySideSpacing),
      stackedSpacing_(stackedSpacing),
      fitsFrom_(fitsFrom) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(sideBySideSpacing);
    // The row answers its own minimum (below); the layout must not pin it to the side-by-side one.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
}

void QtFittingRow::add(QWidget* piece, int stretch) {
    layout_->addWidget(piece, stretch);
}

void QtFittingRow::addBetween(QWidget* piece) {
    between_.push_back(piece);
    layout_->addWidget(piece);
    piece->setVisible(isSideBySide());
}

void QtFittingRow::addColumn(QWidget* piece, int sideBySideWidth) {
    columns_.emplace_back(piece, sideBySideWidth);
    layout_->addWidget(piece);
    if (isSideBySide()) piece->setFixedWidth(sideBySideWidth);
}

QSize QtFittingRow::minimumSizeHint() const {
    int width = 0;
    for (int index = 0; index < layout_->count(); ++index) {
        auto* piece = layout_->itemAt(index)->widget();
        if (!piece || piece->isHidden()) continue;
        width = std::max(width, piece->minimumSizeHint().expandedTo(piece->minimumSize()).width());
    }
    const QMargins margins = layout_->contentsMargins();
    return QSize(width + margins.left() + margins.right(), layout_->minimumSize().height());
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
                if (piece->isHidden() && !std::ranges::count(between_, piece)) continue;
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
    // Stacked, a piece that stretched along the row takes its whole width; the others keep their
    // own width at the leading edge.
    for (int index = 0; index < layout_->count(); ++index) {
        const bool keepsItsWidth = !sideBySide && layout_->stretch(index) == 0;
        layout_->setAlignment(layout_->itemAt(index)->widget(),
                              keepsItsWidth ? Qt::Alignment(Qt::AlignLeading) : Qt::Alignment());
    }
    for (auto* piece : between_) piece->setVisible(sideBySide);
    for (const auto& [piece, sideBySideWidth] : columns_) {
        // Stacked, a column of wrapped text takes the row's width, so it is as tall as its lines.
        layout_->setAlignment(piece, Qt::Alignment());
        if (sideBySide) {
            piece->setFixedWidth(sideBySideWidth);
        } else {
            piece->setMinimumWidth(0);
            piece->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    updateGeometry();
}

}  // namespace orvanta
