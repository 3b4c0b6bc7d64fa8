/*
 * Checks the values that lie between playback evidence and what a media source finally shows.
 * Evidence becomes an entry, an entry can confirm an episode change, and an inspection is written
 * onto a MediaSource. The fixtures describe episode 4 of one show with episode 5 as its next, and
 * the source starts with outdated values so that a test can tell what was overwritten from what
 * was kept. Target equality, issue codes and the repair of broken UTF-8 are tested on their own.
 */
#include <gtest/gtest.h>

#include "Orvantis/Adapters/RepairingUtf8.hpp"
#include "Orvantis/Adapters/TencentMediaTarget.hpp"
#include "Orvantis/Adapters/TencentPlaybackInspection.hpp"

namespace orvanta {
namespace {

// Both IDs share the cid and differ only in the vid, so a comparison that looked at the show alone
// would take one for the other.
const TencentEpisodeID recordShowEpisode4{"mzc00200abcdefg", "v0000000004"};
const TencentEpisodeID recordShowEpisode5{"mzc00200abcdefg", "v0000000005"};

TEST(TencentRecords, EpisodeIdsNeedExactLengthsOfAsciiLettersAndDigits) {
    struct Case {
        std::string cid, vid;
        bool valid;
    };
    // Apart from the empty pair, each refused case breaks one rule: a length off by one in either
    // direction, or one character that is no ASCII letter or digit. The "é" takes two bytes in
    // UTF-8, so that cid has the right 15 bytes and fails only because of the character.
    const Case cases[] = {
        {"mzc00200abcdefg", "v0000000004", true},  {"MZC00200ABCDEF9", "ABCDEFGHIJK", true},
        {"mzc00200abcdef", "v0000000004", false},  {"mzc00200abcdefgh", "v0000000004", false},
        {"mzc00200abcdefg", "v000000004", false},  {"mzc00200abcdefg", "v00000000004", false},
        {"mzc00200abcd-fg", "v0000000004", false}, {"mzc00200abcdefg", "v00000_0004", false},
        {"mzc00200abcdéf", "v0000000004", false},  {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TencentEpisodeID::validated(c.cid, c.vid).has_value(), c.valid) << c.cid << " " << c.vid;
    }
}

// The start at 1000 and the state change at 1010 differ on purpose: a mix-up of the two times
// would show in the entry.
TencentPlaybackEvidence recordEvidence() {
    return {
        "0x1", "0xa", 1000.0, MediaPlaybackState::paused, 1010.0, recordShowEpisode4, 4, recordShowEpisode5};
}

TEST(TencentRecords, OnlyEvidenceWithIdAndNumberMakesAnEntry) {
    auto evidence = recordEvidence();
    const auto entry = TencentPlaybackEntry::fromEvidence(evidence);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (TencentPlaybackEntry{recordShowEpisode4, 4, "0x1", "0xa", 1000.0,
                                            MediaPlaybackState::paused, recordShowEpisode5, 1010.0}));
    evidence.episodeNumber.reset();
    EXPECT_FALSE(TencentPlaybackEntry::fromEvidence(evidence));
    // The evidence is restored first, so the missing ID is the only reason for the second refusal.
    evidence = recordEvidence();
    evidence.episodeID.reset();
    EXPECT_FALSE(TencentPlaybackEntry::fromEvidence(evidence));
}

TEST(TencentRecords, ConfirmationNeedsTheExpectedEpisodeInANewPlaybackFromTheSendOn) {
    const TencentPlaybackEntry before{recordShowEpisode4,         4, "0x1", "0xa", 1000.0,
                                      MediaPlaybackState::playing};
    // The command goes out at 2000 and expects episode 5. A playback that starts exactly at 2000
    // confirms it; one from 1999.999 does not.
    const TencentEpisodeTransition transition{before, recordShowEpisode5, 2000.0};
    // The number stays 5 whatever ID is passed, so the case with the ID of episode 4 shows that a
    // fitting number does not make up for the wrong ID.
    auto after = [](double startedAt, std::string item, TencentEpisodeID id) {
        return TencentPlaybackEntry{id, 5, "0x1", std::move(item), startedAt, MediaPlaybackState::playing};
    };
    EXPECT_TRUE(TencentPlaybackEntry::confirms(after(2000.0, "0xb", recordShowEpisode5), transition));
    EXPECT_FALSE(TencentPlaybackEntry::confirms(after(1999.999, "0xb", recordShowEpisode5), transition));
    EXPECT_FALSE(TencentPlaybackEntry::confirms(after(2001.0, "0xb", recordShowEpisode4), transition));
    EXPECT_FALSE(TencentPlaybackEntry::confirms(std::nullopt, transition));
    // The very playback from before the command never confirms it, whatever its state.
    const TencentEpisodeTransition toSame{before, recordShowEpisode4, 900.0};
    auto paused = before;
    paused.state = MediaPlaybackState::paused;
    EXPECT_FALSE(TencentPlaybackEntry::confirms(paused, toSame));
}

// The version counts too, so an application updated in place is another target. The launch time
// does as well: the same process number with a start 0.1 s later is a different run.
TEST(TencentRecords, TargetsAreTheSameInstanceOnlyWhenAllFieldsAgree) {
    const TencentMediaTarget target{"com.tencent.tenvideo", 42, 1000.5, "/usr/share/applications/a.desktop"};
    auto updated = target;
    updated.version = "1.0";
    EXPECT_NE(target, updated);
    EXPECT_EQ(target,
              (TencentMediaTarget{"com.tencent.tenvideo", 42, 1000.5, "/usr/share/applications/a.desktop"}));
    auto relaunched = target;
    relaunched.launchedAt = 1000.6;
    EXPECT_NE(target, relaunched);
}

// The text must match to the letter: lower case or a trailing space gives no issue.
TEST(TencentRecords, IssueCodesReadBackOnlyExactly) {
    for (const auto issue : {TencentControlIssue::readFailed, TencentControlIssue::unsupported,
                             TencentControlIssue::targetChanged, TencentControlIssue::disabled}) {
        EXPECT_EQ(tencentControlIssueFromCode(tencentControlIssueCode(issue)), issue);
    }
    EXPECT_FALSE(tencentControlIssueFromCode("media_target_changed"));
    EXPECT_FALSE(tencentControlIssueFromCode("MEDIA_TARGET_CHANGED "));
}

// Diagnostic, control issue, title and state are filled with values a successful inspection has to
// replace.
MediaSource recordSource(std::string bundle = "com.tencent.tenvideo") {
    MediaSource source;
    source.id = "s";
    source.bundleIdentifier = std::move(bundle);
    source.title = "Window title";
    source.state = MediaPlaybackState::unknown;
    source.diagnostic = MediaDiagnostic::readTimeout;
    source.controlIssue = "OLD";
    return source;
}

TencentEpisodeContext recordContext(bool previous, bool next) {
    TencentEpisodeContext context;
    context.current = {recordShowEpisode4, 4, "Episode four"};
    if (previous) context.previous = TencentEpisode{{"mzc00200abcdefg", "v0000000003"}, 3, "Three"};
    if (next) context.next = TencentEpisode{recordShowEpisode5, 5, "Five"};
    return context;
}

TEST(TencentRecords, InspectionsBecomeActionsOfferedToThePhone) {
    using A = MediaAction;
    struct Case {
        bool previous, next, pending;
        std::vector<MediaAction> actions;
    };
    // While a navigation is pending, previous and next are withheld although both episodes are
    // known, so no second change can be asked for on top of the first. Play, pause and toggle
    // stay. The vectors are compared whole, so the order of the actions is fixed as well.
    const Case cases[] = {
        {true, true, false, {A::toggle, A::play, A::pause, A::previous, A::next}},
        {false, true, false, {A::toggle, A::play, A::pause, A::next}},
        {true, true, true, {A::toggle, A::play, A::pause}},
    };
    for (const auto& c : cases) {
        auto source = recordSource();
        // With no issue, the old diagnostic and control issue are cleared, the title comes from
        // the current episode and the state from the playback evidence.
        applyTencentInspection(source, {.episodeContext = recordContext(c.previous, c.next),
                                        .navigationPending = c.pending,
                                        .playback = recordEvidence(),
                                        .episodeNavigationStatus = "loading"});
        EXPECT_EQ(source.actions, c.actions);
        EXPECT_EQ(source.availability, MediaControlAvailability::ready);
        EXPECT_FALSE(source.diagnostic);
        EXPECT_FALSE(source.controlIssue);
        EXPECT_EQ(source.title, "Episode four");
        EXPECT_EQ(source.state, MediaPlaybackState::paused);
        EXPECT_EQ(source.episodeNavigationStatus, "loading");
        EXPECT_EQ(source.kind, "application");
    }
}

TEST(TencentRecords, AnIssueLeavesNoActionsButStillNamesTheEpisode) {
    struct Case {
        TencentControlIssue issue;
        std::optional<MediaDiagnostic> diagnostic;
        std::optional<std::string> controlIssue;
    };
    // A failed read is reported as a diagnostic, the other issues as a control issue, and the
    // field not used is emptied. The disabled case carries a sentence where its neighbours carry a
    // code.
    const Case cases[] = {
        {TencentControlIssue::readFailed, MediaDiagnostic::readFailed, std::nullopt},
        {TencentControlIssue::unsupported, std::nullopt, "MEDIA_TENCENT_UNSUPPORTED"},
        {TencentControlIssue::targetChanged, std::nullopt, "MEDIA_TARGET_CHANGED"},
        {TencentControlIssue::disabled, std::nullopt, "Remote control is disabled"},
    };
    for (const auto& c : cases) {
        auto source = recordSource();
        // Context and playback are both supplied, yet only the title is taken from them. Actions
        // stay empty even though a previous and a next episode exist.
        applyTencentInspection(source, {.issue = c.issue,
                                        .episodeContext = recordContext(true, true),
                                        .playback = recordEvidence(),
                                        .episodeNavigationStatus = "retrying"});
        EXPECT_TRUE(source.actions.empty());
        EXPECT_EQ(source.availability, MediaControlAvailability::unsupported);
        EXPECT_EQ(source.diagnostic, c.diagnostic);
        EXPECT_EQ(source.controlIssue, c.controlIssue);
        EXPECT_EQ(source.title, "Episode four");
        EXPECT_EQ(source.state, MediaPlaybackState::unknown) << "the state stays with an issue";
        EXPECT_FALSE(source.episodeNavigationStatus);
    }
    auto source = recordSource();
    applyTencentInspection(source, {});
    EXPECT_EQ(source.title, "Window title") << "no context keeps the title";
}

// The inspection carries an issue that would change a player source. Comparing the whole source
// shows that another bundle identifier keeps even its outdated fields.
TEST(TencentRecords, OtherSourcesAreLeftAlone) {
    const auto browser = recordSource("org.mozilla.firefox");
    auto source = browser;
    applyTencentInspection(source, {.issue = TencentControlIssue::unsupported});
    EXPECT_EQ(source, browser);
}

TEST(RepairingUtf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    struct Case {
        std::string bytes, text;
    };
    // A valid beginning that is cut short counts as one unit: F0 9F 98 gives one replacement. A
    // byte that cannot continue starts a new unit: after ED only 80 to 9F may follow, so ED A0 80
    // gives three, and F4 90 80 80 gives four because F4 allows at most 8F. Some literals are
    // split because a hex escape would otherwise swallow the following "a" or "b" as another
    // digit.
    const Case cases[] = {
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xE7\xAC\xAC", "\xE7\xAC\xAC"},  // a whole character stays
        {"\xE7\xAC", "\uFFFD"},            // cut at the end: one replacement
        {"\xE7\xAC"
         "a",
         "\uFFFDa"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead is never valid
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98", "\uFFFD"},                        // a cut four-byte form
        {"\x80\x80", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUTF8Repairing(c.bytes), c.text);
}

}  // namespace
}  // namespace orvanta
