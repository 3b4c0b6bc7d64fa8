#include "Orvantis/Voice/AccessibilityFieldAccess.hpp"

#include <algorithm>
#include <vector>

#include "Base/Graphemes.hpp"
#include "Orvantis/Voice/VoiceText.hpp"

namespace orvanta {

namespace {

using platform::AccessibleElement;
using platform::AccessibleRole;

constexpr std::size_t maximumNodeText = 4096;
constexpr int maximumNodeDepth = 4;
constexpr int nodeBudget = 12;

// A rich-text editor's element tree, read only as far as recognising its placeholder needs.
struct TextNode {
    enum class Kind { group, staticText, other };
    Kind kind = Kind::other;
    std::vector<std::string> classes;
    std::optional<std::u16string> text;
    std::optional<std::vector<TextNode>> children;
};

bool contains(const std::vector<std::string>& classes, std::string_view name) {
    return std::find(classes.begin(), classes.end(), name) != classes.end();
}

std::vector<std::string> classListOf(AccessibleElement& element) {
    return element.classList().value_or(std::vector<std::string>{});
}

std::optional<TextNode> buildTextNode(AccessibleElement& element, int depth, int& budget) {
    if (budget <= 0 || depth >= maximumNodeDepth) return std::nullopt;
    --budget;
    const auto role = element.role();
    if (role != AccessibleRole::staticText && role != AccessibleRole::group) return TextNode{};
    if (role == AccessibleRole::staticText) {
        const auto value = element.value();
        if (!value) return std::nullopt;
        auto text = toUtf16(*value);
        if (text.size() > maximumNodeText) return std::nullopt;
        return TextNode{TextNode::Kind::staticText, classListOf(element), std::move(text), std::nullopt};
    }
    const auto children = element.children();
    if (!children || budget < static_cast<int>(children->size())) return std::nullopt;
    TextNode node{TextNode::Kind::group, classListOf(element), std::nullopt, std::vector<TextNode>{}};
    if (children->empty()) {
        if (element.value() == std::string{}) node.text = std::u16string{};
        return node;
    }
    for (const auto& child : *children) {
        auto built = child ? buildTextNode(*child, depth + 1, budget) : std::nullopt;
        if (!built) return std::nullopt;
        node.children->push_back(std::move(*built));
    }
    return node;
}

std::optional<std::u16string> plainText(const TextNode& node) {
    if (contains(node.classes, "ProseMirror")) return std::nullopt;
    if (node.kind == TextNode::Kind::staticText) return node.text;
    if (node.kind != TextNode::Kind::group || !node.children || node.children->empty()) return std::nullopt;
    std::u16string joined;
    for (const auto& child : *node.children) {
        const auto text = plainText(child);
        if (!text) return std::nullopt;
        joined += *text;
        if (joined.size() > maximumNodeText) return std::nullopt;
    }
    return joined;
}

std::optional<std::u16string> placeholderTextOfNodes(const std::vector<std::string>& classes,
                                                     const std::optional<TextNode>& node) {
    if (!contains(classes, "ProseMirror") || !node || node->kind != TextNode::Kind::group ||
        !contains(node->classes, "placeholder") || contains(node->classes, "ProseMirror")) {
        return std::nullopt;
    }
    // An editor showing an empty paragraph.
    if (node->text == std::u16string{} && node->children && node->children->empty()) return std::u16string{};
    auto text = plainText(*node);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool isPlaceholder(const std::u16string& value, const std::u16string& placeholder) {
    return value == placeholder || value == placeholder + u"\n";
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

AccessibilityFieldAccess::Result<AccessibilityFieldAccess::Element>
AccessibilityFieldAccess::resolveFocusedElement(AccessibleElement& application) {
    const auto processID = application.processID();
    if (!processID || *processID < 1) return std::unexpected(VoiceInputIssue::targetUnavailable);
    auto accept = [&](const Element& found) -> std::optional<Result<Element>> {
        if (!found) return std::nullopt;
        const auto owner = found->processID();
        if (!owner || *owner < 1) return std::nullopt;
        if (*owner != *processID) return std::unexpected(VoiceInputIssue::targetChanged);
        return found;
    };
    if (auto found = accept(application.focusedElement())) return *found;
    if (auto desktop = accessibility_.systemWideElement()) {
        if (auto found = accept(desktop->focusedElement())) return *found;
    }
    if (auto window = application.focusedWindow()) {
        if (auto found = accept(window->focusedElement())) return *found;
    }
    return std::unexpected(VoiceInputIssue::targetUnavailable);
}

VoiceStepResult AccessibilityFieldAccess::verifyEditableElement(AccessibleElement& element) {
    const auto role = element.role();
    if (element.isSecureTextField()) return voiceFailure(VoiceInputIssue::secureInput);
    if (element.isEnabled() != true) return voiceFailure(VoiceInputIssue::targetUnavailable);
    const auto editable = element.isEditable();
    if (editable) return *editable ? VoiceStepResult{} : voiceFailure(VoiceInputIssue::targetUnavailable);
    const bool textRole = role == AccessibleRole::textField || role == AccessibleRole::textArea ||
                          role == AccessibleRole::comboBox;
    if (!textRole) return voiceFailure(VoiceInputIssue::targetUnavailable);
    using Attribute = AccessibleElement::Attribute;
    if (element.isSettable(Attribute::selectedText) == true || element.isSettable(Attribute::value) == true) {
        return {};
    }
    return voiceFailure(VoiceInputIssue::targetUnavailable);
}

AccessibilityFieldAccess::Result<std::u16string> AccessibilityFieldAccess::readValue(
    AccessibleElement& element) {
    const auto value = element.value();
    if (!value) return std::unexpected(VoiceInputIssue::targetUnavailable);
    auto text = toUtf16(*value);
    if (text.size() > maximumFieldTextLength) return std::unexpected(VoiceInputIssue::targetUnavailable);
    return text;
}

AccessibilityFieldAccess::Result<std::u16string> AccessibilityFieldAccess::readFieldText(
    AccessibleElement& element) {
    auto value = readValue(element);
    if (!value) return value;
    // No characters while the value shows something: that is a hint, not text.
    if (element.numberOfCharacters() == 0) return std::u16string{};
    if (value->empty()) return value;
    const auto selection = readSelectedRange(element, *value);
    if (!selection) return std::unexpected(selection.error());
    if (*selection != platform::TextRange{0, 0}) return value;
    const auto [isEditor, placeholder] = proseMirrorPlaceholder(element);
    if (!isEditor || !placeholder || !isPlaceholder(*value, *placeholder)) return value;

    // The editor may have been mid-update: a second look decides.
    auto second = readValue(element);
    if (!second) return second;
    if (!base::canonicallyEqual(*second, *value)) return second;
    const auto again = readSelectedRange(element, *second);
    if (!again) return std::unexpected(again.error());
    if (*again != platform::TextRange{0, 0}) return second;
    return isPlaceholder(*second, *placeholder) ? std::u16string{} : *second;
}

AccessibilityFieldAccess::Result<platform::TextRange> AccessibilityFieldAccess::readSelectedRange(
    AccessibleElement& element, const std::u16string& text) {
    const auto range = element.selectedRange();
    const auto length = static_cast<std::int64_t>(text.size());
    if (!range || range->location < 0 || range->length < 0 || range->location > length ||
        range->length > length - range->location) {
        return std::unexpected(VoiceInputIssue::targetUnavailable);
    }
    auto splitsPair = [&](std::int64_t at) {
        return at > 0 && at < length && isLowSurrogate(text[static_cast<std::size_t>(at)]);
    };
    if (splitsPair(range->location) || splitsPair(range->location + range->length)) {
        return std::unexpected(VoiceInputIssue::targetUnavailable);
    }
    return *range;
}

std::pair<bool, std::optional<std::u16string>> AccessibilityFieldAccess::proseMirrorPlaceholder(
    AccessibleElement& element) {
    const auto classes = classListOf(element);
    if (!contains(classes, "ProseMirror")) return {false, std::nullopt};
    const auto children = element.children();
    if (!children || children->size() != 1 || !children->front()) return {true, std::nullopt};
    auto& child = *children->front();
    if (!contains(classListOf(child), "placeholder")) return {true, std::nullopt};
    int budget = nodeBudget;
    return {true, placeholderTextOfNodes(classes, buildTextNode(child, 0, budget))};
}

}  // namespace orvanta
