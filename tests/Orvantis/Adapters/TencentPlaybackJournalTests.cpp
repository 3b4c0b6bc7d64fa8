/*
 * Writes player log lines by hand, feeds them to TencentPlaybackJournal and checks which playback
 * evidence is left. The line builders share defaults that belong together, so an announcement
 * followed by a start gives evidence until a test changes one part. Most tests pass the whole text
 * to a fresh journal in one call; those about state carried between calls keep a journal of their
 * own and feed it step by step. Order matters throughout: an item is announced first, then
 * started, and only then paused, resumed or released. The last test checks the time formats by
 * which lines and file names are dated.
 */
#include <gtest/gtest.h>

#include "Orvantis/Adapters/TencentLogTime.hpp"
#include "Orvantis/Adapters/TencentPlaybackJournal.hpp"

namespace orvanta {
namespace {

// Lines dated before this launch time are not taken. The tests place theirs from 10 s after it,
// far inside the hour that ends at journalNow, so only the cases about the limits come near them.
constexpr double journalLaunch = 1'700'000'000.0;
constexpr double journalNow = journalLaunch + 3600;

// The closing newline matters: the journal holds text without one back as an unfinished line, so a
// line built without it would have no effect yet.
std::string journalLine(double time, std::string_view controller, std::string_view rest) {
    return tencentLogTime::formatLineTime(time) +
           " [I][Player] <QLVPlayerController: " + std::string(controller) + "> " + std::string(rest) + "\n";
}
// The defaults announce item 0xa on controller 0x1a in scene 1, the scene whose playback becomes
// evidence. They match the defaults of startPlay.
std::string willPlay(double t, std::string_view controller = "0x1a", std::string_view scene = "1",
                     std::string_view item = "<QLVVodPlayerItem: 0xa>") {
    return journalLine(t, controller,
                       "will play with ` scene:" + std::string(scene) + " " + std::string(item));
}
// The default cid has 15 characters and the vid 11, the lengths a valid episode ID needs, and the
// title yields episode number 4. The item must equal the announced one or the start is not
// accepted.
std::string startPlay(double t, std::string_view controller = "0x1a", std::string_view item = "0xa",
                      std::string_view cid = "mzc00200abcdefg", std::string_view title = "第4集") {
    return journalLine(t, controller,
                       "did start play with item:<QLVVodPlayerItem: " + std::string(item) +
                           "> <cid:" + std::string(cid) + ", vid:v0000000004, title:" + std::string(title) +
                           ", duration:1440>");
}

// A new journal for each call keeps one case's controllers from competing with those of the next.
std::optional<TencentPlaybackEvidence> journalEvidence(const std::string& text) {
    TencentPlaybackJournal journal;
    journal.consume(text, journalLaunch, journalNow);
    return journal.evidence();
}

// The start line, not the announcement, sets both times: announced at t and started at t + 1, the
// playback has startedAt and stateChangedAt at t + 1.
TEST(TencentPlaybackJournal, AnnouncedAndStartedItemGivesEvidence) {
    const double t = journalLaunch + 10;
    const auto evidence = journalEvidence(willPlay(t) + startPlay(t + 1));
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->controller, "0x1a");
    EXPECT_EQ(evidence->item, "0xa");
    EXPECT_DOUBLE_EQ(evidence->startedAt, t + 1);
    EXPECT_EQ(evidence->state, MediaPlaybackState::playing);
    EXPECT_DOUBLE_EQ(evidence->stateChangedAt, t + 1);
    EXPECT_EQ(evidence->episodeID, (TencentEpisodeID{"mzc00200abcdefg", "v0000000004"}));
    EXPECT_EQ(evidence->episodeNumber, 4);
}

TEST(TencentPlaybackJournal, PauseAndResumeFollowOnlyNewerLinesOfTheSameItem) {
    const double t = journalLaunch + 10;
    const auto base = willPlay(t) + startPlay(t + 1);
    struct Case {
        std::string lines;
        MediaPlaybackState state;
        double changedAt;
    };
    // With item 0xa playing since t + 1, a pause at t + 5 applies if it names 0xa or no item at
    // all. One that names 0xb is ignored, and so is one dated t + 0.5, because it is older than
    // the start. Both "did resume" and "did play" end a pause.
    const Case cases[] = {
        {journalLine(t + 5, "0x1a", "did pause with <QLVVodPlayerItem: 0xa>"), MediaPlaybackState::paused,
         t + 5},
        {journalLine(t + 5, "0x1a", "did pause with something"), MediaPlaybackState::paused, t + 5},
        {journalLine(t + 5, "0x1a", "did pause with <QLVVodPlayerItem: 0xb>"), MediaPlaybackState::playing,
         t + 1},
        {journalLine(t + 0.5, "0x1a", "did pause with <QLVVodPlayerItem: 0xa>"), MediaPlaybackState::playing,
         t + 1},
        {journalLine(t + 5, "0x1a", "did pause with x") + journalLine(t + 6, "0x1a", "did resume with x"),
         MediaPlaybackState::playing, t + 6},
        {journalLine(t + 5, "0x1a", "did pause with x") + journalLine(t + 6, "0x1a", "did play with x"),
         MediaPlaybackState::playing, t + 6},
    };
    // An ignored line shows up as the untouched base state, playing since t + 1, so checking the
    // time as well as the state tells "ignored" from "applied with the same state".
    for (const auto& c : cases) {
        const auto evidence = journalEvidence(base + c.lines);
        ASSERT_TRUE(evidence) << c.lines;
        EXPECT_EQ(evidence->state, c.state) << c.lines;
        EXPECT_DOUBLE_EQ(evidence->stateChangedAt, c.changedAt) << c.lines;
    }
}

TEST(TencentPlaybackJournal, LinesThatDoNotFitChangeNothingOrClearThePlayback) {
    const double t = journalLaunch + 10;
    struct Case {
        std::string text;
        bool hasEvidence;
        const char* why;
    };
    // Evidence needs exactly one candidate controller. A scene-2 controller is no candidate, but
    // one known only from a pause has no scene and does count, so the pause from 0x3c hides the
    // playback of 0x1a. Items are matched by address and not by class: a live announcement of 0xa
    // accepts a start that names a Vod item 0xa. A start for 0xc, which was not announced, also
    // removes the playback of 0xa.
    const Case cases[] = {
        {willPlay(t) + startPlay(journalLaunch - 1), false, "a start before the launch"},
        {willPlay(t) + startPlay(journalNow + 2.5), false, "a start more than 2 s in the future"},
        {willPlay(t) + startPlay(journalNow + 2.0), true, "2 s ahead is still taken"},
        {willPlay(t) + "2024-13-01 00:00:00.000 <QLVPlayerController: 0x1a> did start play with item:"
                       "<QLVVodPlayerItem: 0xa>\n",
         false, "no time"},
        {willPlay(t, "0x1a", "1", "<QLVLivePlayerItem: 0xa>") + startPlay(t + 1), true,
         "a live announcement of the same address"},
        {willPlay(t) + startPlay(t + 1, "0x1a", "0xb"), false, "another item than announced"},
        {willPlay(t, "0x1a", "2") + startPlay(t + 1), false, "scene 2"},
        {journalLine(t, "0x1a", "will play with <QLVVodPlayerItem: 0xa>") + startPlay(t + 1), false,
         "no scene"},
        {willPlay(t) + startPlay(t + 1) + journalLine(t + 2, "0x1a", "playerControl dealloc: done"), false,
         "released"},
        {willPlay(t) + startPlay(t + 1) + journalLine(t + 2, "0x1a", "call stop with error. x"), false,
         "stopped"},
        {willPlay(t) + startPlay(t + 1) + journalLine(t + 2, "0x1a", "did stop with reason"), false,
         "stopped"},
        {willPlay(t) + startPlay(t + 1) + willPlay(t + 2, "0x2b") + startPlay(t + 3, "0x2b"), false,
         "two scene-1 controllers"},
        {willPlay(t) + startPlay(t + 1) + journalLine(t + 2, "0x3c", "did pause with x"), false,
         "a pause adds an empty record, a second candidate"},
        {willPlay(t) + startPlay(t + 1) + willPlay(t + 2, "0x2b", "2"), true,
         "another scene does not compete"},
        {willPlay(t) + startPlay(t + 1) + startPlay(t + 2, "0x1a", "0xc"), false,
         "a new start clears the old"},
    };
    for (const auto& c : cases) EXPECT_EQ(journalEvidence(c.text).has_value(), c.hasEvidence) << c.why;
}

TEST(TencentPlaybackJournal, EpisodeNumbersAndIdsAreCheckedOnTheStartLine) {
    const double t = journalLaunch + 10;
    struct Case {
        std::string cid, title;
        std::optional<std::int64_t> number;
        bool hasID;
    };
    // Episode numbers run from 1 to 10000. Twenty nines do not fit into 64 bits and give no number
    // instead of a wrapped one. Number and ID are judged apart: a cid of 14 characters loses the
    // ID but keeps number 7.
    const Case cases[] = {
        {"mzc00200abcdefg", "第10000集", 10000, true},
        {"mzc00200abcdefg", "第0集", std::nullopt, true},
        {"mzc00200abcdefg", "第10001集", std::nullopt, true},
        {"mzc00200abcdefg", "第99999999999999999999集", std::nullopt, true},
        {"mzc00200abcdef", "第7集", 7, false},
    };
    // A bad number or ID leaves its own field empty; the evidence itself must still be there.
    for (const auto& c : cases) {
        const auto evidence = journalEvidence(willPlay(t) + startPlay(t + 1, "0x1a", "0xa", c.cid, c.title));
        ASSERT_TRUE(evidence);
        EXPECT_EQ(evidence->episodeNumber, c.number) << c.title;
        EXPECT_EQ(evidence->episodeID.has_value(), c.hasID) << c.cid;
    }
}

// The next item arrives in a later call than the start, so it has to be attached to the record the
// journal kept for controller 0x1a.
TEST(TencentPlaybackJournal, TheAnnouncedNextItemFollowsTheRecord) {
    const double t = journalLaunch + 10;
    TencentPlaybackJournal journal;
    journal.consume(willPlay(t) + startPlay(t + 1), journalLaunch, journalNow);
    journal.consume(
        journalLine(t + 2, "0x1a", "call set nextItem to <cid:mzc00200abcdefg, vid:v0000000005, x>"),
        journalLaunch, journalNow);
    ASSERT_TRUE(journal.evidence());
    EXPECT_EQ(journal.evidence()->next, (TencentEpisodeID{"mzc00200abcdefg", "v0000000005"}));
    // A nextItem line without a readable ID clears the earlier one; otherwise an outdated next
    // episode would stay on offer.
    journal.consume(journalLine(t + 3, "0x1a", "call set nextItem to nothing"), journalLaunch, journalNow);
    EXPECT_FALSE(journal.evidence()->next);
}

// The player writes whatever it likes into one line; a value as long as the reader lets a line
// grow must be read like a short one, without the reader's thread running out of stack.
TEST(TencentPlaybackJournal, ValuesAsLongAsALineAreRead) {
    const double t = journalLaunch + 10;
    // Controller and item are 30,002 characters each and the cid 40,000, so the start line is
    // longer than 100,000 characters. The values use only characters allowed at their place, which
    // makes the reader run through them to the end.
    const std::string controller = "0x" + std::string(30'000, 'f');
    const std::string item = "0x" + std::string(30'000, '9');
    const std::string cid(40'000, 'q');
    const auto evidence = journalEvidence(willPlay(t, controller, "1", "<QLVVodPlayerItem: " + item + ">") +
                                          startPlay(t + 1, controller, item, cid));
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->controller, controller);
    EXPECT_EQ(evidence->item, item);
    EXPECT_FALSE(evidence->episodeID) << "a show id must have 15 characters";

    // Here the cid has no closing of its own, and the newline added by journalLine stands between
    // it and the vid. The reader has to give up after 40,000 characters and return no ID.
    const std::string unclosed = journalLine(t, "0x1a", "will play with <cid:" + cid);
    EXPECT_FALSE(TencentPlaybackJournal::episodeID(unclosed + ", vid:v0000000004,"));
}

// Each value is the first place where its opening, its characters and its closing stand whole.
TEST(TencentPlaybackJournal, AValueIsTheFirstWholeOne) {
    struct Case {
        std::string rest;
        std::optional<std::string> item;
    };
    // A failed place does not end the search. "0x>" has no digits, "0x1A" has a capital, the third
    // case lacks its closing and the fourth its "0x"; in each the reader goes on to the next item
    // and takes that address. Vod, Live and LocalFile items are accepted, the Other class is not.
    const Case cases[] = {
        {"will play with <QLVVodPlayerItem: 0x> <QLVLivePlayerItem: 0x2b>", "0x2b"},
        {"will play with <QLVVodPlayerItem: 0x1A> <QLVLocalFilePlayerItem: 0x3c>", "0x3c"},
        {"will play with <QLVVodPlayerItem: 0x1a <QLVVodPlayerItem: 0x4d>", "0x4d"},
        {"will play with <QLVVodPlayerItem: 1a> <QLVLivePlayerItem: 0x5e>>", "0x5e"},
        {"will play with <QLVOtherPlayerItem: 0x1a>", std::nullopt},
        {"will play with <QLVVodPlayerItem: 0x1a", std::nullopt},
    };
    for (const auto& c : cases) {
        TencentPlaybackJournal journal;
        journal.consume(journalLine(journalLaunch + 1, "0x1a", c.rest), journalLaunch, journalNow);
        // The record must exist even when no item could be read. It is counted before the lookup
        // below because operator[] would insert an empty record and hide a missing one.
        ASSERT_EQ(journal.players.count("0x1a"), 1u) << c.rest;
        EXPECT_EQ(journal.players["0x1a"].item, c.item) << c.rest;
    }
    TencentPlaybackJournal journal;
    // The same rule for the other two values: the controllers "0x" and "0x7g" are passed over for
    // 0x2f, and "scene:x" for scene 12.
    journal.consume(tencentLogTime::formatLineTime(journalLaunch + 1) +
                        " <QLVPlayerController: 0x> <QLVPlayerController: 0x7g> "
                        "<QLVPlayerController: 0x2f> will play with ` scene:x ` scene:12 \n",
                    journalLaunch, journalNow);
    ASSERT_EQ(journal.players.count("0x2f"), 1u);
    EXPECT_EQ(journal.players["0x2f"].scene, 12);
}

TEST(TencentPlaybackJournal, CutLinesWaitAndOverlongOnesEmptyTheJournal) {
    const double t = journalLaunch + 10;
    const auto start = startPlay(t + 1);
    TencentPlaybackJournal journal;
    // The first 30 bytes end inside the start line. They wait in the journal until the next call
    // brings the rest, and the joined line is then read as one.
    journal.consume(willPlay(t) + start.substr(0, 30), journalLaunch, journalNow);
    EXPECT_FALSE(journal.evidence()) << "a line is incomplete";
    journal.consume(start.substr(30), journalLaunch, journalNow);
    EXPECT_TRUE(journal.evidence());

    // One byte above the limit without a newline drops the waiting text and also the known
    // players, since the lost part may have changed their state.
    journal.consume(std::string(TencentPlaybackJournal::maximumIncompleteBytes + 1, 'x'), journalLaunch,
                    journalNow);
    EXPECT_TRUE(journal.players.empty());
    EXPECT_TRUE(journal.incomplete.empty());

    std::string many;
    // The step before left the journal empty, so these are exactly 65 different controllers, 0x100
    // to 0x164. The last one clears the 64 before it as well.
    for (int i = 0; i < 65; ++i) many += willPlay(t, "0x" + std::to_string(100 + i), "2");
    journal.consume(many, journalLaunch, journalNow);
    EXPECT_TRUE(journal.players.empty()) << "a 65th controller empties the journal";
}

TEST(TencentLogTime, NamesAndLineTimesMustReadBackExactly) {
    // This is a whole second, because file names carry no fraction. Formatting and reading back
    // gives the same value, so the test needs no fixed text for the good case.
    const double t = 1'706'702'400.0;
    const auto name = tencentLogTime::formatFileName(t);
    EXPECT_EQ(tencentLogTime::fileNameDate(name), t);
    // Refused in turn: a month of one digit, a day February does not have, another extension and a
    // leading space.
    EXPECT_FALSE(tencentLogTime::fileNameDate("play 2024-1-31 12-00-00.log"));
    EXPECT_FALSE(tencentLogTime::fileNameDate("play 2024-02-30 12-00-00.log"));
    EXPECT_FALSE(tencentLogTime::fileNameDate("play 2024-01-31 12-00-00.txt"));
    EXPECT_FALSE(tencentLogTime::fileNameDate(" play 2024-01-31 12-00-00.log"));
    // A quarter second is exact both in milliseconds and as a double, so plain equality holds.
    // Text after the time is allowed, but two fraction digits or hour 24 are not.
    const auto line = tencentLogTime::formatLineTime(t + 0.25) + " rest";
    EXPECT_EQ(tencentLogTime::journalLineTimestamp(line), t + 0.25);
    EXPECT_FALSE(tencentLogTime::journalLineTimestamp("2024-01-31 12:00:00.00"));
    EXPECT_FALSE(tencentLogTime::journalLineTimestamp("2024-01-31 24:00:00.000"));
}

}  // namespace
}  // namespace orvanta
