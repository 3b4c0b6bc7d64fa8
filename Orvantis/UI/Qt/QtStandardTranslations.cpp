/*
 * Keeps at most one translator installed: use takes out the previous language before loading the
 * next, and the destructor takes out the last.
 */
#include "Orvantis/UI/Qt/QtStandardTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace orvanta {

QtStandardTranslations::~QtStandardTranslations() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
}

QString QtStandardTranslations::qtFileSuffix(std::string_view languageCode) {
    // Qt names its files by locale, with the script languages by their usual region.
    if (languageCode == "zh-Hans") return QStringLiteral("zh_CN");
    if (languageCode == "zh-Hant") return QStringLiteral("zh_TW");
    // Other codes only swap the hyphen, so "pt-BR" gives "pt_BR" and "de" stays as it is.
    return QString::fromUtf8(languageCode.data(), static_cast<qsizetype>(languageCode.size()))
        .replace('-', '_');
}

bool QtStandardTranslations::use(std::string_view languageCode) {
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
        installed_ = false;
    }
    // This comes after the removal, so switching from German to English drops the German texts
    // before returning false.
    if (languageCode.empty() || languageCode == "en") return false;
    const auto folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator_.load(QStringLiteral("qtbase_") + qtFileSuffix(languageCode), folder)) return false;
    installed_ = QCoreApplication::installTranslator(&translator_);
    return installed_;
}

}  // namespace orvanta
