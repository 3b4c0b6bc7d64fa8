#pragma once

#include <QColor>
#include <QWidget>

#include <optional>
#include <string>

#include "Glimmory/SupportRowAccessory.hpp"

class QLabel;

namespace glimmory {

// The label of an actionable support row: a tinted symbol in a column at least `iconWidth` wide,
// the title with the subtitle under it (only when it has text), and the trailing mark. The texts
// wrap rather than being cut; the row is at least 32 high and as wide as it is offered. Read by
// assistive technology as the title and subtitle alone.
class SupportRowLabel final : public QWidget {
public:
    SupportRowLabel(const std::string& title, const std::optional<std::string>& subtitle,
                    const std::string& systemImage, const QColor& tint, double iconWidth,
                    SupportRowAccessory accessory, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    // None when the subtitle is absent or empty.
    QLabel* subtitleLabel() const { return subtitle_; }
    // None for `SupportRowAccessory::none`.
    QLabel* accessoryLabel() const { return accessory_; }
    QLabel* symbol() const { return symbol_; }

private:
    QLabel* symbol_;
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QLabel* accessory_ = nullptr;
};

// A label's text as Qt shows it.
QString supportText(const std::string& text);

}  // namespace glimmory
