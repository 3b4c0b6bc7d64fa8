#include "Orvantis/Adapters/YoukuPlaybackWindowGate.hpp"

#include <charconv>
#include <cstdint>

namespace orvanta {
namespace {

// Characters as the user sees them: code points, not bytes.
std::size_t youkuGateCharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

std::string YoukuPlaybackWindowGate::processIdentity(std::int32_t processIdentifier, double launchDate) {
    // The shortest text that reads back as the same number: a relaunch is always another key.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, launchDate);
    return std::to_string(processIdentifier) + ":" + std::string(text, written.ptr);
}

bool YoukuPlaybackWindowGate::isPlayerTitle(const std::optional<std::string>& title) {
    return title && !title->empty() && youkuGateCharacterCount(*title) <= titleLimit &&
           title->ends_with("-优酷");
}

bool YoukuPlaybackWindowGate::admit(const std::string& processIdentity,
                                    const std::optional<std::string>& title,
                                    const std::vector<std::string>& playerWindowTitles) {
    if (!isPlayerTitle(title) || playerWindowTitles != std::vector<std::string>{*title}) {
        identity.reset();
        return false;
    }
    auto key = processIdentity;
    key.push_back('\0');
    key += *title;
    const bool admitted = identity == key;
    identity = std::move(key);
    return admitted;
}

}  // namespace orvanta
