#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The interface language the user chose, or the system's. Stored and coded as its language code.
enum class AppLanguage { system, en, zhHans, zhHant, ja, ko, de, fr, es, ptBR, it, ru, ar };

inline constexpr std::array<AppLanguage, 13> allAppLanguages{
    AppLanguage::system, AppLanguage::en, AppLanguage::zhHans, AppLanguage::zhHant, AppLanguage::ja,
    AppLanguage::ko,     AppLanguage::de, AppLanguage::fr,     AppLanguage::es,     AppLanguage::ptBR,
    AppLanguage::it,     AppLanguage::ru, AppLanguage::ar,
};

// Every language the interface is written in: all but `system`, in the same order.
inline constexpr std::array<AppLanguage, 12> availableInterfaceLanguages{
    AppLanguage::en,   AppLanguage::zhHans, AppLanguage::zhHant, AppLanguage::ja,
    AppLanguage::ko,   AppLanguage::de,     AppLanguage::fr,     AppLanguage::es,
    AppLanguage::ptBR, AppLanguage::it,     AppLanguage::ru,     AppLanguage::ar,
};

std::string_view code(AppLanguage language);
// Codes compare exactly: "zh-hans" is no language.
std::optional<AppLanguage> appLanguageFromCode(std::string_view code);

// Each language is named in its own language and script; only `system` is translated, through
// `lookup` (which gives the key back when it has no text).
std::string displayName(AppLanguage language, const std::function<std::string(std::string_view)>& lookup);

}  // namespace orvanta
