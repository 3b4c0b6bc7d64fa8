#include <gtest/gtest.h>

#include "Orvantis/Media/MediaControlReadback.hpp"

namespace {

using namespace orvanta;
using Decision = MediaControlReadback::Decision;
using State = MediaPlaybackState;

MediaSource source(State state, std::string bundle = "com.spotify.client",
                   std::optional<std::string> title = {}) {
    MediaSource s;
    s.id = "src";
    s.bundleIdentifier = std::move(bundle);
    s.state = state;
    s.kind = "application";
    s.title = std::move(title);
    return s;
}

MediaControlReadback record(MediaAction action, MediaSource before) {
    MediaControlReadback readback;
    readback.action = action;
    readback.before = std::move(before);
    readback.sentAt = 1000.0;
    return readback;
}

Decision decide(const MediaControlReadback& readback, std::optional<MediaSource> after, int attempt,
                double elapsed, std::optional<YoukuPlaybackEvidence> youku = {},
                std::optional<TencentPlaybackEntry> entry = {},
                std::optional<TencentPlaybackEvidence> tencent = {}) {
    return readback.decide(after, youku, attempt, entry, tencent, elapsed);
}

TEST(MediaControlReadback, SystemSessionAndOrdinaryPlayersDecideOnTheFirstReread) {
    struct Case {
        MediaAction action;
        State before;
        std::optional<State> after;
        Decision expected;
    };
    const Case cases[] = {
        {MediaAction::toggle, State::playing, State::paused, Decision::confirmed},
        {MediaAction::toggle, State::playing, State::playing, Decision::unconfirmed},
        {MediaAction::toggle, State::unknown, State::playing, Decision::unconfirmed},
        {MediaAction::play, State::paused, State::playing, Decision::confirmed},
        {MediaAction::pause, State::playing, State::playing, Decision::unconfirmed},
        {MediaAction::next, State::playing, State::playing, Decision::unconfirmed},
        {MediaAction::toggle, State::playing, State::unavailable, Decision::unconfirmed},
        {MediaAction::toggle, State::playing, std::nullopt, Decision::unconfirmed},
    };
    for (const auto& c : cases) {
        const auto readback = record(c.action, source(c.before));
        std::optional<MediaSource> after;
        if (c.after) after = source(*c.after);
        EXPECT_EQ(decide(readback, after, 1, 0.45), c.expected)
            << rawValue(c.action) << " " << rawValue(c.before);
    }
    auto renamed = source(State::paused);
    renamed.id = "other";
    EXPECT_EQ(decide(record(MediaAction::toggle, source(State::playing)), renamed, 1, 0.45),
              Decision::unconfirmed);
}

TEST(MediaControlReadback, DouyinWaitsWithinItsShortWindow) {
    auto readback = record(MediaAction::pause, source(State::playing, "com.bytedance.douyin.desktop"));
    readback.requiresDouyinEvidence = true;
    const auto stillPlaying = source(State::playing, "com.bytedance.douyin.desktop");
    EXPECT_EQ(decide(readback, stillPlaying, 1, 0.3), Decision::waiting);
    EXPECT_EQ(decide(readback, stillPlaying, 2, 0.4), Decision::unconfirmed);
    EXPECT_EQ(decide(readback, stillPlaying, 1, 0.52), Decision::unconfirmed)
        << "0.52 + 0.08 is not below 0.6";
    EXPECT_EQ(decide(readback, source(State::paused, "com.bytedance.douyin.desktop"), 1, 0.3),
              Decision::confirmed);
    auto blocked = source(State::paused, "com.bytedance.douyin.desktop");
    blocked.availability = MediaControlAvailability::unsupported;
    EXPECT_EQ(decide(readback, blocked, 1, 0.3), Decision::unconfirmed);
}

TEST(MediaControlReadback, YoukuNeedsItsLogOrAnAdjacentEpisode) {
    const std::string youku = "com.youku.mac";
    auto toggle = record(MediaAction::toggle, source(State::playing, youku, "Show 第12集-优酷"));
    toggle.requiresYoukuEvidence = true;
    const auto paused = source(State::paused, youku, "Show 第12集-优酷");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(decide(toggle, paused, attempt, 0.45 * attempt), Decision::waiting) << attempt;
    }
    EXPECT_EQ(decide(toggle, paused, 4, 1.8), Decision::unconfirmed);
    toggle.youkuBefore = YoukuPlaybackEvidence{State::playing, "ep12", 990.0};
    EXPECT_EQ(decide(toggle, paused, 1, 0.45, YoukuPlaybackEvidence{State::paused, "ep12", 1000.5}),
              Decision::confirmed);
    EXPECT_EQ(decide(toggle, paused, 1, 0.45, YoukuPlaybackEvidence{State::paused, "ep13", 1000.5}),
              Decision::waiting);

