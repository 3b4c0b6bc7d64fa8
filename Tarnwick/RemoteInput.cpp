/*
 * Maps buttons and media actions to their text names and back through two constant tables, and
 * answers two questions about an input: whether the trackpad mode affects it, and how it reads in
 * a log. Both directions search the same table, so a name that is written can also be parsed.
 */
#include "Tarnwick/RemoteInput.hpp"

#include <array>
#include <sstream>

namespace tarnwick {
namespace {

// The size must equal the number of rows. A spare element would be zero-initialised to `up` with
// an empty name, and empty text would then parse as a button.
constexpr std::array<std::pair<RemoteButton, std::string_view>, 15> buttonNames{{
    {RemoteButton::up, "up"},
    {RemoteButton::down, "down"},
    {RemoteButton::left, "left"},
    {RemoteButton::right, "right"},
    {RemoteButton::select, "select"},
    {RemoteButton::back, "back"},
    {RemoteButton::playPause, "playPause"},
    {RemoteButton::volumeUp, "volumeUp"},
    {RemoteButton::volumeDown, "volumeDown"},
    {RemoteButton::mute, "mute"},
    {RemoteButton::home, "home"},
    {RemoteButton::siri, "siri"},
    {RemoteButton::power, "power"},
    {RemoteButton::sleep, "sleep"},
    {RemoteButton::wake, "wake"},
}};

constexpr std::array<std::pair<RemoteMediaAction, std::string_view>, 5> mediaNames{{
    {RemoteMediaAction::play, "play"},
    {RemoteMediaAction::pause, "pause"},
    {RemoteMediaAction::toggle, "toggle"},
    {RemoteMediaAction::next, "next"},
    {RemoteMediaAction::previous, "previous"},
}};

// A value with no row gets the first row's name, so a button missing from the table would read as
// "up". Every new enumerator therefore needs a row.
template <class E, std::size_t n>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, n>& names, E value) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    return names.front().second;
}

// Compares the whole text exactly: "playPause" is found, "playpause" gives none.
template <class E, std::size_t n>
std::optional<E> valueNamed(const std::array<std::pair<E, std::string_view>, n>& names,
                            std::string_view text) {
    for (const auto& [candidate, name] : names) {
        if (name == text) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(RemoteButton button) {
    return nameOf(buttonNames, button);
}

std::optional<RemoteButton> remoteButtonFromString(std::string_view text) {
    return valueNamed(buttonNames, text);
}

std::string_view rawValue(RemoteMediaAction action) {
    return nameOf(mediaNames, action);
}

std::optional<RemoteMediaAction> remoteMediaActionFromString(std::string_view text) {
    return valueNamed(mediaNames, text);
}

// The four directions and select count as trackpad-dependent, as do all touch inputs and clicks.
// Other buttons, audio and media keep their meaning in any mode.
bool RemoteInput::dependsOnTrackpadMode() const {
    if (const auto* pressed = std::get_if<Button>(&value)) {
        switch (pressed->button) {
            case RemoteButton::up:
            case RemoteButton::down:
            case RemoteButton::left:
            case RemoteButton::right:
            case RemoteButton::select: return true;
            default: return false;
        }
    }
    return std::holds_alternative<TouchMoved>(value) || std::holds_alternative<TouchBegan>(value) ||
           std::holds_alternative<TouchEnded>(value) || std::holds_alternative<Click>(value);
}

// Visits the variant with one compile-time branch per alternative.
std::string describe(const RemoteInput& input) {
    std::ostringstream out;
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, RemoteInput::Button>) {
                out << "button(" << rawValue(value.button) << ")";
            } else if constexpr (std::is_same_v<T, RemoteInput::TouchMoved>) {
                out << "touchMoved(" << value.dx << ", " << value.dy << ")";
            } else if constexpr (std::is_same_v<T, RemoteInput::Audio>) {
                out << "audio(";
                // An absent value prints as "-", which keeps it apart from zero and false: volume
                // 0 without a mute state gives "audio(0, -)", volume 0.5 unmuted gives "audio(0.5,
                // false)".
                if (value.volume)
                    out << *value.volume;
                else
                    out << "-";
                out << ", ";
                if (value.muted)
                    out << (*value.muted ? "true" : "false");
                else
                    out << "-";
                out << ")";
            } else if constexpr (std::is_same_v<T, RemoteInput::Media>) {
                out << "media(" << rawValue(value.action) << ")";
            } else if constexpr (std::is_same_v<T, RemoteInput::TouchBegan>) {
                out << "touchBegan";
            } else if constexpr (std::is_same_v<T, RemoteInput::TouchEnded>) {
                out << "touchEnded";
            } else {
                // The last branch takes whatever is left, now only Click; a new alternative
                // without its own branch would be logged as a click.
                out << "click";
            }
        },
        input.value);
    return out.str();
}

}  // namespace tarnwick
