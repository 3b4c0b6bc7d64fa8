#pragma once

#include <string>
#include <string_view>

namespace base {

// Lower-cases the ASCII letters only; other bytes, UTF-8 sequences included, stay as they are.
// For identifiers, switches and addresses, never for text a person reads.
std::string asciiLowercased(std::string_view text);

}  // namespace base
