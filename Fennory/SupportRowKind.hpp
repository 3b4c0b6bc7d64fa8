#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace fennory {

// The rows a support section can show, in their order of declaration.
enum class SupportRowKind { version, rate, contactEmail, contactWebsite, privacy, terms, website };

inline constexpr std::array<SupportRowKind, 7> allSupportRowKinds{
    SupportRowKind::version,        SupportRowKind::rate,    SupportRowKind::contactEmail,
    SupportRowKind::contactWebsite, SupportRowKind::privacy, SupportRowKind::terms,
    SupportRowKind::website,
};

// The case's name, its raw value.
std::string_view rawValue(SupportRowKind kind);
// Only an exact, case-sensitive raw value names a kind.
std::optional<SupportRowKind> supportRowKindFromRawValue(std::string_view text);

}  // namespace fennory
