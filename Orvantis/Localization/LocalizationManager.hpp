#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Base/Published.hpp"
#include "Orvantis/Localization/AppLanguage.hpp"
#include "Orvantis/Localization/LocalizedBundle.hpp"
#include "Orvantis/Localization/StringCatalog.hpp"
#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

enum class LayoutDirection { leftToRight, rightToLeft };

// The user's choice of interface language and what follows from it: the texts, the locale to
// format with and the writing direction. Lives on the main loop.
class LocalizationManager {
public:
    // The system's preferred languages as language tags, most preferred first; asked on every use.
    using PreferredLanguages = std::function<std::vector<std::string>()>;
    // The system's formatting locale as an ICU identifier ("en_US", "de_CH@calendar=gregorian").
    using CurrentLocale = std::function<std::string()>;

    inline static constexpr std::string_view defaultsKey = "AppLanguage";

    // Reads the stored choice; an absent or unknown code selects `system`. Writes nothing.
    LocalizationManager(std::shared_ptr<platform::UserDefaults> defaults, const StringCatalog& bundle,
                        PreferredLanguages preferredLanguages, CurrentLocale currentLocale);

    // The production sources: the built-in tables and the process's locale variables.
    static std::unique_ptr<LocalizationManager> fromEnvironment(
        std::shared_ptr<platform::UserDefaults> defaults, const platform::Environment& environment);

    AppLanguage selectedLanguage() const { return selectedLanguage_.get(); }
    // Stores the new choice and tells every subscriber; choosing the current one does nothing.
    void setSelectedLanguage(AppLanguage language);
    // Subscribers hear the current choice at once and every change after it (the interface
    // rebuilds its texts then).
    [[nodiscard]] base::Subscription subscribe(boost::asio::any_io_executor executor,
                                               base::Published<AppLanguage>::Observer observer);

    LocalizedBundle localizedBundle() const;
    std::string effectiveLocale() const;
    // The system's own formatting locale, whatever the interface language.
    std::string systemLocale() const { return currentLocale_ ? currentLocale_() : std::string(); }
    LayoutDirection layoutDirection() const;
    bool isRightToLeft() const { return layoutDirection() == LayoutDirection::rightToLeft; }

    // The code that texts, locale and direction follow: the selection, or for `system` the first
    // available language the preferred list matches ("en" when it matches none).
    std::string resolvedLanguageCode() const;

private:
    // What the matched language and the locale were derived from, and what came out. ICU builds
    // locale data slowly (a pattern generator per derivation) and the interface asks on every
    // text it draws, so they are derived again only when the choice or the system's languages or
    // locale change.
    struct Derivation {
        AppLanguage selected = AppLanguage::system;
        std::string currentLocale;
        std::vector<std::string> preferredLanguages;
        std::string systemLanguageCode;
        std::string effectiveLocale;
    };
    const Derivation& derivation() const;
    std::string systemLanguageCode() const;

    std::shared_ptr<platform::UserDefaults> defaults_;
    const StringCatalog& bundle_;
    PreferredLanguages preferredLanguages_;
    CurrentLocale currentLocale_;
    base::Published<AppLanguage> selectedLanguage_;
    mutable std::optional<Derivation> derivation_;
};

// The first of `available` that the preferred languages pick, trying each preferred language in
// turn: the same tag, else the same language and script (likely script filled in, so "zh-TW"
// picks "zh-Hant"), preferring the same region. None when no preferred language matches.
std::optional<std::string> preferredLocalization(std::span<const std::string> available,
                                                 std::span<const std::string> preferred);

// The locale for `language` built on `base`: language and script from the language, region,
// calendar, currency, numbering system and hour cycle kept from the base, so the interface
// language never changes the user's regional formats. `system` gives the base unchanged.
std::string localeDerived(const std::string& base, AppLanguage language);

}  // namespace orvanta
