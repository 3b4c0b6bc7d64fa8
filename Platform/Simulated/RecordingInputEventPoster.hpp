#pragma once

#include <optional>
#include <vector>

#include "Platform/InputEventPoster.hpp"

namespace platform {

// Keeps every posted event, exactly as built; the pointer can be placed, posting refused, and the
// desktop made one that moves relatively.
class RecordingInputEventPoster final : public InputEventPoster {
public:
    bool canPost() const override { return available; }
    bool post(const InputEvent& event) override {
        if (!available) return false;
        events.push_back(event);
        if (const auto* mouse = std::get_if<MouseEvent>(&event)) location = mouse->location;
        return true;
    }
    std::optional<ScreenPoint> pointerLocation() override {
        if (!available) return std::nullopt;
        return location;
    }
    bool movesRelatively() const override { return relative; }

    template <class T>
    std::vector<T> eventsOf() const {
        std::vector<T> found;
        for (const auto& event : events) {
            if (const auto* typed = std::get_if<T>(&event)) found.push_back(*typed);
        }
        return found;
    }

    bool available = true;
    // Stands for a desktop that takes relative motion only.
    bool relative = false;
    ScreenPoint location{};
    std::vector<InputEvent> events;
};

}  // namespace platform
