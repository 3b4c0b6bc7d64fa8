#pragma once

#include <QIcon>
#include <QStyle>
#include <QWidget>

namespace orvanta {

// The tinted square symbol at the head of a setting row: the desktop theme's icon `iconName`
// (or the style's `fallback` where the theme has none) drawn in the accent blue, centred in a
// fixed 32 × 32 square on a light blue rounded background. Screen readers skip it: the row's own
// text names the setting.
class PreferenceIcon final : public QWidget {
public:
    static constexpr int side = 32;

    PreferenceIcon(const QString& iconName, QStyle::StandardPixmap fallback, QWidget* parent = nullptr);

    const QString& iconName() const { return iconName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString iconName_;
    QIcon icon_;
};

}  // namespace orvanta
