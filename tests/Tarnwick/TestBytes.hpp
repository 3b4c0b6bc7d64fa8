#pragma once

#include <ostream>
#include <string_view>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {
inline void PrintTo(RemoteProtocolError error, std::ostream* out) {
    *out << toString(error);
}
}  // namespace tarnwick

namespace tarnwicktest {

// Bytes written as hexadecimal in a test; the text is known to be well formed.
inline base::Bytes hex(std::string_view text) {
    return *base::hexDecode(text);
}

}  // namespace tarnwicktest
