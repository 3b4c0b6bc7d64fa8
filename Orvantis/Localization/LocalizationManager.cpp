/*
 * Works out the interface language, its string table and the locale for formatting from three
 * inputs: the selected language, the system's preferred languages and the current locale. The ICU
 * work is done in derivation(), which keeps its last result and repeats the work only when an
 * input differs. The selection is read from the defaults once, at construction, and written back
 * when it changes. The other two inputs are asked for on each derivation, so a change in them is
 * noticed without a notification.
 */
#include "Orvantis/Localization/LocalizationManager.hpp"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/ucurr.h>

#include <algorithm>
#include <memory>

#include "Platform/UserLocale.hpp"

namespace orvanta {

namespace {

// Fills in the likely script and region so that tags of different length can be compared: "en"
// becomes en_Latn_US and "zh-TW" becomes zh_Hant_TW. A tag ICU cannot parse gives the root locale.
icu::Locale maximized(const std::string& tag) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status) || locale.isBogus()) return icu::Locale::getRoot();
    locale.addLikelySubtags(status);
    return locale;
}

// Ignores case, so "zh-hans" equals "zh-Hans". The casts are needed because std::tolower is
// undefined for negative char values.
bool sameText(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A missing keyword and a failed lookup both give an empty string, which the functions below take
// as no explicit choice.
std::string keyword(const icu::Locale& locale, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    std::string value = locale.getKeywordValue<std::string>(name, status);
    return U_SUCCESS(status) ? value : std::string();
}

void setKeyword(icu::Locale& locale, const char* name, const std::string& value) {
    // With no value known the keyword is left off, and ICU's default for the derived locale
    // applies.
    if (value.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue(name, value.c_str(), status);
}

// The base locale's regional choices, as explicit keywords where it has them, else the values
// its region implies.
std::string calendarOf(const icu::Locale& base) {
    if (auto explicitValue = keyword(base, "calendar"); !explicitValue.empty()) return explicitValue;
    UErrorCode status = U_ZERO_ERROR;
    // ICU hands over ownership of the new calendar, and the smart pointer frees it. For th_TH the
    // type is "buddhist".
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(base, status));
    return U_SUCCESS(status) && calendar ? calendar->getType() : std::string();
}

std::string numbersOf(const icu::Locale& base) {
    if (auto explicitValue = keyword(base, "numbers"); !explicitValue.empty()) return explicitValue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberingSystem> system(icu::NumberingSystem::createInstance(base, status));
    return U_SUCCESS(status) && system ? system->getName() : std::string();
}

// Without a region no currency is implied: "de" gives none, while "de_DE" gives "eur".
std::string currencyOf(const icu::Locale& base) {
    if (auto explicitValue = keyword(base, "currency"); !explicitValue.empty()) return explicitValue;
    if (base.getCountry()[0] == '\0') return {};
    // Room for a three-letter code and its terminator.
    UChar buffer[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucurr_forLocale(base.getName(), buffer, 4, &status);
    if (U_FAILURE(status) || length != 3) return {};
    std::string currency;
    for (int32_t i = 0; i < 3; ++i) currency.push_back(static_cast<char>(std::tolower(buffer[i])));
    return currency;
}

// Gives the hour cycle under ICU's keyword name "hours": for example h12 for en_US and h23 for
// de_DE.
std::string hoursOf(const icu::Locale& base) {
    if (auto explicitValue = keyword(base, "hours"); !explicitValue.empty()) return explicitValue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(base, status));
    if (U_FAILURE(status) || !generator) return {};
    switch (generator->getDefaultHourCycle(status)) {
        case UDAT_HOUR_CYCLE_11: return "h11";
        case UDAT_HOUR_CYCLE_12: return "h12";
        case UDAT_HOUR_CYCLE_23: return "h23";
        case UDAT_HOUR_CYCLE_24: return "h24";
    }
    return {};
}

// "de_DE.UTF-8@euro" -> "de_DE"; the C locale names none.
std::string icuIdentifierFromPosix(std::string_view locale) {
    // Cuts at whichever mark comes first. When neither occurs both searches give npos and the
    // whole text stays. "C.UTF-8" becomes "C" and so ends as "en_US".
    locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en_US";
    return std::string(locale);
}

}  // namespace

