/*
 * Turns the identity, links and texts of a support section into an e-mail draft and into the list
 * of rows to show. Both depend on the same link validation, so the e-mail row is available exactly
 * when a draft can be made. Nothing is cached: each call checks the links again.
 */
#include "Fennory/SupportContent.hpp"

#include <algorithm>
#include <set>

namespace fennory {

namespace {

// Whether `word` stands in `text` as a word of its own ("12" in "Debian GNU/Linux 12 (bookworm)").
bool containsWord(const std::string& text, const std::string& word) {
    // The search moves on by one character after a failed match, so a later occurrence can still
    // count. A word ends at a space, a bracket or the edge of the text: "1" is not found in "Linux
    // 12", because a digit follows it.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || text[at - 1] == ' ' || text[at - 1] == '(';
        const auto after = at + word.size();
        const bool endsWord = after == text.size() || text[after] == ' ' || text[after] == ')';
        if (startsWord && endsWord) return true;
    }
    return false;
}

}  // namespace

std::optional<SupportMailDraft> SupportContent::mailDraft(const SupportDiagnostics& diagnostics) const {
    const auto address = links.emailAddress();
    if (!address) return std::nullopt;
    // The body starts with two empty lines, so the prompt about writing above it has room over it.
    std::vector<std::string> lines{"", "", copy.mail.prompt, "---"};
    const auto add = [&lines](const std::string& label, const std::string& value) {
        lines.push_back(label + ": " + value);
    };
    add(copy.mail.appLabel, identity.name);
    add(copy.mail.versionLabel, identity.version.empty() ? copy.unknownVersion : identity.version);
    if (identity.build) add(copy.mail.buildLabel, *identity.build);
    // The system as its name and version, said once when the name already holds the version.
    std::string system = diagnostics.systemName.value_or("");
    // "Debian GNU/Linux 12 (bookworm)" with version "12" stays as it is, while "Debian GNU/Linux"
    // becomes "Debian GNU/Linux 12". A version without a name stands alone, with no leading space.
    if (diagnostics.systemVersion && !containsWord(system, *diagnostics.systemVersion))
        system += (system.empty() ? "" : " ") + *diagnostics.systemVersion;
    if (!system.empty()) add(copy.mail.systemLabel, system);
    if (diagnostics.kernelRelease) add(copy.mail.kernelLabel, *diagnostics.kernelRelease);
    if (diagnostics.deviceModel) add(copy.mail.deviceLabel, *diagnostics.deviceModel);
    for (const auto& field : diagnostics.additionalFields) add(field.label, field.value);

    std::string body;
    // The line break goes before each line but the first, so the body has no trailing one.
    for (std::size_t i = 0; i < lines.size(); ++i) body += (i == 0 ? "" : "\n") + lines[i];
    return SupportMailDraft(*address, copy.mail.subject, std::move(body));
}

bool SupportContent::isAvailable(SupportRowKind kind) const {
    // There is no default case, so a compiler can warn when a new kind is left out. A value
    // outside the enumeration falls to the final return and is not shown.
    switch (kind) {
        case SupportRowKind::version: return true;
        case SupportRowKind::rate: return links.appStoreReviewURL().has_value();
        case SupportRowKind::contactEmail: return links.emailAddress().has_value();
        case SupportRowKind::contactWebsite:
            return SupportLinks::validatedWebURL(links.contactURL).has_value();
        case SupportRowKind::privacy: return SupportLinks::validatedWebURL(links.privacyURL).has_value();
        case SupportRowKind::terms: return SupportLinks::validatedWebURL(links.termsURL).has_value();
        case SupportRowKind::website: return SupportLinks::validatedWebURL(links.websiteURL).has_value();
    }
    return false;
}

std::vector<SupportRowKind> SupportContent::visibleRows(const std::vector<SupportRowKind>& wanted) const {
    std::set<SupportRowKind> seen;
    std::vector<SupportRowKind> visible;
    for (const auto kind : wanted) {
        // The kind is recorded before its availability is tested. Wanting rate, version, rate
        // without a review link gives just version.
        if (!seen.insert(kind).second) continue;
        if (isAvailable(kind)) visible.push_back(kind);
    }
    return visible;
}

}  // namespace fennory
