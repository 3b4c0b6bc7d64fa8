#pragma once

#include <string>

#include "Fennory/SupportContent.hpp"
#include "Orvantis/Core/ApplicationBuild.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"

namespace orvanta {

// The settings of the application that the About page and the download link show. Name, version
// and build are the build's own.
struct ApplicationSiteSettings {
    std::string name{applicationBuild().name};
    std::string version{applicationBuild().version};
    std::string build{applicationBuild().build};
    std::string developer = "Velmark";
    std::string website = "https://velmark.org/orvanta";
    std::string contactPage = "https://velmark.org/contact";
    std::string supportEmail = "support@velmark.org";
    std::string quillonDownloadURL = "https://velmark.org/quillon";
};

// The name the About page gives the application, whatever the build calls itself.
inline constexpr std::string_view aboutApplicationName = "Orvantis";

// The support content of this application: its identity, its support links and every text of
// the support library in the interface language.
fennory::SupportContent makeAppSupportContent(const InterfaceTexts& texts,
                                              const ApplicationSiteSettings& site);

}  // namespace orvanta
