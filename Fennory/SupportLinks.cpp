/*
 * Checks support links as text and builds the store's review URL. A web address is split just far
 * enough to expose its lowercased scheme and its host, while an e-mail address is trimmed and then
 * examined scalar by scalar. Bad input gives no value rather than an error, so a caller handles a
 * missing link and a malformed one alike. Results are not kept: each call checks the text again.
 */
#include "Fennory/SupportLinks.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "Base/Utf8.hpp"
#include "Fennory/SupportText.hpp"

namespace fennory {

namespace {

// Digits, "+", "-" and "." count only after the first character, so "h2:" has a scheme and "2h:"
// has none.
bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Changes A to Z alone, whatever the locale, so the bytes of longer UTF-8 sequences pass through
// as they are.
std::string lowerASCII(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// Characters that no URL holds unescaped: such a text does not split into components.
bool cannotBePartOfURL(unsigned char c) {
    return c <= ' ' || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
           c == '{' || c == '|' || c == '}';
}

// The scheme is an owned copy, but the host is a view into the text given to splitURL and must not
// outlive it.
struct SplitURL {
    std::string scheme;
    std::optional<std::string_view> host;
};

std::optional<SplitURL> splitURL(std::string_view url) {
    if (!hasURLScheme(url)) return std::nullopt;
    if (std::ranges::any_of(url, [](char c) { return cannotBePartOfURL(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    if (!base::isValidUtf8(url)) return std::nullopt;
    const auto colon = url.find(':');
    SplitURL split{lowerASCII(url.substr(0, colon)), std::nullopt};
    const auto rest = url.substr(colon + 1);
    // Without "//" there is no authority, so "mailto:x" still splits, with a scheme and no host.
    if (!rest.starts_with("//")) return split;
    auto authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    // An address in brackets has colons of its own, so it ends at "]" and not at the first colon:
    // "[::1]:80" gives "[::1]".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        split.host = authority.substr(0, close + 1);
    } else {
        split.host = authority.substr(0, authority.find(':'));
    }
    return split;
}

}  // namespace

bool hasURLScheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isSchemeCharacter(url[i], i == 0)) return false;
    }
    return true;
}

std::optional<std::string> SupportLinks::validatedWebURL(std::optional<std::string_view> url) {
    if (!url) return std::nullopt;
    const auto split = splitURL(*url);
    if (!split || (split->scheme != "https" && split->scheme != "http")) return std::nullopt;
    if (!split->host || split->host->empty()) return std::nullopt;
    return std::string(*url);
}

std::optional<std::string> SupportLinks::validatedEmail(std::string_view text) {
    auto address = trimmed(text);
    if (address.empty()) return std::nullopt;
    const auto scalars = base::decodeUtf8(address);
    if (!scalars) return std::nullopt;
    for (const char32_t scalar : *scalars) {
        const auto type = u_charType(static_cast<UChar32>(scalar));
        // Trimming cleared only the ends; this finds what is left inside, including format
        // characters that a reader would not see.
        if (isTrimmedSpace(scalar) || u_isUWhiteSpace(static_cast<UChar32>(scalar)) ||
            type == U_CONTROL_CHAR || type == U_FORMAT_CHAR)
            return std::nullopt;
    }
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size()) return std::nullopt;
    if (address.find('@', at + 1) != std::string::npos) return std::nullopt;
    return address;
}

std::optional<std::string> SupportLinks::emailAddress() const {
    if (!email) return std::nullopt;
    return validatedEmail(*email);
}

std::optional<std::string> SupportLinks::appStoreReviewURL() const {
    if (!appStoreID) return std::nullopt;
    auto digits = trimmed(*appStoreID);
    if (lowerASCII(digits.substr(0, 2)) == "id") digits.erase(0, 2);
    // all_of holds for an empty range, so a bare "id" needs the separate empty test. "ID123"
    // arrives here as "123".
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return "https://" + std::string(appStoreWebHost) + "/app/id" + digits + "?action=write-review";
}

}  // namespace fennory
