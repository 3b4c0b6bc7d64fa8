/*
 * Computes the edits that take a field from its current text to a wanted one; nothing here changes
 * the state or the field. Live and rollback plans are anchored at the original selection's
 * location, where the preview stands, while a field plan compares whole texts. Comparison goes by
 * user-perceived characters so that no edit boundary falls inside one, but ranges and carets count
 * UTF-16 units. An empty optional means there is nothing to change.
 */
#include "Orvantis/Voice/VoiceInputTextState.hpp"

#include <algorithm>
#include <vector>

#include "Base/Graphemes.hpp"

namespace orvanta {

namespace {

// The user-perceived characters of a text, as UTF-16 pieces.
std::vector<std::u16string_view> characters(std::u16string_view text) {
    // The pieces are views into the caller's text, which must outlive them.
    std::vector<std::u16string_view> result;
    std::size_t start = 0;
    for (const std::size_t end : base::graphemeEnds(text)) {
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    return result;
}

std::size_t unitsOf(const std::vector<std::u16string_view>& pieces, std::size_t from, std::size_t to) {
    std::size_t units = 0;
    for (std::size_t index = from; index < to; ++index) units += pieces[index].size();
    return units;
}

std::u16string replaced(const std::u16string& text, platform::TextRange range,
                        std::u16string_view replacement) {
    std::u16string result = text;
    result.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length),
                   replacement);
    return result;
}

}  // namespace

// With no preview yet, the first live plan replaces the whole selection, even when the new text is
// empty.
VoiceInputTextState VoiceInputTextState::captured(std::u16string text, platform::TextRange selection) {
    return {text, selection, text, selection, std::nullopt};
}

std::optional<VoiceInputTextState::Plan> VoiceInputTextState::livePlan(const std::u16string& newText) const {
    const auto start = originalSelection.location;
    platform::TextRange range = originalSelection;
    std::size_t keptCharacters = 0;
    std::size_t keptUnits = 0;
    if (previewText) {
        if (*previewText == newText) return std::nullopt;
        const auto shown = characters(*previewText);
        const auto wanted = characters(newText);
        while (keptCharacters < shown.size() && keptCharacters < wanted.size() &&
               shown[keptCharacters] == wanted[keptCharacters]) {
            keptUnits += shown[keptCharacters].size();
            ++keptCharacters;
        }
        // With start 5, shown "cat" and wanted "car", two units are kept: the range is {7, 1}, the
        // replacement "r" and the caret 8.
        range = {start + static_cast<std::int64_t>(keptUnits),
                 static_cast<std::int64_t>(previewText->size() - keptUnits)};
    }
    Plan plan;
    plan.range = range;
    plan.replacement = newText.substr(keptUnits);
    plan.expectedText = replaced(text, range, plan.replacement);
    plan.caret = start + static_cast<std::int64_t>(newText.size());
    plan.previewText = newText;
    return plan;
}

std::optional<VoiceInputTextState::Plan> VoiceInputTextState::fieldPlan(const std::u16string& newText) const {
    if (newText == text) return std::nullopt;
    const auto old = characters(text);
    const auto wanted = characters(newText);
    const std::size_t shorter = std::min(old.size(), wanted.size());
    std::size_t prefix = 0;
    while (prefix < shorter && old[prefix] == wanted[prefix]) ++prefix;
    std::size_t suffix = 0;
    // The bound keeps the suffix from counting prefix characters again. From "aa" to "aaa" the
    // prefix is 2 and the suffix 0, which inserts one "a" at 2.
    while (suffix < shorter - prefix && old[old.size() - 1 - suffix] == wanted[wanted.size() - 1 - suffix])
        ++suffix;

    Plan plan;
    const auto location = static_cast<std::int64_t>(unitsOf(old, 0, prefix));
    plan.range = {location, static_cast<std::int64_t>(unitsOf(old, prefix, old.size() - suffix))};
    const std::size_t replacementStart = unitsOf(wanted, 0, prefix);
    // From "red cat" to "red hat" the prefix is 4 and the suffix 2, so the range {4, 1} becomes
    // "h" and the caret is 5.
    plan.replacement = newText.substr(replacementStart, unitsOf(wanted, prefix, wanted.size() - suffix));
    plan.expectedText = newText;
    plan.caret = location + static_cast<std::int64_t>(plan.replacement.size());
    return plan;
}

std::optional<VoiceInputTextState::Plan> VoiceInputTextState::rollbackPlan() const {
    if (!previewText) return std::nullopt;
    Plan plan;
    // The range has the preview's length, not the selection's. For "say hello" with {4, 5}
    // selected and "hi" shown, {4, 2} becomes "hello" and the caret is 9.
    plan.range = {originalSelection.location, static_cast<std::int64_t>(previewText->size())};
    plan.replacement = originalText.substr(static_cast<std::size_t>(originalSelection.location),
                                           static_cast<std::size_t>(originalSelection.length));
    plan.expectedText = originalText;
    plan.caret = originalSelection.location + originalSelection.length;
    return plan;
}

}  // namespace orvanta
