#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>

#include "OffscreenApplication.hpp"
#include "Orvantis/Localization/AppLanguage.hpp"
#include "Orvantis/UI/Qt/QtStandardTranslations.hpp"

namespace {

using namespace orvanta;

QString translationsFile(std::string_view code) {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_" +
           QtStandardTranslations::qtFileSuffix(code) + ".qm";
}

// Qt's own buttons and dialog labels follow the interface language: a German folder dialog with
// an English "Cancel" reads as broken.
TEST(QtStandardTranslations, QtsOwnTextsFollowTheInterfaceLanguage) {
    qttest::offscreenApplication();
    if (!QFile::exists(translationsFile("de")))
        GTEST_SKIP() << "Qt's translations (qt6-translations-l10n) are not installed";
    // Every interface language but English has a file of Qt's under the name asked for.
    for (const auto language : availableInterfaceLanguages) {
        if (code(language) == "en") continue;
        EXPECT_TRUE(QFile::exists(translationsFile(code(language))))
            << translationsFile(code(language)).toStdString();
    }
    QtStandardTranslations translations;
    ASSERT_TRUE(translations.use("de"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    ASSERT_TRUE(translations.use("zh-Hans"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
    EXPECT_FALSE(translations.use("en")) << "English is Qt's own";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel")
        << "the last language is gone";
}

}  // namespace
