#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick {

// The remote's buttons; the raw value is the case name.
enum class RemoteButton {
    up,
    down,
    left,
    right,
    select,
    back,
    playPause,
    volumeUp,
    volumeDown,
    mute,
    home,
    siri,
    power,
    sleep,
    wake
};

std::string_view rawValue(RemoteButton button);
// Exactly the 15 case names, case-sensitive.
std::optional<RemoteButton> remoteButtonFromString(std::string_view text);

// Transport commands; the companion link produces all but toggle, which the integration uses.
enum class RemoteMediaAction { play, pause, toggle, next, previous };

std::string_view rawValue(RemoteMediaAction action);
std::optional<RemoteMediaAction> remoteMediaActionFromString(std::string_view text);

// One thing a paired phone asked the computer to do.
struct RemoteInput {
    // Delivered once, on release.
    struct Button {
        RemoteButton button;
        bool operator==(const Button&) const = default;
    };
    // Touch-surface units since the previous touch point.
    struct TouchMoved {
        double dx = 0;
        double dy = 0;
        bool operator==(const TouchMoved&) const = default;
    };
    // The phone set the output volume (0 ... 1); muted is false above 0 and absent at 0.
    struct Audio {
        std::optional<double> volume;
        std::optional<bool> muted;
        bool operator==(const Audio&) const = default;
    };
    struct Media {
        RemoteMediaAction action;
        bool operator==(const Media&) const = default;
    };
    struct TouchBegan {
        bool operator==(const TouchBegan&) const = default;
    };
    struct TouchEnded {
        bool operator==(const TouchEnded&) const = default;
    };
    // A tap that never travelled 10 units from where it began.
    struct Click {
        bool operator==(const Click&) const = default;
    };

    using Value = std::variant<Button, TouchMoved, Audio, Media, TouchBegan, TouchEnded, Click>;
    Value value;

    static RemoteInput button(RemoteButton button) { return {Button{button}}; }
    static RemoteInput touchMoved(double dx, double dy) { return {TouchMoved{dx, dy}}; }
    static RemoteInput audio(std::optional<double> volume, std::optional<bool> muted) {
        return {Audio{volume, muted}};
    }
    static RemoteInput media(RemoteMediaAction action) { return {Media{action}}; }
    static RemoteInput touchBegan() { return {TouchBegan{}}; }
    static RemoteInput touchEnded() { return {TouchEnded{}}; }
    static RemoteInput click() { return {Click{}}; }

    // Inputs whose meaning comes from the trackpad mode: the server drops them when they were read
    // under a mode that has changed since.
    bool dependsOnTrackpadMode() const;

    bool operator==(const RemoteInput&) const = default;
};

// For logs and test output, e.g. "button(select)" or "touchMoved(4, 0)".
std::string describe(const RemoteInput& input);

}  // namespace tarnwick