    auto play = record(MediaAction::play, source(State::paused, youku, "Show 第12集-优酷"));
    play.requiresYoukuEvidence = true;
    EXPECT_EQ(decide(play, source(State::paused, youku, "Show 第12集-优酷"), 1, 0.45), Decision::unconfirmed);

    auto next = record(MediaAction::next, source(State::playing, youku, "Show 第12集-优酷"));
    next.requiresYoukuEvidence = true;
    EXPECT_EQ(decide(next, source(State::playing, youku, "Show 第13集-优酷"), 1, 0.45), Decision::confirmed);
    EXPECT_EQ(decide(next, source(State::playing, youku, "Show 第12集-优酷"), 1, 0.45), Decision::waiting);
    EXPECT_EQ(decide(next, source(State::playing, youku, "Show 第11集-优酷"), 2, 0.9), Decision::waiting);
    EXPECT_EQ(decide(next, source(State::playing, youku, "Show 第11集-优酷"), 4, 2.2), Decision::unconfirmed);
}

TEST(MediaControlReadback, TencentEvidenceMustBeFreshAndOfTheSamePlayback) {
    const std::string tencent = "com.tencent.tenvideo";
    auto toggle = record(MediaAction::toggle, source(State::playing, tencent));
    toggle.requiresTencentEvidence = true;
    toggle.tencentBefore = TencentPlaybackEvidence{"c", "i", 900.0, State::playing, 950.0};
    auto after = source(State::paused, tencent);
    auto evidence = [](double changedAt) {
        return TencentPlaybackEvidence{"c", "i", 900.0, State::paused, changedAt};
    };
    EXPECT_EQ(decide(toggle, after, 1, 0.45, {}, {}, evidence(1000.0 - 0.0005)), Decision::confirmed);
    EXPECT_EQ(decide(toggle, after, 1, 0.45, {}, {}, evidence(1000.0 - 0.002)), Decision::waiting);
    auto otherItem = evidence(1001.0);
    otherItem.item = "j";
    EXPECT_EQ(decide(toggle, after, 1, 0.45, {}, {}, otherItem), Decision::unconfirmed);

    auto next = record(MediaAction::next, source(State::playing, tencent));
    const TencentPlaybackEntry current{"c", "i", 900.0, State::playing, "e12"};
    next.tencentTransition = TencentEpisodeTransition{current, "e13", 1000.0};
    EXPECT_EQ(decide(next, source(State::playing, tencent), 1, 0.45, {},
                     TencentPlaybackEntry{"c", "j", 1001.0, State::playing, "e13"}),
              Decision::confirmed);
    EXPECT_EQ(decide(next, source(State::playing, tencent), 1, 0.45, {}, current), Decision::waiting);
    EXPECT_EQ(decide(next, source(State::playing, tencent), 1, 0.45, {},
                     TencentPlaybackEntry{"c", "k", 950.0, State::playing, "e20"}),
              Decision::unconfirmed)
        << "another playback started before the send";
}

}  // namespace
