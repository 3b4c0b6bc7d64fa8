#pragma once

#include <QTranslator>

#include <string_view>

namespace orvanta {

// Qt's own texts (the folder dialog's labels and buttons, the message boxes' standard buttons) in
// the interface language, from the translations the desktop's Qt installs. GUI thread only.
class QtStandardTranslations {
public:
    QtStandardTranslations() = default;
    QtStandardTranslations(const QtStandardTranslations&) = delete;
    QtStandardTranslations& operator=(const QtStandardTranslations&) = delete;
    ~QtStandardTranslations();

    // Follows `languageCode` ("de", "pt-BR", "zh-Hans"); false where Qt has no translation for it
    // (English, or the translations not installed), and Qt's own English is used.
    bool use(std::string_view languageCode);

    // The name of Qt's translation file for an interface language ("zh-Hans" is "zh_CN").
    static QString qtFileSuffix(std::string_view languageCode);

private:
    QTranslator translator_;
    bool installed_ = false;
};

}  // namespace orvanta
