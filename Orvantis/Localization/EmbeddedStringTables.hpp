#pragma once

#include <span>
#include <string_view>

namespace orvanta {

// The string tables' JSON texts, compiled into the program from Orvantis/Localization/ so that
// the interface needs no files beside the executable.
struct EmbeddedStringTable {
    std::string_view code;
    std::string_view source;
};

std::span<const EmbeddedStringTable> embeddedStringTables();

}  // namespace orvanta
