/*
 * Gathers what the support library needs into one value: the identity, the links and the texts in
 * the interface language. The identity is built first because the mail subject quotes its name.
 * The texts are then filled into one copy object, which is moved into the result together with the
 * links.
 */
#include "Orvantis/UI/AppSupportContent.hpp"

namespace orvanta {

fennory::SupportContent makeAppSupportContent(const InterfaceTexts& texts,
                                              const ApplicationSiteSettings& site) {
    using Copy = fennory::SupportCopy;
    // The fixed display name is passed beside the build's own name and versions, and the subject
    // below reads identity.name, so the mail and the returned identity carry the same name.
    const auto identity = fennory::AppIdentity::fromBundle(
        aboutApplicationName,
        fennory::BundleInformation{
            .name = site.name, .shortVersion = site.version, .buildVersion = site.build});
    // Rows made here carry a text only; their second member stays unset.
    const auto row = [&texts](std::string_view key) { return Copy::Row{texts(key), std::nullopt}; };
    Copy copy;
    copy.sectionTitle = texts("appSupport.section");
    copy.versionTitle = texts("appSupport.version");
    copy.unknownVersion = texts("appSupport.unknownVersion");
    copy.rate = row("appSupport.rate");
    copy.contact = row("appSupport.contact");
    copy.contactWebsite = row("appSupport.contactWebsite");
    copy.privacy = row("appSupport.privacy");
    copy.terms = row("appSupport.terms");
    copy.website = row("appSupport.website");
    copy.mail = Copy::Mail{
        .subject = texts.format("appSupport.mail.subject", {identity.name}),
        .prompt = texts("appSupport.mail.prompt"),
        .appLabel = texts("appSupport.mail.app"),
        .versionLabel = texts("appSupport.mail.version"),
        .buildLabel = texts("appSupport.mail.build"),
        .systemLabel = texts("appSupport.mail.system"),
        .kernelLabel = texts("appSupport.mail.kernel"),
        .deviceLabel = texts("appSupport.mail.device"),
    };
    copy.failure = Copy::Failure{
        .title = texts("appSupport.failure.title"),
        .message = texts("appSupport.failure.message"),
        .copyEmail = texts("appSupport.failure.copyEmail"),
        .copyDiagnostics = texts("appSupport.failure.copyDiagnostics"),
        .contactWebsite = texts("appSupport.failure.contactWebsite"),
        .close = texts("appSupport.failure.close"),
        .copied = texts("appSupport.failure.copied"),
    };
    // A setting left empty is no link at all.
    const auto setting = [](const std::string& value) -> std::optional<std::string> {
        // An empty string becomes nullopt and anything else is copied as it stands, without
        // trimming or checking: "" gives no contact link, while a single space would still count
        // as one.
        if (value.empty()) return std::nullopt;
        return value;
    };
    return fennory::SupportContent{
        .identity = identity,
        .links =
            fennory::SupportLinks{
                .email = setting(site.supportEmail),
                .contactURL = setting(site.contactPage),
                .websiteURL = setting(site.website),
            },
        .copy = std::move(copy),
    };
}

}  // namespace orvanta
