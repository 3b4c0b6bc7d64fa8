/*
 * Reads one setting out of a text listing and prefers no answer to a doubtful one. The whole text
 * is checked as UTF-8 first; after that it is cut into lines and words by code point, and the
 * later steps use decoded results without testing them. `parseSleepDisabled` collects the value of
 * each matching line and decides at the end, so that a second match can spoil the first.
 */
#include "Sentrel/SleepDisabledOutput.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sentrel {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// Decodes one strict UTF-8 sequence at `at`; absent for a malformed one.
std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this length. The bytes C0 80 decode to 0, below 0x80, and are
    // refused as an overlong form.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<unsigned char>(text[at + index]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 80 A8 goes from 2 to 0x80 to 0x2028, the line
        // separator.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return CodePoint{value, length};
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Unicode White_Space.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The value word of a line that is exactly "SleepDisabled <value>".
std::optional<std::string> sleepDisabledLineValue(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t at = 0; at < line.size();) {
        // Lines must be cut at code point boundaries: a piece of a sequence would decode to
        // nothing here.
        const auto point = decodeAt(line, at);
        if (isWhiteSpace(point->value)) {
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word.append(line.substr(at, point->length));
        }
        at += point->length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.size() != 2 || words[0] != "SleepDisabled") return std::nullopt;
    return words[1];
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto point = decodeAt(text, at);
        if (!point) return false;
        at += point->length;
    }
    return true;
}

std::optional<bool> parseSleepDisabled(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    std::vector<std::string> candidates;
    std::size_t lineStart = 0;
    const auto takeLine = [&](std::size_t end) {
        // Empty pieces are skipped, such as the one between the two characters of CR LF.
        if (end > lineStart) {
            if (auto value = sleepDisabledLineValue(text.substr(lineStart, end - lineStart))) {
                candidates.push_back(std::move(*value));
            }
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto point = decodeAt(text, at);
        if (isLineBreak(point->value)) {
            takeLine(at);
            lineStart = at + point->length;
        }
        at += point->length;
    }
    // The last line may end without a break.
    takeLine(text.size());
    // Two matching lines give no answer even when both say 1.
    if (candidates.size() != 1) return std::nullopt;
    if (candidates.front() == "1") return true;
    if (candidates.front() == "0") return false;
    return std::nullopt;
}

}  // namespace sentrel
