#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvanta {

// The fixed texts of an enumeration whose cases are numbered from zero in declaration order.
// Texts compare exactly: a text that differs only in letter case names no case.
template <class E, std::size_t N>
struct RawValueTable {
    std::array<std::string_view, N> texts;

    constexpr std::string_view text(E value) const { return texts[static_cast<std::size_t>(value)]; }

    constexpr std::optional<E> parse(std::string_view text) const {
        for (std::size_t index = 0; index < N; ++index) {
            if (texts[index] == text) return static_cast<E>(index);
        }
        return std::nullopt;
    }
};

}  // namespace orvanta
