#pragma once

#include <optional>
#include <string>

namespace fennory {

// A prepared support e-mail.
struct SupportMailDraft {
    std::string recipient{};
    std::string subject{};
    std::string body{};

    SupportMailDraft() = default;
    // Trims the recipient; subject and body stay as given.
    SupportMailDraft(std::string recipient, std::string subject, std::string body);

    // "mailto:" + the address + "?subject=…&body=…", every character outside the unreserved set
    // percent-encoded as UTF-8 in the two values (a space is %20, a line feed %0A, "&" %26); none
    // when the recipient is not a usable address.
    std::optional<std::string> mailtoURL() const;

    bool operator==(const SupportMailDraft&) const = default;
};

}  // namespace fennory
