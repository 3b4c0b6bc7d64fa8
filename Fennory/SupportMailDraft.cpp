/*
 * Turns a draft into a "mailto" URL. The fields are public and may change after construction, so
 * the recipient is checked again each time a URL is formed. The address is then encoded with a
 * wider set of kept characters than the subject and the body.
 */
#include "Fennory/SupportMailDraft.hpp"

#include <cstdio>
#include <string_view>

#include "Fennory/SupportLinks.hpp"
#include "Fennory/SupportText.hpp"

namespace fennory {

namespace {

bool isUnreservedURLCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// What a URL path takes as it is besides the unreserved characters ("@" among them).
bool isMailPathCharacter(unsigned char c) {
    return isUnreservedURLCharacter(c) ||
           std::string_view("!$'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works on bytes, not characters, so "é" becomes one escape for each of its two bytes: "%C3%A9".
std::string mailPercentEncoded(std::string_view text, bool (*keeps)(unsigned char)) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (keeps(byte)) {
            encoded += c;
            continue;
        }
        // Room for "%", two hex digits and the closing zero.
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", byte);
        encoded += escape;
    }
    return encoded;
}

}  // namespace

// Inside trimmed(), the name means the parameter, not the member being initialized.
SupportMailDraft::SupportMailDraft(std::string recipient, std::string subject, std::string body)
    : recipient(trimmed(recipient)), subject(std::move(subject)), body(std::move(body)) {}

std::optional<std::string> SupportMailDraft::mailtoURL() const {
    const auto address = SupportLinks::validatedEmail(recipient);
    if (!address) return std::nullopt;
    return "mailto:" + mailPercentEncoded(*address, isMailPathCharacter) +
           "?subject=" + mailPercentEncoded(subject, isUnreservedURLCharacter) +
           "&body=" + mailPercentEncoded(body, isUnreservedURLCharacter);
}

}  // namespace fennory
