#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Orvantis/Localization/StringCatalog.hpp"

namespace orvanta {

// One argument of a formatted text: numbers keep their type so that plural choices and digits
// follow the locale.
using FormatArgument = std::variant<std::int64_t, double, std::string>;

// The texts of one interface language, formatted in one locale. A key without a text gives the
// English text, and one English lacks too gives the key itself, so a missing translation shows up
// without breaking the interface.
class LocalizedBundle {
public:
    LocalizedBundle() = default;
    LocalizedBundle(const StringCatalog* catalog, std::string tableCode, std::string localeIdentifier)
        : catalog_(catalog),
          tableCode_(std::move(tableCode)),
          localeIdentifier_(std::move(localeIdentifier)) {}

    // The language whose table answers (empty when none does).
    const std::string& tableCode() const { return tableCode_; }
    const std::string& localeIdentifier() const { return localeIdentifier_; }

    std::string text(std::string_view key) const;

    // The text with its positional arguments ({0}, {1, plural, one {# phone} other {# phones}})
    // filled in the bundle's locale. The pattern always comes from our own tables; a pattern that
    // cannot be used gives the unformatted text rather than nothing.
    std::string format(std::string_view key, const std::vector<FormatArgument>& arguments) const;

    // A day as the locale writes it in short (no time of day).
    std::string abbreviatedDate(double secondsSince1970) const;

private:
    const StringCatalog* catalog_ = nullptr;
    std::string tableCode_;
    std::string localeIdentifier_;
};

}  // namespace orvanta
