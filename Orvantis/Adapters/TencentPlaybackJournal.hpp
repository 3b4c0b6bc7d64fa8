#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Orvantis/Adapters/TencentPlayback.hpp"

namespace orvanta {

// What the player's controllers did, as its log lines tell: one record per controller, and
// from them the one playback the adapter works with. A plain value, fed by the log reader.
struct TencentPlaybackJournal {
    struct Player {
        std::optional<std::int64_t> scene{};
        std::optional<std::string> item{};  // the announced item (on demand, live or local file)
        std::optional<TencentPlaybackEvidence> current{};
        std::optional<TencentEpisodeID> next{};

        bool operator==(const Player&) const = default;
    };

    static constexpr std::size_t maximumPlayers = 64;
    static constexpr std::size_t maximumIncompleteBytes = 131072;

    std::map<std::string, Player> players{};
    std::string incomplete{};  // the text after the last line feed

    // Takes the text read since the last call. Lines timed before `launchedAt` or more than 2 s
    // after `now` are passed over.
    void consume(std::string_view text, double launchedAt, double now);
    // The playback of the one scene-1 (or sceneless) controller, when exactly one exists and it
    // has started something; none while a line is incomplete.
    std::optional<TencentPlaybackEvidence> evidence() const;

    // The show and episode ids a line names, when both are valid.
    static std::optional<TencentEpisodeID> episodeID(std::string_view line);

private:
    void handleLine(std::string_view line, double launchedAt, double now);
    void startPlayback(const std::string& controller, std::string_view line, double time);
    void applyStateChange(MediaPlaybackState state, const std::string& controller, std::string_view line,
                          double time);
};

}  // namespace orvanta
