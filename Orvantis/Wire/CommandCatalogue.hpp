#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvanta {

// Every action a phone can ask for. The pointer and voice actions keep their fixed order: a
// pointer command's index is its distance from `pointerSessionStart`, a voice command's from
// `voiceInputStart`.
enum class CommandAction : std::uint8_t {
    pointerSessionStart,
    pointerSessionEnd,
    pointerClick,
    pointerButton,
    pointerMove,
    pointerScroll,
    pointerTrackpadAction,
    pointerHeartbeat,
    pointerGestureCheckpoint,
    pointerCancelAllInput,
    pointerBenchmarkClock,
    pointerBenchmarkTraceChunk,
    pointerScrollCheckpoint,
    voiceInputStart,
    voiceInputUpdate,
    voiceInputCommit,
    voiceInputCancel,
    voiceInputReadField,
    voiceInputReplaceField,
    ping,
    keepAwakeStatus,
    keepAwakeConfigure,
    mediaStatus,
    mediaControl,
    mediaSeek,
    mediaKey,
    mediaKeyHold,
    mediaFocusWindow,
    mediaFocusChromeWindow,
    play,
    pause,
    playPause,
    next,
    previous,
    volume,
    volumeKey,
    volumeUp,
    volumeDown,
    mute,
    unmute,
    toggleMute,
    openURL,
    lock,
    sleep,
    sendKey,
    bluetoothWake,
    brightness,
    getStatus,
    remoteVolumeStatus,
    // Any text the catalogue does not know; it runs where an unknown command is answered.
    unknown,
};

// What the command's "value" holds; a value of another JSON type fails the whole command.
enum class CommandValueKind : std::uint8_t { none, integer, boolean, text };

// The service that carries the action out.
enum class CommandOwner : std::uint8_t {
    voice,
    pointer,
    mediaSession,
    keepAwake,
    // The command controller's own actions: audio, transport, keys, links, lock, sleep, status.
    system,
    // Answered on the spot: the phone only asks whether the computer is there.
    status,
};

// The permission the action needs before it runs.
enum class CommandPermission : std::uint8_t { none, eventPosting, accessibility };

// How a retried copy of the action is treated.
enum class CommandRetention : std::uint8_t {
    // The result is kept after completion and answers every retry.
    receipt,
    // Copies merge only while the first runs; a later retry runs again (status reads).
    inFlight,
    // A held media key: only the receipt of the hold's first phase is kept.
    holdPhase,
    // Runs every time without any entry: it changes nothing, or arrives too often to record.
    unrecorded,
};

struct CommandTraits {
    CommandAction action;
    std::string_view text;
    // Other texts phones send for the same action.
    std::array<std::string_view, 2> aliases;
    CommandValueKind value;
    CommandOwner owner;
    // Refused with "Remote control is disabled" while the switch is off. Voice and pointer are
    // not: they read the switch themselves, command by command.
    bool remoteControlGated;
    CommandPermission permission;
    CommandRetention retention;
    // Arrives at a high rate and is never answered, not even when refused.
    bool quiet;
    // Running it changes what is playing, so the cached now-playing reading is dropped.
    bool changesPlaying;
};

namespace commandCatalogueRows {
using A = CommandAction;
using V = CommandValueKind;
using O = CommandOwner;
using P = CommandPermission;
using R = CommandRetention;

constexpr CommandTraits pointerRow(A action, std::string_view text, bool quiet = false) {
    return {action, text, {}, V::text, O::pointer, false, P::none, quiet ? R::unrecorded : R::receipt,
            quiet,  false};
}
constexpr CommandTraits voiceRow(A action, std::string_view text, R retention = R::receipt) {
    return {action, text, {}, V::text, O::voice, false, P::none, retention, false, false};
}
}  // namespace commandCatalogueRows

