#pragma once

#include <QColor>

#include "Fennory/SupportRowKind.hpp"
#include "Glimmory/SupportRowStyle.hpp"

namespace glimmory {

// The look of a support section; the application supplies every value.
struct SupportSectionStyle {
    QColor versionTint{};
    QColor rateTint{};
    QColor contactTint{};
    QColor privacyTint{};
    QColor termsTint{};
    QColor websiteTint{};
    double iconWidth = 32;
    double minimumRowHeight = 32;

    // The contact e-mail and the contact website share the contact tint.
    SupportRowStyle rowStyle(fennory::SupportRowKind kind) const;

    bool operator==(const SupportSectionStyle&) const = default;
};

}  // namespace glimmory
