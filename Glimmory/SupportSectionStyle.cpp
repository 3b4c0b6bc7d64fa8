#include "Glimmory/SupportSectionStyle.hpp"

namespace glimmory {

SupportRowStyle SupportSectionStyle::rowStyle(fennory::SupportRowKind kind) const {
    using Kind = fennory::SupportRowKind;
    QColor tint;
    switch (kind) {
        case Kind::version: tint = versionTint; break;
        case Kind::rate: tint = rateTint; break;
        case Kind::contactEmail:
        case Kind::contactWebsite: tint = contactTint; break;
        case Kind::privacy: tint = privacyTint; break;
        case Kind::terms: tint = termsTint; break;
        case Kind::website: tint = websiteTint; break;
    }
    return SupportRowStyle{tint, iconWidth, minimumRowHeight};
}

}  // namespace glimmory
