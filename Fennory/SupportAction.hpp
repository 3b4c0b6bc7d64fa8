#pragma once

#include <optional>
#include <string>
#include <variant>

#include "Fennory/SupportMailDraft.hpp"

namespace fennory {

// What performing a row does: open a URL with the system, or hand an e-mail to the mail client.
class SupportAction {
public:
    struct OpenURL {
        std::string url;
        bool operator==(const OpenURL&) const = default;
    };

    static SupportAction openURL(std::string url) { return SupportAction(OpenURL{std::move(url)}); }
    static SupportAction email(SupportMailDraft draft) { return SupportAction(std::move(draft)); }

    bool isEmail() const { return std::holds_alternative<SupportMailDraft>(value_); }
    // The carried URL of an `openURL` action, else none.
    const std::string* openedURL() const;
    // The carried draft of an `email` action, else none.
    const SupportMailDraft* draft() const;

    // `openURL`: its URL unchanged, not checked at all; `email`: the draft's "mailto" URL.
    std::optional<std::string> url() const;

    bool operator==(const SupportAction&) const = default;

private:
    explicit SupportAction(std::variant<OpenURL, SupportMailDraft> value) : value_(std::move(value)) {}

    std::variant<OpenURL, SupportMailDraft> value_;
};

}  // namespace fennory
