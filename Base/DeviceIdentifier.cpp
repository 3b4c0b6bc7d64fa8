/*
 * Both text functions go through deviceIdentifierValue, so one length limit and one parse decide
 * what counts as an identifier.
 */
#include "Base/DeviceIdentifier.hpp"

namespace base {

std::optional<Uuid> deviceIdentifierValue(std::string_view text) {
    // The limit counts bytes, not characters.
    if (text.size() > 36) return std::nullopt;
    return Uuid::parse(text);
}

std::optional<std::string> normalizedDeviceIdentifier(std::string_view text) {
    const auto uuid = deviceIdentifierValue(text);
    if (!uuid) return std::nullopt;
    return uuid->lowerText();
}

bool deviceIdentifiersMatch(std::string_view a, std::string_view b) {
    const auto first = deviceIdentifierValue(a);
    // Two texts that do not parse would compare equal as empty optionals, so the first must hold a
    // value.
    return first && first == deviceIdentifierValue(b);
}

}  // namespace base
