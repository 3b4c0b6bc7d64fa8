/*
 * Feeds made-up before and after readings to MediaControlReadback::decide and checks whether a
 * sent media command counts as confirmed, still waiting or unconfirmed. readbackRecord makes the
 * record of the command; a test adds what a given player demands, then passes later readings with
 * an attempt number and an elapsed time. An ordinary source is judged at the first reading, while
 * the players that need evidence may be read again until their attempts or time run out. Times are
 * plain numbers handed in, so nothing here waits.
 */
#include <gtest/gtest.h>

#include "Orvantis/Media/MediaControlReadback.hpp"

namespace {

using namespace orvanta;
using Decision = MediaControlReadback::Decision;
using PlaybackState = MediaPlaybackState;

MediaSource readbackSource(PlaybackState state, std::string bundle = "com.spotify.client",
                           std::optional<std::string> title = {}) {
    MediaSource s;
    s.id = "src";
    s.bundleIdentifier = std::move(bundle);
    s.state = state;
    s.kind = "application";
    s.title = std::move(title);
    return s;
}

// No evidence flag is set, which leaves the plain rule in force. Times in the evidence below are
// to be read against the send at 1000.0.
MediaControlReadback readbackRecord(MediaAction action, MediaSource before) {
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
        PlaybackState before;
        std::optional<PlaybackState> after;
        Decision expected;
    };
    // A state confirms only when it is the one the action leads to: toggle from playing needs
    // paused, and from unknown nothing can be expected. Next leaves playing as playing, which
    // proves nothing. None of the failures waits for another reading.
    const Case cases[] = {
        {MediaAction::toggle, PlaybackState::playing, PlaybackState::paused, Decision::confirmed},
        {MediaAction::toggle, PlaybackState::playing, PlaybackState::playing, Decision::unconfirmed},
        {MediaAction::toggle, PlaybackState::unknown, PlaybackState::playing, Decision::unconfirmed},
        {MediaAction::play, PlaybackState::paused, PlaybackState::playing, Decision::confirmed},
        {MediaAction::pause, PlaybackState::playing, PlaybackState::playing, Decision::unconfirmed},
        {MediaAction::next, PlaybackState::playing, PlaybackState::playing, Decision::unconfirmed},
        {MediaAction::toggle, PlaybackState::playing, PlaybackState::unavailable, Decision::unconfirmed},
        {MediaAction::toggle, PlaybackState::playing, std::nullopt, Decision::unconfirmed},
    };
    for (const auto& c : cases) {
        const auto readback = readbackRecord(c.action, readbackSource(c.before));
        std::optional<MediaSource> after;
        if (c.after) after = readbackSource(*c.after);
        EXPECT_EQ(decide(readback, after, 1, 0.45), c.expected)
            << rawValue(c.action) << " " << rawValue(c.before);
    }
    // The state is the wanted one, but another id means another source, which cannot confirm the
    // command.
    auto renamed = readbackSource(PlaybackState::paused);
    renamed.id = "other";
    EXPECT_EQ(
        decide(readbackRecord(MediaAction::toggle, readbackSource(PlaybackState::playing)), renamed, 1, 0.45),
        Decision::unconfirmed);
}

TEST(MediaControlReadback, DouyinWaitsWithinItsShortWindow) {
    auto readback = readbackRecord(MediaAction::pause,
                                   readbackSource(PlaybackState::playing, "com.bytedance.douyin.desktop"));
    readback.requiresDouyinEvidence = true;
    const auto stillPlaying = readbackSource(PlaybackState::playing, "com.bytedance.douyin.desktop");
    // 0.3 + 0.08 is 0.38, below 0.6, so one more reading is allowed. The second attempt is the
    // last even though 0.4 + 0.08 would still fit.
    EXPECT_EQ(decide(readback, stillPlaying, 1, 0.3), Decision::waiting);
    EXPECT_EQ(decide(readback, stillPlaying, 2, 0.4), Decision::unconfirmed);
    EXPECT_EQ(decide(readback, stillPlaying, 1, 0.52), Decision::unconfirmed)
        << "0.52 + 0.08 is not below 0.6";
    EXPECT_EQ(decide(readback, readbackSource(PlaybackState::paused, "com.bytedance.douyin.desktop"), 1, 0.3),
              Decision::confirmed);
    // Paused is what was asked for, yet a source that reports its control as unsupported does not
    // confirm it.
    auto blocked = readbackSource(PlaybackState::paused, "com.bytedance.douyin.desktop");
    blocked.availability = MediaControlAvailability::unsupported;
    EXPECT_EQ(decide(readback, blocked, 1, 0.3), Decision::unconfirmed);
}

