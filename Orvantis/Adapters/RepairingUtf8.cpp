#include "Orvantis/Adapters/RepairingUtf8.hpp"

#include <cstdint>

namespace orvanta {
namespace {

constexpr std::string_view utf8ReplacementCharacter = "\xEF\xBF\xBD";

// The allowed range of the second byte after a lead byte; later bytes are 0x80 to 0xBF.
bool repairingSecondByteFits(std::uint8_t lead, std::uint8_t byte) {
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    return byte >= lower && byte <= upper;
}

}  // namespace

std::string decodeUTF8Repairing(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[index]);
        std::size_t length = 0;
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++index;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        if (length == 0) {
            text += utf8ReplacementCharacter;
            ++index;
            continue;
        }
        // Take continuation bytes while they fit; the bytes taken so far are one maximal subpart
        // when the sequence breaks off.
        std::size_t taken = 1;
        while (taken < length && index + taken < bytes.size()) {
            const auto byte = static_cast<std::uint8_t>(bytes[index + taken]);
            const bool fits =
                taken == 1 ? repairingSecondByteFits(lead, byte) : (byte >= 0x80 && byte <= 0xBF);
            if (!fits) break;
            ++taken;
        }
        if (taken == length) {
            text.append(bytes.substr(index, length));
        } else {
            text += utf8ReplacementCharacter;
        }
        index += taken;
    }
    return text;
}

}  // namespace orvanta
