/*
 * Plays a text field and the keyboard that types into it, on a clock the test supplies. Key
 * strokes and setSelectedText both end in applyTyped, which replaces the selection at once or
 * queues the resulting text and caret for later. Queued changes are applied only by settle, which
 * the text, length and selection calls run first, so nothing moves until the field is next used.
 * Offsets and lengths count UTF-16 units, while text crosses the interface as UTF-8.
 */
#include "Platform/Simulated/SimulatedAccessibleText.hpp"

#include <algorithm>

#include "Base/Utf16Text.hpp"

namespace platform {

namespace {

using base::toUtf8;

std::u16string fromUtf8(std::string_view text) {
    return base::toUtf16(text);
}

}  // namespace

void SimulatedAccessibleElement::settle() {
    const double now = now_();
    // Text and selection lags differ, so entries can be queued out of time order: a write due at
    // 2.0 may precede a selection due at 1.5. The stable sort keeps queueing order for equal
    // times.
    std::stable_sort(scheduled_.begin(), scheduled_.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
    while (!scheduled_.empty() && scheduled_.front().at <= now) {
        // A selection change is queued without a text, which must leave the current text as it is.
        if (scheduled_.front().text) text = scheduled_.front().text;
        if (scheduled_.front().selection) selection = scheduled_.front().selection;
        scheduled_.erase(scheduled_.begin());
    }
}

std::optional<std::string> SimulatedAccessibleElement::value() {
    settle();
    ++textReads;
    // Only the answer changes here; `text` keeps its value, so the length and later writes still
    // work from it.
    if (laterText && textReads > 1) return toUtf8(*laterText);
    if (!text) return std::nullopt;
    return toUtf8(*text);
}

std::optional<std::int64_t> SimulatedAccessibleElement::numberOfCharacters() {
    settle();
    if (characterCount) return characterCount;
    if (!text) return std::nullopt;
    return static_cast<std::int64_t>(text->size());
}

std::optional<TextRange> SimulatedAccessibleElement::selectedRange() {
    settle();
    return selection;
}

std::optional<bool> SimulatedAccessibleElement::isSettable(Attribute attribute) {
    switch (attribute) {
        case Attribute::value: return valueSettable;
        case Attribute::selectedText: return selectedTextSettable;
        case Attribute::selectedRange: return selectedRangeSettable;
    }
    return std::nullopt;
}

void SimulatedAccessibleElement::applyTyped(std::u16string_view replacement) {
    settle();
    writes.emplace_back(replacement);
    // The write is already recorded above, so a test sees it even when the field drops it.
    if (ignoresWrites || !text || !selection) return;
    std::u16string next = *text;
    // A location past the end becomes an append. For "hello" with selection {1, 3}, typing "i"
    // gives "hio" and the caret {2, 0}.
    const auto location = static_cast<std::size_t>(std::min<std::int64_t>(selection->location, next.size()));
    next.replace(location, static_cast<std::size_t>(selection->length), replacement);
    TextRange caret{static_cast<std::int64_t>(location + replacement.size()), 0};
    if (misplacedCarets > 0) {
        --misplacedCarets;
        caret = TextRange{0, 0};
    }
    if (writeLag > 0) {
        // Until it shows, the field keeps its text and selection; later keys land after it.
        scheduled_.push_back({now_() + writeLag, next, caret});
        return;
    }
    text = std::move(next);
    selection = caret;
}

void SimulatedAccessibleElement::setSelectedText(std::string_view replacement) {
    applyTyped(fromUtf8(replacement));
}

void SimulatedAccessibleElement::setSelectedRange(TextRange range) {
    settle();
    // An unknown (nullopt) settability refuses the change just as false does.
    if (selectedRangeSettable != true) return;
    if (selectionLag > 0) {
        scheduled_.push_back({now_() + selectionLag, std::nullopt, range});
        return;
    }
    selection = range;
}

std::shared_ptr<SimulatedAccessibleElement> SimulatedAccessibilityText::makeElement() {
    return std::make_shared<SimulatedAccessibleElement>(now_);
}

std::shared_ptr<SimulatedAccessibleElement> SimulatedAccessibilityText::addApplicationWithField(
    int pid, std::u16string text) {
    auto application = makeElement();
    application->pid = pid;
    application->roleValue = AccessibleRole::other;
    auto field = makeElement();
    field->pid = pid;
    field->text = std::move(text);
    // The caret starts behind the last character. The length comes from the field because the
    // parameter has been moved from.
    field->selection = TextRange{static_cast<std::int64_t>(field->text->size()), 0};
    application->focused = field;
    applications.push_back(application);
    return field;
}

std::shared_ptr<AccessibleElement> SimulatedAccessibilityText::applicationElement(int processID) {
    for (const auto& application : applications) {
        if (application->pid == processID) return application;
    }
    return nullptr;
}

bool SimulatedTextTyping::typeChunk(int, std::u16string_view chunk) {
    // The hook gets the index this stroke will have, and runs before `receiver` is read, so it can
    // still redirect the stroke.
    if (beforeStroke) beforeStroke(strokes.size());
    strokes.emplace_back(std::u16string(chunk));
    if (receiver) receiver->applyTyped(chunk);
    return true;
}

bool SimulatedTextTyping::pressDelete(int) {
    if (beforeStroke) beforeStroke(strokes.size());
    strokes.emplace_back(std::nullopt);
    if (receiver) receiver->applyTyped(u"");
    return true;
}

}  // namespace platform
