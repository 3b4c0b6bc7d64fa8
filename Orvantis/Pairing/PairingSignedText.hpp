#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Builds the text a pairing message's signature covers: elements joined by "|", texts exactly as
// sent (a "|" inside a field is signed unchanged), integers in decimal, Booleans as "1"/"0" and an
// absent optional as an empty element.
class PairingSignedText {
public:
    PairingSignedText& text(std::string_view value);
    PairingSignedText& optionalText(const std::optional<std::string>& value);
    PairingSignedText& integer(std::int64_t value);
    PairingSignedText& optionalInteger(const std::optional<std::int64_t>& value);
    PairingSignedText& boolean(bool value);

    const std::string& str() const { return text_; }

private:
    void separate();

    std::string text_;
    bool empty_ = true;
};

}  // namespace orvanta
