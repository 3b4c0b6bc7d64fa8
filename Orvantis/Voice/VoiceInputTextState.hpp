#pragma once

#include <optional>
#include <string>

#include "Platform/AccessibleText.hpp"

namespace orvanta {

// What a captured field holds and should hold. Positions count UTF-16 code units.
struct VoiceInputTextState {
    // The smallest change that takes the field where an operation wants it.
    struct Plan {
        platform::TextRange range;
        std::u16string replacement;
        std::u16string expectedText;
        std::int64_t caret = 0;
        std::optional<std::u16string> previewText;

        bool operator==(const Plan&) const = default;
    };

    std::u16string originalText;
    platform::TextRange originalSelection;
    std::u16string text;
    platform::TextRange selection;
    std::optional<std::u16string> previewText;

    static VoiceInputTextState captured(std::u16string text, platform::TextRange selection);

    // Shows `text` as the live preview, typing only what differs from the shown one.
    std::optional<Plan> livePlan(const std::u16string& newText) const;
    // Rewrites the whole field, touching only the differing middle.
    std::optional<Plan> fieldPlan(const std::u16string& newText) const;
    // Takes the shown preview back, restoring what it replaced.
    std::optional<Plan> rollbackPlan() const;
};

}  // namespace orvanta
