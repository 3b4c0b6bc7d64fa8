#pragma once

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace orvanta {

// A titled card holding a group of setting rows, the one look of every preferences tab. The rows
// bring their own padding and the caller puts a SettingsSectionDivider between two of them. The
// title is read as a heading; without one the card stands alone, with no gap above it. The card is
// painted in the palette's colours, so it follows the desktop's light or dark look.
class SettingsSection final : public QWidget {
public:
    // An invalid `titleColor` is the palette's ordinary text colour.
    SettingsSection(const std::optional<QString>& title, const QColor& titleColor,
                    const std::vector<QWidget*>& content, QWidget* parent = nullptr);

    // Null when the section has no title.
    QLabel* title() const { return title_; }
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_ = nullptr;
    QWidget* card_;
};

}  // namespace orvanta