TEST(MediaControlReadback, YoukuNeedsItsLogOrAnAdjacentEpisode) {
    const std::string youku = "com.youku.mac";
    auto toggle = readbackRecord(MediaAction::toggle, readbackSource(PlaybackState::playing, youku,
                                                                     "Show 第12集-Show-视频在线观看-优酷"));
    toggle.requiresYoukuEvidence = true;
    const auto paused = readbackSource(PlaybackState::paused, youku, "Show 第12集-Show-视频在线观看-优酷");
    // The source already says paused, but without log evidence that is not enough: attempts at
    // 0.45, 0.9 and 1.35 keep waiting, and the fourth gives up.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(decide(toggle, paused, attempt, 0.45 * attempt), Decision::waiting) << attempt;
    }
    EXPECT_EQ(decide(toggle, paused, 4, 1.8), Decision::unconfirmed);
    // The evidence confirms with ep12, the item from before the send, paused at 1000.5; with ep13
    // it leaves the decision open.
    toggle.youkuBefore = YoukuPlaybackEvidence{PlaybackState::playing, "ep12", 990.0};
    EXPECT_EQ(decide(toggle, paused, 1, 0.45, YoukuPlaybackEvidence{PlaybackState::paused, "ep12", 1000.5}),
              Decision::confirmed);
    EXPECT_EQ(decide(toggle, paused, 1, 0.45, YoukuPlaybackEvidence{PlaybackState::paused, "ep13", 1000.5}),
              Decision::waiting);

    auto play = readbackRecord(MediaAction::play, readbackSource(PlaybackState::paused, youku,
                                                                 "Show 第12集-Show-视频在线观看-优酷"));
    play.requiresYoukuEvidence = true;
    // The source itself is still paused after a play, so this ends at the first attempt instead of
    // waiting for the log as the toggle did.
    EXPECT_EQ(decide(play, readbackSource(PlaybackState::paused, youku, "Show 第12集-Show-视频在线观看-优酷"),
                     1, 0.45),
              Decision::unconfirmed);

    auto next = readbackRecord(MediaAction::next, readbackSource(PlaybackState::playing, youku,
                                                                 "Show 第12集-Show-视频在线观看-优酷"));
    next.requiresYoukuEvidence = true;
    EXPECT_EQ(
        decide(next, readbackSource(PlaybackState::playing, youku, "Show 第13集-Show-视频在线观看-优酷"), 1,
               0.45),
        Decision::confirmed);
    EXPECT_EQ(
        decide(next, readbackSource(PlaybackState::playing, youku, "Show 第12集-Show-视频在线观看-优酷"), 1,
               0.45),
        Decision::waiting);
    // Episode 11 is the wrong direction for next. It is not taken as a failure at once: the second
    // attempt still waits and the fourth ends it.
    EXPECT_EQ(
        decide(next, readbackSource(PlaybackState::playing, youku, "Show 第11集-Show-视频在线观看-优酷"), 2,
               0.9),
        Decision::waiting);
    EXPECT_EQ(
        decide(next, readbackSource(PlaybackState::playing, youku, "Show 第11集-Show-视频在线观看-优酷"), 4,
               2.2),
        Decision::unconfirmed);
}

TEST(MediaControlReadback, TencentEvidenceMustBeFreshAndOfTheSamePlayback) {
    const std::string tencent = "com.tencent.tenvideo";
    auto toggle = readbackRecord(MediaAction::toggle, readbackSource(PlaybackState::playing, tencent));
    toggle.requiresTencentEvidence = true;
    toggle.tencentBefore = TencentPlaybackEvidence{"c", "i", 900.0, PlaybackState::playing, 950.0};
    auto after = readbackSource(PlaybackState::paused, tencent);
    auto evidence = [](double changedAt) {
        return TencentPlaybackEvidence{"c", "i", 900.0, PlaybackState::paused, changedAt};
    };
    // A change slightly before the send is still accepted: 999.9995 passes and 999.998 does not,
    // so the tolerance lies between 0.0005 and 0.002.
    EXPECT_EQ(decide(toggle, after, 1, 0.45, {}, {}, evidence(1000.0 - 0.0005)), Decision::confirmed);
    EXPECT_EQ(decide(toggle, after, 1, 0.45, {}, {}, evidence(1000.0 - 0.002)), Decision::waiting);
    // Fresh evidence of another item settles the matter at once; more waiting could not make it
    // the same playback.
    auto otherItem = evidence(1001.0);
    otherItem.item = "j";
    EXPECT_EQ(decide(toggle, after, 1, 0.45, {}, {}, otherItem), Decision::unconfirmed);

    auto next = readbackRecord(MediaAction::next, readbackSource(PlaybackState::playing, tencent));
    const TencentEpisodeID e12{"abcdefghijklmno", "vid00000012"};
    const TencentEpisodeID e13{"abcdefghijklmno", "vid00000013"};
    const TencentEpisodeID e20{"abcdefghijklmno", "vid00000020"};
    const TencentPlaybackEntry current{e12, 12, "c", "i", 900.0, PlaybackState::playing};
    // The transition holds the entry being left, the episode expected and the time of the send. An
    // entry for e13 with 1001.0 confirms, the unchanged current entry waits, and e20, which is
    // neither, ends it.
    next.tencentTransition = TencentEpisodeTransition{current, e13, 1000.0};
    EXPECT_EQ(decide(next, readbackSource(PlaybackState::playing, tencent), 1, 0.45, {},
                     TencentPlaybackEntry{e13, 13, "c", "j", 1001.0, PlaybackState::playing}),
              Decision::confirmed);
    EXPECT_EQ(decide(next, readbackSource(PlaybackState::playing, tencent), 1, 0.45, {}, current),
              Decision::waiting);
    EXPECT_EQ(decide(next, readbackSource(PlaybackState::playing, tencent), 1, 0.45, {},
                     TencentPlaybackEntry{e20, 20, "c", "k", 950.0, PlaybackState::playing}),
              Decision::unconfirmed)
        << "another playback started before the send";
}

}  // namespace
