/*
 * Turns locale variables into a region and a language list. One formatting locale is picked and
 * converted to a tag first; the region is cut from that tag, and the tag itself becomes the only
 * language when LANGUAGE is missing or empty.
 */
#include "Platform/UserLocale.hpp"

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

// "ll_RR.codeset@modifier" without the codeset and modifier, as a language tag.
std::optional<std::string> languageTag(std::string_view locale) {
    // An absent mark gives npos, the largest value, so the smaller position is the first mark, or
    // the whole text without one: "ca_ES@valencia" becomes "ca_ES".
    locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

std::optional<std::string> firstSet(const Environment& environment,
                                    std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        if (auto value = environment.get(name); value && !value->empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

UserLocale UserLocale::fromEnvironment(const Environment& environment) {
    UserLocale locale;
    const auto formatting = firstSet(environment, {"LC_ALL", "LC_MESSAGES", "LANG"});
    const auto tag = formatting ? languageTag(*formatting) : std::nullopt;
    if (tag) {
        if (const auto dash = tag->rfind('-'); dash != std::string::npos)
            locale.regionIdentifier = tag->substr(dash + 1);
    }
    if (const auto languages = environment.get("LANGUAGE"); languages && !languages->empty()) {
        std::string_view rest(*languages);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            if (auto entry = languageTag(rest.substr(0, colon))) locale.preferredLanguages.push_back(*entry);
            // Stops by hand at the last entry: npos + 1 wraps to 0 and would start the list again
            // without end.
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    } else if (tag) {
        locale.preferredLanguages.push_back(*tag);
    }
    return locale;
}

}  // namespace platform