// One row per action, in the order of the enumeration.
inline constexpr std::array<CommandTraits, static_cast<std::size_t>(CommandAction::unknown) + 1>
    commandCatalogue = [] {
        using namespace commandCatalogueRows;
        return std::array<CommandTraits, static_cast<std::size_t>(A::unknown) + 1>{{
            pointerRow(A::pointerSessionStart, "pointer_session_start"),
            pointerRow(A::pointerSessionEnd, "pointer_session_end"),
            pointerRow(A::pointerClick, "pointer_click"),
            pointerRow(A::pointerButton, "pointer_button"),
            pointerRow(A::pointerMove, "pointer_move", true),
            pointerRow(A::pointerScroll, "pointer_scroll", true),
            pointerRow(A::pointerTrackpadAction, "pointer_trackpad_action"),
            pointerRow(A::pointerHeartbeat, "pointer_heartbeat", true),
            pointerRow(A::pointerGestureCheckpoint, "pointer_gesture_checkpoint"),
            pointerRow(A::pointerCancelAllInput, "pointer_cancel_all_input"),
            pointerRow(A::pointerBenchmarkClock, "pointer_benchmark_clock"),
            pointerRow(A::pointerBenchmarkTraceChunk, "pointer_benchmark_trace_chunk"),
            pointerRow(A::pointerScrollCheckpoint, "pointer_scroll_checkpoint"),
            voiceRow(A::voiceInputStart, "voice_input_start"),
            voiceRow(A::voiceInputUpdate, "voice_input_update"),
            voiceRow(A::voiceInputCommit, "voice_input_commit"),
            voiceRow(A::voiceInputCancel, "voice_input_cancel"),
            voiceRow(A::voiceInputReadField, "voice_input_read_field", R::unrecorded),
            voiceRow(A::voiceInputReplaceField, "voice_input_replace_field"),
            // action, text, aliases, value, owner, gated, permission, retention, quiet, changes playing
            {A::ping, "ping", {}, V::none, O::status, false, P::none, R::receipt, false, false},
            {A::keepAwakeStatus,
             "keep_awake_status",
             {},
             V::none,
             O::keepAwake,
             false,
             P::none,
             R::inFlight,
             false,
             false},
            {A::keepAwakeConfigure,
             "keep_awake_configure",
             {},
             V::text,
             O::keepAwake,
             false,
             P::none,
             R::receipt,
             false,
             true},
            {A::mediaStatus,
             "media_status",
             {},
             V::text,
             O::mediaSession,
             false,
             P::none,
             R::inFlight,
             false,
             false},
            {A::mediaControl,
             "media_control",
             {},
             V::text,
             O::mediaSession,
             true,
             P::none,
             R::receipt,
             false,
             true},
            {A::mediaSeek,
             "media_seek",
             {},
             V::text,
             O::mediaSession,
             true,
             P::none,
             R::receipt,
             false,
             true},
            {A::mediaKey,
             "media_key",
             {},
             V::text,
             O::mediaSession,
             true,
             P::eventPosting,
             R::receipt,
             false,
             true},
            {A::mediaKeyHold,
             "media_key_hold",
             {},
             V::text,
             O::mediaSession,
             false,
             P::eventPosting,
             R::holdPhase,
             false,
             false},
            {A::mediaFocusWindow,
             "media_focus_window",
             {},
             V::text,
             O::mediaSession,
             true,
             P::accessibility,
             R::receipt,
             false,
             true},
            {A::mediaFocusChromeWindow,
             "media_focus_chrome_window",
             {},
             V::text,
             O::mediaSession,
             true,
             P::accessibility,
             R::receipt,
             false,
             true},
            {A::play, "play", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::pause, "pause", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::playPause, "playpause", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::next, "next", {"next_track"}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::previous,
             "previous",
             {"prev_track", "previous_track"},
             V::none,
             O::system,
             true,
             P::none,
             R::receipt,
             false,
             true},
            {A::volume, "volume", {}, V::integer, O::system, true, P::none, R::receipt, false, true},
            {A::volumeKey,
             "volume_key",
             {},
             V::text,
             O::system,
             true,
             P::eventPosting,
             R::receipt,
             false,
             true},
            {A::volumeUp, "volume_up", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::volumeDown, "volume_down", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::mute, "mute", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::unmute, "unmute", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::toggleMute, "toggle_mute", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::openURL, "open_url", {}, V::text, O::system, true, P::none, R::receipt, false, true},
            {A::lock, "lock", {}, V::none, O::system, true, P::accessibility, R::receipt, false, true},
            {A::sleep, "sleep", {}, V::none, O::system, true, P::none, R::receipt, false, true},
            {A::sendKey, "send_key", {}, V::text, O::system, true, P::accessibility, R::receipt, false, true},
            {A::bluetoothWake,
             "bluetooth_wake",
             {},
             V::boolean,
             O::system,
             true,
             P::none,
             R::receipt,
             false,
             true},
            {A::brightness,
             "brightness",
             {},
             V::integer,
             O::system,
             true,
             P::accessibility,
             R::receipt,
             false,
             true},
            {A::getStatus, "get_status", {}, V::none, O::system, false, P::none, R::inFlight, false, false},
            {A::remoteVolumeStatus,
             "remote_volume_status",
             {},
             V::none,
             O::system,
             false,
             P::none,
             R::inFlight,
             false,
             false},
            // The controller answers it as unknown; like any command that reaches it, it counts as one
            // that may change what is playing.
            {A::unknown, "", {}, V::none, O::system, false, P::none, R::receipt, false, true},
        }};
    }();

static_assert(
    [] {
        for (std::size_t index = 0; index < commandCatalogue.size(); ++index) {
            if (static_cast<std::size_t>(commandCatalogue[index].action) != index) return false;
        }
        return true;
    }(),
    "every row sits at its action's position");

constexpr const CommandTraits& commandTraits(CommandAction action) {
    return commandCatalogue[static_cast<std::size_t>(action)];
}

// How many texts this thread has looked up at run time. Each lookup scans the catalogue, so a
// command's text is resolved once, when it is decoded; tests hold the command path to that.
inline thread_local std::uint64_t commandCatalogueScans = 0;

// The action a phone's text names: exact, case-sensitive, its own text or an alias.
constexpr CommandAction commandActionFromText(std::string_view text) {
    if
        !consteval {
            ++commandCatalogueScans;
        }
    if (text.empty()) return CommandAction::unknown;
    for (const auto& row : commandCatalogue) {
        if (row.text == text) return row.action;
        for (auto alias : row.aliases) {
            if (!alias.empty() && alias == text) return row.action;
        }
    }
    return CommandAction::unknown;
}

}  // namespace orvanta
