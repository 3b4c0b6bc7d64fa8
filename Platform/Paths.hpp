#pragma once

#include <filesystem>

#include "Platform/Environment.hpp"

namespace platform {

// Where the application keeps its files, following the XDG base directory rules.
struct Paths {
    std::filesystem::path home;                // $HOME
    std::filesystem::path applicationSupport;  // ${XDG_DATA_HOME:-~/.local/share}
    std::filesystem::path configuration;       // ${XDG_CONFIG_HOME:-~/.config}
    std::filesystem::path cache;               // ${XDG_CACHE_HOME:-~/.cache} / "Orvanta"
    std::filesystem::path userDefaults;        // configuration / "Orvanta/defaults"
    std::filesystem::path keychain;            // applicationSupport / "Orvanta/keychain"

    // An XDG variable that is unset, empty or relative is ignored, as the XDG rules require. Without
    // $HOME (or with a relative one) the home folder comes from the password database.
    static Paths fromEnvironment(const Environment& environment);

    // Tests: home is root/home and every other folder lies below it, as with an empty environment.
    static Paths underRoot(const std::filesystem::path& root);
};

}  // namespace platform
