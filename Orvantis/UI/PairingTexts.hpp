#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Pairing/PairingDate.hpp"

namespace orvanta {

// How the pairing window turns text keys into the user's language. Without a language system
// every text is its key, and a formatted text is the key followed by its arguments, so what was
// asked for stays visible.
struct PairingTexts {
    std::function<std::string(std::string_view key)> text;
    std::function<std::string(std::string_view key, std::vector<std::string> args)> format;
    // A pairing date as an abbreviated date without time, in the interface language.
    std::function<std::string(PairingDate)> date;

    std::string operator()(std::string_view key) const;
    std::string operator()(std::string_view key, std::vector<std::string> args) const;
    std::string dateText(PairingDate when) const;
};

}  // namespace orvanta
