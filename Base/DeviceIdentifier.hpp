#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Base/Uuid.hpp"

namespace base {

// The canonical form in which device, credential, session and transaction identifiers are
// compared: the lower-case UUID text of an input of at most 36 UTF-8 bytes that parses as a UUID.
std::optional<std::string> normalizedDeviceIdentifier(std::string_view text);

// The same identifier as a value, for comparing without building its text.
std::optional<Uuid> deviceIdentifierValue(std::string_view text);

// True when both texts normalise to the same identifier; a text that does not normalise matches
// nothing, not even an identical one.
bool deviceIdentifiersMatch(std::string_view a, std::string_view b);

}  // namespace base
