/*
 * Ties each AppLanguage to its code and its own name in one constant table, which is searched by
 * language for names and codes and by code for reading a stored choice back.
 */
#include "Orvantis/Localization/AppLanguage.hpp"

namespace orvanta {

namespace {

struct LanguageNames {
    AppLanguage language;
    std::string_view code;
    std::string_view ownName;
};

// `system` must stay first, because languageEntry falls back to the first row. A new language
// needs a row here and a larger array size.
constexpr std::array<LanguageNames, 13> supportedLanguages{{
    {AppLanguage::system, "system", ""},
    {AppLanguage::en, "en", "English"},
    {AppLanguage::zhHans, "zh-Hans", "简体中文"},
    {AppLanguage::zhHant, "zh-Hant", "繁體中文"},
    {AppLanguage::ja, "ja", "日本語"},
    {AppLanguage::ko, "ko", "한국어"},
    {AppLanguage::de, "de", "Deutsch"},
    {AppLanguage::fr, "fr", "Français"},
    {AppLanguage::es, "es", "Español"},
    {AppLanguage::ptBR, "pt-BR", "Português (Brasil)"},
    {AppLanguage::it, "it", "Italiano"},
    {AppLanguage::ru, "ru", "Русский"},
    {AppLanguage::ar, "ar", "العربية"},
}};

// A value without a row is treated as `system`.
const LanguageNames& languageEntry(AppLanguage language) {
    for (const auto& candidate : supportedLanguages) {
        if (candidate.language == language) return candidate;
    }
    return supportedLanguages.front();
}

}  // namespace

std::string_view code(AppLanguage language) {
    return languageEntry(language).code;
}

// An unknown code gives nothing, leaving the fallback to the caller.
std::optional<AppLanguage> appLanguageFromCode(std::string_view code) {
    for (const auto& candidate : supportedLanguages) {
        if (candidate.code == code) return candidate.language;
    }
    return std::nullopt;
}

std::string displayName(AppLanguage language, const std::function<std::string(std::string_view)>& lookup) {
    if (language == AppLanguage::system) {
        constexpr std::string_view key = "prefs.general.language.system";
        // Without a lookup function the key itself is the name.
        return lookup ? lookup(key) : std::string(key);
    }
    return std::string(languageEntry(language).ownName);
}

}  // namespace orvanta
