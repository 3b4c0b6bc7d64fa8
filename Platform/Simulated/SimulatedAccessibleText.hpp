#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AccessibleText.hpp"

namespace platform {

// One scripted element. Tests set its fields; reads answer from them. A write can be made to
// show only after a lag (on the clock given to the desktop), or be ignored.
class SimulatedAccessibleElement final : public AccessibleElement,
                                         public std::enable_shared_from_this<SimulatedAccessibleElement> {
public:
    explicit SimulatedAccessibleElement(std::function<double()> now) : now_(std::move(now)) {}

    std::optional<int> pid = 1;
    std::optional<AccessibleRole> roleValue = AccessibleRole::textField;
    bool secure = false;
    std::optional<bool> enabled = true;
    std::optional<bool> editable = true;
    std::optional<std::u16string> text = std::u16string{};
    std::optional<std::int64_t> characterCount;  // none: the text's length
    std::optional<TextRange> selection = TextRange{};
    std::optional<std::vector<std::shared_ptr<AccessibleElement>>> childElements;
    std::optional<std::vector<std::string>> classes;
    std::optional<bool> selectedTextSettable = true;
    std::optional<bool> valueSettable = true;
    std::optional<bool> selectedRangeSettable = true;
    std::shared_ptr<AccessibleElement> focused;  // for an application or a window
    std::shared_ptr<AccessibleElement> window;   // for an application
    // Writes show this many seconds later; ignored writes never show.
    double writeLag = 0;
    double selectionLag = 0;
    bool ignoresWrites = false;
    // The next this many writes leave the caret at the start of the field, as an editor that
    // mishandles them does.
    int misplacedCarets = 0;
    // Answers the second and later reads of the text; models an editor mid-update.
    std::optional<std::u16string> laterText;
    int textReads = 0;
    std::vector<std::u16string> writes;

    // A write as the field would apply it: the selection is replaced, the caret follows it.
    void applyTyped(std::u16string_view replacement);

    std::optional<int> processID() override { return pid; }
    std::shared_ptr<AccessibleElement> focusedElement() override { return focused; }
    std::shared_ptr<AccessibleElement> focusedWindow() override { return window; }
    std::optional<AccessibleRole> role() override { return roleValue; }
    bool isSecureTextField() override { return secure; }
    std::optional<bool> isEnabled() override { return enabled; }
    std::optional<bool> isEditable() override { return editable; }
    std::optional<std::string> value() override;
    std::optional<std::int64_t> numberOfCharacters() override;
    std::optional<TextRange> selectedRange() override;
    std::optional<std::vector<std::shared_ptr<AccessibleElement>>> children() override {
        return childElements;
    }
    std::optional<std::vector<std::string>> classList() override { return classes; }
    std::optional<bool> isSettable(Attribute attribute) override;
    void setSelectedText(std::string_view replacement) override;
    void setSelectedRange(TextRange range) override;
    bool isSameElement(const AccessibleElement& other) const override { return &other == this; }

private:
    void settle();

    std::function<double()> now_;
    struct Scheduled {
        double at;
        std::optional<std::u16string> text;
        std::optional<TextRange> selection;
    };
    std::vector<Scheduled> scheduled_;
};

// A desktop with scripted applications, for the voice input tests.
class SimulatedAccessibilityText final : public AccessibilityText {
public:
    explicit SimulatedAccessibilityText(std::function<double()> now) : now_(std::move(now)) {}

    bool trusted = true;
    // Whether the desktop lets accessibility be turned on, and how often it was asked.
    bool mayTurnOn = true;
    int turnOnRequests = 0;
    bool secureInput = false;
    std::optional<int> frontmost = 1;
    int own = 99;
    std::vector<std::shared_ptr<SimulatedAccessibleElement>> applications;
    std::shared_ptr<SimulatedAccessibleElement> desktop;

    std::shared_ptr<SimulatedAccessibleElement> makeElement();
    // One application (process `pid`) whose focused element is a fresh text field.
    std::shared_ptr<SimulatedAccessibleElement> addApplicationWithField(int pid, std::u16string text = {});

    bool isTrusted() override { return trusted; }
    bool turnOn() override {
        ++turnOnRequests;
        trusted = trusted || mayTurnOn;
        return trusted;
    }
    bool isSecureInputEnabled() override { return secureInput; }
    std::optional<int> frontmostProcessID() override { return frontmost; }
    int ownProcessID() override { return own; }
    std::shared_ptr<AccessibleElement> applicationElement(int processID) override;
    std::shared_ptr<AccessibleElement> systemWideElement() override { return desktop; }

private:
    std::function<double()> now_;
};

// Records key presses and types them into a given element, as the focused window would.
class SimulatedTextTyping final : public TextTyping {
public:
    bool allowed = true;
    // How often the permission to type was asked (asking may bring a desktop's dialog up).
    std::size_t permissionAsks = 0;
    std::shared_ptr<SimulatedAccessibleElement> receiver;
    std::vector<std::optional<std::u16string>> strokes;  // none: a delete
    // Runs before each press; a test moves the focus away from here.
    std::function<void(std::size_t stroke)> beforeStroke;

    // Characters the keyboard's layout has no key for.
    std::u16string untypeable;

    bool canPostEvents() override {
        ++permissionAsks;
        return allowed;
    }
    bool canType(std::u16string_view text) override {
        return text.find_first_of(untypeable) == std::u16string_view::npos;
    }
    bool typeChunk(int processID, std::u16string_view chunk) override;
    bool pressDelete(int processID) override;
};

}  // namespace platform
