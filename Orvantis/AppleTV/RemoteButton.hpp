#pragma once

namespace orvanta {

// A button of the phone's TV remote.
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

// A media action of the phone's TV remote.
enum class RemoteMediaAction { play, pause, toggle, next, previous };

}  // namespace orvanta
