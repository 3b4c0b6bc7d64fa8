#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fennory {

// Where support lives. Stored as given; each link is checked when it is used. Links are URL texts.
struct SupportLinks {
    std::optional<std::string> email{};
    std::optional<std::string> contactURL{};
    std::optional<std::string> privacyURL{};
    std::optional<std::string> termsURL{};
    std::optional<std::string> websiteURL{};
    // Digits, optionally after "id".
    std::optional<std::string> appStoreID{};

    // The public web host of the application store, where reviews are written.
    static constexpr std::string_view appStoreWebHost = "apps.apple.com";

    // An http or https address with a host, returned exactly as it came; anything else is none.
    static std::optional<std::string> validatedWebURL(std::optional<std::string_view> url);
    // The trimmed address when it has one "@" with text on both sides and no white space, line
    // break, control or format character; none otherwise.
    static std::optional<std::string> validatedEmail(std::string_view text);

    std::optional<std::string> emailAddress() const;
    // The store page where a user writes a review; none without a usable identifier.
    std::optional<std::string> appStoreReviewURL() const;

    bool operator==(const SupportLinks&) const = default;
};

// Whether a URL text starts with a scheme ("https:", "mailto:").
bool hasURLScheme(std::string_view url);

}  // namespace fennory
