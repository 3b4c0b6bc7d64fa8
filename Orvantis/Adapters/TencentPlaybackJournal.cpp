/*
 * Rebuilds the state of playback from the player's log text. Text is cut into whole lines, an
 * unfinished tail waits for the next call, and a line that names a controller and has an
 * acceptable time may update that controller's record. A play announcement must come before the
 * start line, since a start is believed only when it names the announced item. Pause and resume
 * lines then change the started playback, and evidence is given only when one controller alone can
 * be meant.
 */
#include "Orvantis/Adapters/TencentPlaybackJournal.hpp"

#include <charconv>

#include "Orvantis/Adapters/TencentLogField.hpp"
#include "Orvantis/Adapters/TencentLogTime.hpp"

namespace orvanta {
namespace {

constexpr std::string_view journalControllerMarker = "<QLVPlayerController:";

using JournalCharacters = TencentLogField::Characters;

// The values a line carries, each a fixed opening, a run of one character class and a fixed
// closing; the first place where one stands whole gives it.
struct JournalPatterns {
    TencentLogField controller{{"<QLVPlayerController: "}, "0x", JournalCharacters::lowerHexDigits, ">"};
    TencentLogField scene{{"` scene:"}, "", JournalCharacters::decimalDigits, " "};
    TencentLogField announcedItem{
        {"<QLVVodPlayerItem: ", "<QLVLivePlayerItem: ", "<QLVLocalFilePlayerItem: "},
        "0x",
        JournalCharacters::lowerHexDigits,
        ">"};
    TencentLogField startedItem{{"<QLVVodPlayerItem: "}, "0x", JournalCharacters::lowerHexDigits, ">"};
    TencentLogField episodeNumber{
        {", title:\xE7\xAC\xAC"}, "", JournalCharacters::decimalDigits, "\xE9\x9B\x86,"};
    TencentLogField showID{{"<cid:"}, "", JournalCharacters::lettersAndDigits, ","};
    TencentLogField videoID{{", vid:"}, "", JournalCharacters::lettersAndDigits, ","};
};

const JournalPatterns& journalPatterns() {
    static const JournalPatterns patterns;
    return patterns;
}

// A decimal value that fits a signed 64-bit integer.
std::optional<std::int64_t> journalNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be consumed: "12" gives 12, while empty text, "12a" or a number past the
    // 64-bit range gives none.
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

bool journalContains(std::string_view line, std::string_view marker) {
    return line.find(marker) != std::string_view::npos;
}

}  // namespace

void TencentPlaybackJournal::consume(std::string_view text, double launchedAt, double now) {
    incomplete.append(text);
    const auto lastFeed = incomplete.rfind('\n');
    std::string complete;
    if (lastFeed != std::string::npos) {
        complete = incomplete.substr(0, lastFeed + 1);
        incomplete.erase(0, lastFeed + 1);
    }
    // Measured on the tail alone, after the whole lines were taken out. Past the limit every
    // record is dropped and the whole lines of this call go unhandled.
    if (incomplete.size() > maximumIncompleteBytes) {
        players.clear();
        incomplete.clear();
        return;
    }
    std::string_view rest = complete;
    while (!rest.empty()) {
        const auto feed = rest.find('\n');
        handleLine(rest.substr(0, feed), launchedAt, now);
        rest.remove_prefix(feed + 1);
    }
    if (players.size() > maximumPlayers) {
        players.clear();
        incomplete.clear();
    }
}

void TencentPlaybackJournal::handleLine(std::string_view line, double launchedAt, double now) {
    if (!journalContains(line, journalControllerMarker)) return;
    const auto& patterns = journalPatterns();
    const auto controller = patterns.controller.firstIn(line);
    if (!controller) return;
    const auto time = tencentLogTime::lineTime(line);
    // With now at 100, a line timed 102 is still taken and one timed 102.5 is passed over, as is a
    // line whose time cannot be read.
    if (!time || *time < launchedAt || *time > now + 2.0) return;

    if (journalContains(line, "playerControl dealloc:")) {
        players.erase(*controller);
    } else if (journalContains(line, " will play with ")) {
        // A new announcement replaces the whole record, so an earlier playback and next episode of
        // this controller are forgotten until new lines give them.
        players[*controller] = Player{journalNumber(patterns.scene.firstIn(line)),
                                      patterns.announcedItem.firstIn(line), std::nullopt, std::nullopt};
    } else if (journalContains(line, " call stop with error.") || journalContains(line, " did stop with ")) {
        players.erase(*controller);
    } else if (journalContains(line, " did start play with item:")) {
        startPlayback(*controller, line, *time);
    } else if (journalContains(line, " call set nextItem to ")) {
        const auto found = players.find(*controller);
        if (found != players.end() && found->second.scene == 1) found->second.next = episodeID(line);
    } else if (journalContains(line, " did pause with ")) {
        applyStateChange(MediaPlaybackState::paused, *controller, line, *time);
    } else if (journalContains(line, " did resume with ") || journalContains(line, " did play with ")) {
        applyStateChange(MediaPlaybackState::playing, *controller, line, *time);
    }
}

void TencentPlaybackJournal::startPlayback(const std::string& controller, std::string_view line,
                                           double time) {
    // A controller not seen before gets an empty record here. It has no scene, so no playback
    // starts, yet evidence() counts it as a candidate.
    auto& player = players[controller];
    player.current.reset();
    if (player.scene != 1) return;
    const auto& patterns = journalPatterns();
    const auto started = patterns.startedItem.firstIn(line);
    if (!started || !player.item || *started != *player.item) return;
    auto number = journalNumber(patterns.episodeNumber.firstIn(line));
    // A number outside 1 to 10000 is dropped, but the playback itself is kept.
    if (number && (*number < 1 || *number > 10000)) number.reset();
    player.current = TencentPlaybackEvidence{controller, *started,        time,   MediaPlaybackState::playing,
                                             time,       episodeID(line), number, player.next};
}

void TencentPlaybackJournal::applyStateChange(MediaPlaybackState state, const std::string& controller,
                                              std::string_view line, double time) {
    const auto found = players.find(controller);
    if (found == players.end()) {
        // A controller first seen through a pause or resume is kept without a scene; beside a
        // scene-1 controller it makes evidence() answer none, as either could be meant.
        players.emplace(controller, Player{});
        return;
    }
    auto& current = found->second.current;
    // A line older than the last change is ignored: after a pause timed 20, a resume timed 19
    // changes nothing, while one timed 20 is applied.
    if (!current || time < current->stateChangedAt) return;
    const auto item = journalPatterns().announcedItem.firstIn(line);
    // A line that names no item counts for the current one; only a different item is refused.
    if (item && *item != current->item) return;
    current->state = state;
    current->stateChangedAt = time;
}

std::optional<TencentPlaybackEvidence> TencentPlaybackJournal::evidence() const {
    // The rest of an unfinished line might change the state, so no answer is given until it is
    // complete.
    if (!incomplete.empty()) return std::nullopt;
    const Player* candidate = nullptr;
    for (const auto& [controller, player] : players) {
        if (player.scene && *player.scene != 1) continue;
        if (candidate) return std::nullopt;
        candidate = &player;
    }
    if (!candidate || !candidate->current) return std::nullopt;
    auto evidence = *candidate->current;
    // The next episode may be set after the start, so the record's present value replaces the one
    // copied then.
    evidence.next = candidate->next;
    return evidence;
}

std::optional<TencentEpisodeID> TencentPlaybackJournal::episodeID(std::string_view line) {
    const auto& patterns = journalPatterns();
    const auto cid = patterns.showID.firstIn(line);
    const auto vid = patterns.videoID.firstIn(line);
    if (!cid || !vid) return std::nullopt;
    return TencentEpisodeID::validated(*cid, *vid);
}

}  // namespace orvanta