// Takes the wishes in order and settles on the first that matches at all, even if a later one
// would match exactly. For each it tries the same text, then the same language, script and region,
// then the same language and script. "zh-HK" expands to zh_Hant_HK and "zh-Hant" to zh_Hant_TW, so
// the region differs but "zh-Hant" is chosen, never "zh-Hans".
std::optional<std::string> preferredLocalization(std::span<const std::string> available,
                                                 std::span<const std::string> preferred) {
    for (const auto& wanted : preferred) {
        if (wanted.empty()) continue;
        for (const auto& candidate : available) {
            if (sameText(candidate, wanted)) return candidate;
        }
        const icu::Locale want = maximized(wanted);
        // A wish that cannot be parsed or names no language is passed over, and the next one gets
        // its turn.
        if (want == icu::Locale::getRoot() || *want.getLanguage() == '\0') continue;
        const std::string* sameLanguage = nullptr;
        for (const auto& candidate : available) {
            const icu::Locale have = maximized(candidate);
            if (std::string_view(have.getLanguage()) != want.getLanguage() ||
                std::string_view(have.getScript()) != want.getScript())
                continue;
            if (std::string_view(have.getCountry()) == want.getCountry()) return candidate;
            // Only the first candidate is remembered, so the order of `available` decides between
            // regions that fit equally well.
            if (sameLanguage == nullptr) sameLanguage = &candidate;
        }
        if (sameLanguage != nullptr) return *sameLanguage;
    }
    return std::nullopt;
}

// Combines the language and script of `language` with the region and regional habits of `base`.
// German on en_US gives de_US with US dollars and a 12-hour clock; pt-BR on en_US gives pt_US, as
// the language's own region is dropped.
std::string localeDerived(const std::string& base, AppLanguage language) {
    if (language == AppLanguage::system) return base;
    const icu::Locale baseLocale = icu::Locale::createFromName(base.c_str());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale languageLocale = icu::Locale::forLanguageTag(std::string(code(language)), status);
    icu::Locale derived(languageLocale.getLanguage(), baseLocale.getCountry());
    // The constructor above takes only language and country, so a script has to go in through the
    // full name, as in "zh_Hant_DE".
    if (*languageLocale.getScript() != '\0') {
        derived = icu::Locale((std::string(languageLocale.getLanguage()) + "_" + languageLocale.getScript() +
                               "_" + baseLocale.getCountry())
                                  .c_str());
    }
    // Written out as keywords because the new language could otherwise imply other values for the
    // same region, and because a second derivation then finds them as explicit choices.
    setKeyword(derived, "calendar", calendarOf(baseLocale));
    setKeyword(derived, "currency", currencyOf(baseLocale));
    setKeyword(derived, "numbers", numbersOf(baseLocale));
    setKeyword(derived, "hours", hoursOf(baseLocale));
    return derived.getName();
}

LocalizationManager::LocalizationManager(std::shared_ptr<platform::UserDefaults> defaults,
                                         const StringCatalog& bundle, PreferredLanguages preferredLanguages,
                                         CurrentLocale currentLocale)
    : defaults_(std::move(defaults)),
      bundle_(bundle),
      preferredLanguages_(std::move(preferredLanguages)),
      currentLocale_(std::move(currentLocale)) {
    // With no defaults, no stored value or an unknown code, the selection starts as `system`.
    // Nothing is written back here.
    const auto stored = defaults_ ? defaults_->string(defaultsKey) : std::nullopt;
    const auto language = stored ? appLanguageFromCode(*stored) : std::nullopt;
    selectedLanguage_.set(language.value_or(AppLanguage::system));
}

