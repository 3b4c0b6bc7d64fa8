// A phone's command as the server reads it from a command envelope: the compact reader first,
// then the full record decoder. The two must agree: the compact reader is only a fast path, so
// the command it reads must be exactly what parsing the text and decoding the record give.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Base/Json.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = orvanta::CommandMessage::fromText(text);
    const auto json = base::parseJson(text);
    const auto decoded = json ? orvanta::CommandMessage::fromJson(*json)
                              : base::JsonResult<orvanta::CommandMessage>(std::unexpected(json.error()));
    if (read.has_value() != decoded.has_value() || (read && *read != *decoded)) std::abort();
    return 0;
}
