#pragma once

#include <QBoxLayout>
#include <QWidget>

#include <utility>
#include <vector>

namespace orvanta {

// Two or more pieces side by side where the width allows it, else one above the other: the
// layout a long translation or a narrow window falls back to instead of cutting texts.
class QtFittingRow final : public QWidget {
public:
    // Side by side from `fitsFrom` pixels of width on; without it, from the width the pieces ask
    // for side by side.
    QtFittingRow(int sideBySideSpacing, int stackedSpacing, int fitsFrom = 0, QWidget* parent = nullptr);

    void add(QWidget* piece, int stretch = 0);
    // A piece drawn only while the others stand side by side, such as a line between them.
    void addBetween(QWidget* piece);
    // A piece `sideBySideWidth` pixels wide beside the others, and as wide as the row above them.
    void addColumn(QWidget* piece, int sideBySideWidth);
    void addStretch();
    bool isSideBySide() const { return layout_->direction() != QBoxLayout::TopToBottom; }

    // However narrow the row is given, it can stack its pieces: its minimum width is its widest
    // piece's, so a narrow window hands it a narrow width instead of being pushed wider.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    QBoxLayout* layout_;
    int sideBySideSpacing_;
    int stackedSpacing_;
    int fitsFrom_;
    std::vector<QWidget*> between_;
    std::vector<std::pair<QWidget*, int>> columns_;
};

}  // namespace orvanta