// The callbacks hold the environment by reference, so it must outlive the manager. They read it
// again each time they are called.
std::unique_ptr<LocalizationManager> LocalizationManager::fromEnvironment(
    std::shared_ptr<platform::UserDefaults> defaults, const platform::Environment& environment) {
    return std::make_unique<LocalizationManager>(
        std::move(defaults), StringCatalog::builtIn(),
        [&environment] { return platform::UserLocale::fromEnvironment(environment).preferredLanguages; },
        [&environment] {
            // The first variable that is not empty decides: an empty LC_ALL is passed over, but
            // LC_ALL=C gives "en_US" even when LANG is de_DE.
            for (const auto* name : {"LC_ALL", "LC_TIME", "LANG"}) {
                if (auto value = environment.get(name); value && !value->empty())
                    return icuIdentifierFromPosix(*value);
            }
            return std::string("en_US");
        });
}

void LocalizationManager::setSelectedLanguage(AppLanguage language) {
    // Choosing the current language again neither writes the defaults nor sets the published
    // value.
    if (language == selectedLanguage_.get()) return;
    // The key is written also for `system`, never removed, so the choice survives as made.
    if (defaults_) defaults_->set(defaultsKey, std::string(code(language)));
    selectedLanguage_.set(language);
}

base::Subscription LocalizationManager::subscribe(boost::asio::any_io_executor executor,
                                                  base::Published<AppLanguage>::Observer observer) {
    return selectedLanguage_.subscribe(std::move(executor), std::move(observer));
}

// The returned reference is to the cached value, which a later call can overwrite, so the getters
// hand out copies of its strings.
const LocalizationManager::Derivation& LocalizationManager::derivation() const {
    const auto selected = selectedLanguage_.get();
    std::string current = currentLocale_ ? currentLocale_() : std::string("en_US");
    auto preferred = preferredLanguages_ ? preferredLanguages_() : std::vector<std::string>{};
    if (derivation_ && derivation_->selected == selected && derivation_->currentLocale == current &&
        derivation_->preferredLanguages == preferred)
        return *derivation_;

    std::vector<std::string> available;
    for (const auto language : availableInterfaceLanguages) available.emplace_back(code(language));
    // English stands in when none of the preferred languages is available.
    std::string systemCode = preferredLocalization(available, preferred).value_or("en");
    const std::string resolved = selected != AppLanguage::system ? std::string(code(selected)) : systemCode;
    // For `system` the first pass returns the current locale unchanged and the second applies the
    // language found for it: de_DE with "fr" preferred gives fr_DE, still with euros. For an
    // explicit choice the second pass applies the same language again and keeps the keywords set
    // by the first.
    const std::string first = localeDerived(current, selected);
    std::string effective = localeDerived(first, appLanguageFromCode(resolved).value_or(AppLanguage::en));
    derivation_ = Derivation{selected, std::move(current), std::move(preferred), std::move(systemCode),
                             std::move(effective)};
    return *derivation_;
}

std::string LocalizationManager::systemLanguageCode() const {
    return derivation().systemLanguageCode;
}

// An explicit choice is answered directly, without a derivation.
std::string LocalizationManager::resolvedLanguageCode() const {
    const auto selected = selectedLanguage_.get();
    if (selected != AppLanguage::system) return std::string(code(selected));
    return systemLanguageCode();
}

LocalizedBundle LocalizationManager::localizedBundle() const {
    const auto selected = selectedLanguage_.get();
    // A language without its own table, like `system`, reads the table the system's languages pick.
    std::string table = selected != AppLanguage::system && bundle_.hasTable(code(selected))
                            ? std::string(code(selected))
                            : systemLanguageCode();
    // The table and the locale can differ in language: with Japanese selected but no Japanese
    // table, and German preferred by the system, the texts come from "de" while the locale stays
    // Japanese.
    return LocalizedBundle(&bundle_, std::move(table), effectiveLocale());
}

std::string LocalizationManager::effectiveLocale() const {
    return derivation().effectiveLocale;
}

LayoutDirection LocalizationManager::layoutDirection() const {
    // Arabic is the only right-to-left language among the supported codes; another one would have
    // to be added here.
    return resolvedLanguageCode() == "ar" ? LayoutDirection::rightToLeft : LayoutDirection::leftToRight;
}

}  // namespace orvanta
