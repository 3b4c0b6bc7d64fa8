/*
 * Builds an application's identity from optional bundle entries and formats its version line,
 * treating blank text as missing throughout.
 */
#include "Fennory/AppIdentity.hpp"

#include "Fennory/SupportText.hpp"

namespace fennory {

namespace {

// Yields the trimmed text, or none when the value is missing or only white space, so callers can
// chain fallbacks by testing for none alone.
std::optional<std::string> identityEntry(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    auto text = trimmed(*value);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

AppIdentity::AppIdentity(std::string name, std::string version, std::optional<std::string> build)
    : name(std::move(name)), version(trimmed(version)), build(identityEntry(build)) {}

AppIdentity AppIdentity::fromBundle(std::optional<std::string_view> nameOverride,
                                    const BundleInformation& bundle) {
    std::optional<std::string> chosen;
    // Each source is tried only while nothing is chosen, so a blank override falls through to the
    // bundle's names.
    if (nameOverride) chosen = identityEntry(std::string(*nameOverride));
    if (!chosen) chosen = identityEntry(bundle.displayName);
    if (!chosen) chosen = identityEntry(bundle.name);
    return AppIdentity(chosen.value_or("App"), identityEntry(bundle.shortVersion).value_or(""),
                       identityEntry(bundle.buildVersion));
}

std::string AppIdentity::versionText(bool includesBuild, std::string_view prefix,
                                     std::string_view unknownVersion) const {
    std::string text(prefix);
    // With prefix "v", version "1.2" and build "34" the result is "v1.2 (34)"; without a version,
    // the placeholder follows the prefix.
    text += version.empty() ? unknownVersion : std::string_view(version);
    if (includesBuild && build) text += " (" + *build + ")";
    return text;
}

}  // namespace fennory
