/*
 * Turns a key into display text and a moment into a short date. Plain and formatted texts start
 * from the same lookup, first in the bundle's own table and then in the English one; formatting
 * then treats what was found as an ICU message pattern. The locale is built from its identifier on
 * each formatting call, and an ICU failure ends in a fallback value.
 */
#include "Orvantis/Localization/LocalizedBundle.hpp"

#include <unicode/datefmt.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace orvanta {

std::string LocalizedBundle::text(std::string_view key) const {
    if (catalog_ != nullptr) {
        // A text not yet translated reads in English rather than as its key.
        for (const std::string_view code : {std::string_view(tableCode_), std::string_view("en")}) {
            if (const auto* table = catalog_->table(code)) {
                // An entry with an empty text still counts as found, so it is returned and English
                // is not consulted.
                if (const auto found = table->find(key); found != table->end()) return found->second;
            }
        }
    }
    return std::string(key);
}

std::string LocalizedBundle::abbreviatedDate(double secondsSince1970) const {
    const icu::Locale locale = icu::Locale::createFromName(localeIdentifier_.c_str());
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    if (!formatter) return {};
    icu::UnicodeString result;
    // ICU counts time in milliseconds, so 86400 seconds go in as 86400000. Which day that is
    // depends on ICU's default time zone.
    formatter->format(secondsSince1970 * 1000.0, result);
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

std::string LocalizedBundle::format(std::string_view key,
                                    const std::vector<FormatArgument>& arguments) const {
    const std::string pattern = text(key);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::createFromName(localeIdentifier_.c_str());
    icu::MessageFormat formatter(icu::UnicodeString::fromUTF8(pattern), locale, status);
    if (U_FAILURE(status)) return pattern;

    std::vector<icu::Formattable> values;
    values.reserve(arguments.size());
    for (const auto& argument : arguments) {
        if (const auto* integer = std::get_if<std::int64_t>(&argument)) {
            values.emplace_back(static_cast<int64_t>(*integer));
        } else if (const auto* number = std::get_if<double>(&argument)) {
            values.emplace_back(*number);
        } else {
            values.emplace_back(icu::UnicodeString::fromUTF8(std::get<std::string>(argument)));
        }
    }
    icu::UnicodeString result;
    icu::FieldPosition ignored;
    // The position in the vector is the argument number: the first value fills {0}.
    formatter.format(values.data(), static_cast<int32_t>(values.size()), result, ignored, status);
    if (U_FAILURE(status)) return pattern;
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

}  // namespace orvanta
