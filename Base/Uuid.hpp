#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Uuid {
public:
    // The nil UUID (all zero).
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Exactly the 36-character 8-4-4-4-12 form with hexadecimal digits of either case; braces,
    // "urn:uuid:" prefixes, missing hyphens and surrounding white space are not accepted.
    static std::optional<Uuid> parse(std::string_view text);
    // A version 4 (random) UUID drawn from the cryptographic random generator.
    static Uuid random();

    std::string lowerText() const;
    std::string upperText() const;
    // The upper-case text written into `text`, reusing its storage.
    void assignUpperText(std::string& text) const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace base

template <>
struct std::hash<base::Uuid> {
    std::size_t operator()(const base::Uuid& uuid) const noexcept;
};
