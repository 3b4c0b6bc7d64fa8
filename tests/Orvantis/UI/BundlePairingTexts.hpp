/*
 * Wraps a LocalizedBundle in the three callbacks of a PairingTexts, so a test can compare the
 * pairing window with real wording; each callback holds its own copy of the bundle.
 */
#pragma once

#include "Orvantis/Localization/LocalizedBundle.hpp"
#include "Orvantis/UI/PairingTexts.hpp"

namespace uitest {

// The pairing window's texts in `bundle`'s language, as the program shows them.
inline orvanta::PairingTexts bundlePairingTexts(const orvanta::LocalizedBundle& bundle) {
    return orvanta::PairingTexts{
        .text = [bundle](std::string_view key) { return bundle.text(key); },
        .format =
            [bundle](std::string_view key, std::vector<std::string> arguments) {
                // The callback gets plain strings, so each becomes a FormatArgument here, in the
                // same order.
                return bundle.format(
                    key, std::vector<orvanta::FormatArgument>(arguments.begin(), arguments.end()));
            },
        .date =
            [bundle](orvanta::PairingDate when) { return bundle.abbreviatedDate(when.secondsSince1970()); },
    };
}

}  // namespace uitest
