#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A stretch of a field's text: positions and lengths count UTF-16 code units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    bool operator==(const TextRange&) const = default;
};

// What an element is, as far as text input cares.
enum class AccessibleRole { textField, textArea, comboBox, staticText, group, other };

// One element of another application's user interface, reached through the accessibility
// service. Every read is a fresh, bounded question to the owning application: none means it
// failed, timed out, is absent or has another type, and may block for as long as the service
// waits for that application. Confined to the accessibility worker: made, asked and released on
// that one thread, never on the main loop, which only waits for the answers.
class AccessibleElement {
public:
    enum class Attribute { value, selectedText, selectedRange };

    virtual ~AccessibleElement() = default;

    virtual std::optional<int> processID() = 0;
    // The element with keyboard focus below this one (an application, a window, or the whole
    // desktop).
    virtual std::shared_ptr<AccessibleElement> focusedElement() = 0;
    // An application's focused window.
    virtual std::shared_ptr<AccessibleElement> focusedWindow() = 0;
    virtual std::optional<AccessibleRole> role() = 0;
    // A password field: its text is hidden and must never be read or written.
    virtual bool isSecureTextField() = 0;
    virtual std::optional<bool> isEnabled() = 0;
    virtual std::optional<bool> isEditable() = 0;
    // The whole text, UTF-8.
    virtual std::optional<std::string> value() = 0;
    virtual std::optional<std::int64_t> numberOfCharacters() = 0;
    // As the application reports it, unchecked against the text.
    virtual std::optional<TextRange> selectedRange() = 0;
    virtual std::optional<std::vector<std::shared_ptr<AccessibleElement>>> children() = 0;
    // The classes a web page gave the element.
    virtual std::optional<std::vector<std::string>> classList() = 0;
    virtual std::optional<bool> isSettable(Attribute attribute) = 0;
    // Replaces the selected text (or inserts at the caret). The outcome is read back separately.
    virtual void setSelectedText(std::string_view text) = 0;
    virtual void setSelectedRange(TextRange range) = 0;
    virtual bool isSameElement(const AccessibleElement& other) const = 0;
};

// The accessibility service of the desktop.
class AccessibilityText {
public:
    virtual ~AccessibilityText() = default;

    // This process may read and change other applications' fields.
    virtual bool isTrusted() = 0;
    // Turns the desktop's accessibility on, as a screen reader does when it starts, so that
    // applications show their fields; false when it could not be turned on.
    virtual bool turnOn() = 0;
    // Some program holds the keyboard for secure entry.
    virtual bool isSecureInputEnabled() = 0;
    // The process of the application whose window is active; none without one.
    virtual std::optional<int> frontmostProcessID() = 0;
    virtual int ownProcessID() = 0;
    virtual std::shared_ptr<AccessibleElement> applicationElement(int processID) = 0;
    // The whole desktop, for finding focus across applications.
    virtual std::shared_ptr<AccessibleElement> systemWideElement() = 0;
};

// Types text as keyboard input into whatever has keyboard focus, for fields that cannot be
// edited through the accessibility service.
class TextTyping {
public:
    virtual ~TextTyping() = default;

    virtual bool canPostEvents() = 0;
    // Whether every character of the text has a key on the keyboard's layout as it stands: text
    // that has not is typed not at all, rather than up to the character that fails.
    virtual bool canType(std::u16string_view text) = 0;
    // One key press that carries up to a few UTF-16 units of text; false when it could not be sent.
    virtual bool typeChunk(int processID, std::u16string_view chunk) = 0;
    // One press of the delete (backspace) key.
    virtual bool pressDelete(int processID) = 0;
};

}  // namespace platform
