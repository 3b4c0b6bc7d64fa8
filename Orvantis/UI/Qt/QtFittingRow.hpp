#pragma once

#include <QBoxLayout>
#include <QWidget>

namespace orvanta {

// Two or more pieces side by side where the width allows it, else one above the other: the
// layout a long translation or a narrow window falls back to instead of cutting texts.
class QtFittingRow final : public QWidget {
public:
    // Side by side from `fitsFrom` pixels of width on; without it, from the width the pieces ask
    // for side by side.
    QtFittingRow(int sideBySideSpacing, int stackedSpacing, int fitsFrom = 0, QWidget* parent = nullptr);

    void add(QWidget* piece, int stretch = 0);
    void addStretch();
    bool isSideBySide() const { return layout_->direction() != QBoxLayout::TopToBottom; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    QBoxLayout* layout_;
    int sideBySideSpacing_;
    int stackedSpacing_;
    int fitsFrom_;
};

}  // namespace orvanta
