#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Environment.hpp"

namespace platform {

// The user's region and language choices, as the POSIX locale variables give them.
struct UserLocale {
    // The region of the formatting locale, for example "CN" for "zh_CN.UTF-8".
    std::optional<std::string> regionIdentifier;
    // Most preferred first, as language tags: "zh_CN" becomes "zh-CN".
    std::vector<std::string> preferredLanguages;

    // The locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG; the languages come from
    // LANGUAGE (a colon-separated list) when it is set, else from that locale. "C" and "POSIX"
    // name no language and no region.
    static UserLocale fromEnvironment(const Environment& environment);
};

}  // namespace platform
