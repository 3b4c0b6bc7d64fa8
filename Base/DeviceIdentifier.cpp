#include "Base/DeviceIdentifier.hpp"

#include "Base/Uuid.hpp"

namespace base {

std::optional<std::string> normalizedDeviceIdentifier(std::string_view text) {
    // The limit counts bytes, not characters.
    if (text.size() > 36) return std::nullopt;
    const auto uuid = Uuid::parse(text);
    if (!uuid) return std::nullopt;
    return uuid->lowerText();
}

bool deviceIdentifiersMatch(std::string_view a, std::string_view b) {
    const auto first = normalizedDeviceIdentifier(a);
    const auto second = normalizedDeviceIdentifier(b);
    return first && second && *first == *second;
}

}  // namespace base
