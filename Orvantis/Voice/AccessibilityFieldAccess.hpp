#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Orvantis/Voice/VoiceInputIssue.hpp"
#include "Platform/AccessibleText.hpp"

namespace orvanta {

// Finding, checking and reading the focused text field of another application through the
// accessibility service. Capture and the captured target share these reads.
class AccessibilityFieldAccess {
public:
    using Element = std::shared_ptr<platform::AccessibleElement>;
    template <class T>
    using Result = std::expected<T, VoiceInputIssue>;

    static constexpr std::size_t maximumFieldTextLength = 1048576;

    explicit AccessibilityFieldAccess(platform::AccessibilityText& accessibility)
        : accessibility_(accessibility) {}

    platform::AccessibilityText& accessibility() { return accessibility_; }

    // The focused element of the application, found in the application itself, then through the
    // whole desktop, then through its focused window; it must belong to the same process.
    Result<Element> resolveFocusedElement(platform::AccessibleElement& application);
    // Enabled and taking text; a password field is refused as secure input.
    VoiceStepResult verifyEditableElement(platform::AccessibleElement& element);
    // The field's text; a shown placeholder reads as "".
    Result<std::u16string> readFieldText(platform::AccessibleElement& element);
    // The selection, checked against `text`: inside it and not splitting a surrogate pair.
    Result<platform::TextRange> readSelectedRange(platform::AccessibleElement& element,
                                                  const std::u16string& text);

private:
    Result<std::u16string> readValue(platform::AccessibleElement& element);
    std::pair<bool, std::optional<std::u16string>> proseMirrorPlaceholder(
        platform::AccessibleElement& element);

    platform::AccessibilityText& accessibility_;
};

}  // namespace orvanta
