/*
 * Maps row kinds to their texts and back; the reverse lookup compares against rawValue itself, so
 * there is no second table to keep in step.
 */
#include "Fennory/SupportRowKind.hpp"

namespace fennory {

std::string_view rawValue(SupportRowKind kind) {
    switch (kind) {
        case SupportRowKind::version: return "version";
        case SupportRowKind::rate: return "rate";
        case SupportRowKind::contactEmail: return "contactEmail";
        case SupportRowKind::contactWebsite: return "contactWebsite";
        case SupportRowKind::privacy: return "privacy";
        case SupportRowKind::terms: return "terms";
        case SupportRowKind::website: return "website";
    }
    return "";
}

std::optional<SupportRowKind> supportRowKindFromRawValue(std::string_view text) {
    // A kind missing from allSupportRowKinds would have a text but never be found by it.
    for (const auto kind : allSupportRowKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace fennory
