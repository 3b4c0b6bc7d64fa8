#pragma once

#include <QColor>

namespace glimmory {

// The look of one row, for a caller that builds its own rows.
struct SupportRowStyle {
    QColor tint{};
    double iconWidth = 32;
    double minimumHeight = 32;

    bool operator==(const SupportRowStyle&) const = default;
};

}  // namespace glimmory
