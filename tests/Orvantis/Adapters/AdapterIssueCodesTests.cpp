/*
 * Checks how adapter problems become fixed texts and how these reach the state shown to the user.
 * Tables of literal codes run through one shared helper in both directions, and near misses must
 * read back as nothing. Further tables feed whole inspections to the two adapters and compare the
 * availability, diagnostic, control issue and actions that come out. The last test covers when a
 * single player may be asked for playback evidence. Each case starts from a freshly built value,
 * so no case depends on another.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Adapters/DouyinAXIssue.hpp"
#include "Orvantis/Adapters/DouyinMediaClient.hpp"
#include "Orvantis/Adapters/MediaCandidate.hpp"
#include "Orvantis/Adapters/TencentPlaybackInspection.hpp"
#include "Orvantis/Adapters/YoukuAXIssue.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"
#include "Orvantis/Adapters/YoukuPlayback.hpp"

// The phone shows these texts and matches on them, and the web player is found by its class
// names: each is pinned letter for letter here, where a round trip through the code's own table
// would let a misspelling pass.
namespace orvanta {
namespace {

// Pairs an enum value with its literal text. The code is a view, so it must point to text that
// lives as long as the table; string literals do.
template <class Issue>
struct IssueCodeCase {
    Issue issue;
    std::string_view code;
};

// Each issue writes exactly its code, and its code (only that one) reads back as the issue.
template <class Issue, std::size_t count, class Write, class Read>
void expectExactCodes(const IssueCodeCase<Issue> (&cases)[count], Write write, Read read) {
    // The array is taken by reference, so its length is deduced and a new row is covered without
    // changing a count. Codes must be unique within a table: if two issues shared one, reading it
    // back could match only one of them.
    for (const auto& c : cases) {
        EXPECT_EQ(write(c.issue), c.code);
        // The reader gives an optional, so an unknown code compares unequal to the issue and fails
        // here without being unwrapped.
        EXPECT_EQ(read(c.code), c.issue) << c.code;
    }
}

// Two forms stand side by side: codes with the MEDIA_DIAGNOSTIC: prefix, which end up as a
// diagnostic, and the others, which are passed on whole as the control issue. The inspection test
// further down relies on the same split.
const IssueCodeCase<DouyinAXIssue> douyinIssueCodes[] = {
    {DouyinAXIssue::permission, "MEDIA_DIAGNOSTIC:accessibilityPermission"},
    {DouyinAXIssue::timeout, "MEDIA_DIAGNOSTIC:readTimeout"},
    {DouyinAXIssue::readFailed, "MEDIA_DIAGNOSTIC:readFailed"},
    {DouyinAXIssue::noPlayer, "MEDIA_DIAGNOSTIC:noPlayerWindow"},
    {DouyinAXIssue::editableFocus, "MEDIA_DIAGNOSTIC:editableFocus"},
    {DouyinAXIssue::unknownFocus, "MEDIA_DIAGNOSTIC:unknownFocus"},
    {DouyinAXIssue::targetChanged, "MEDIA_TARGET_CHANGED"},
    {DouyinAXIssue::unsupported, "MEDIA_UNSUPPORTED"},
    {DouyinAXIssue::foregroundRequired, "MEDIA_FOREGROUND_REQUIRED"},
    {DouyinAXIssue::disabled, "Remote control is disabled"},
};

// Texts a careless reader might take for a code: another letter case, a trailing blank, the
// prefix alone, another adapter's code.
constexpr std::string_view nearMissCodes[] = {"media_target_changed",       "MEDIA_TARGET_CHANGED ",
                                              "MEDIA_DIAGNOSTIC:",          "remote control is disabled",
                                              "MEDIA_YOUKU_AX_UNAVAILABLE", ""};

TEST(AdapterIssueCodes, EachShortVideoIssueHasItsExactTextAndOnlyThatTextReadsBack) {
    // rawValue is overloaded for several enums, so its bare name could not be deduced as a
    // template argument. The lambda picks the overload by its parameter type; the reader has a
    // name of its own and is passed directly.
    expectExactCodes(
        douyinIssueCodes, [](DouyinAXIssue issue) { return rawValue(issue); }, douyinAXIssueFromRawValue);
    for (const auto text : nearMissCodes) EXPECT_FALSE(douyinAXIssueFromRawValue(text)) << text;
}

// These names are only written, never parsed, so there is no reading back to check.
TEST(AdapterIssueCodes, TheShortVideoPlayersControlsAreFoundByTheirExactClassNames) {
    EXPECT_EQ(rawValue(DouyinPlaybackControl::toggle), "xgplayer-play");
    EXPECT_EQ(rawValue(DouyinPlaybackControl::previous), "xgplayer-playswitch-prev");
    EXPECT_EQ(rawValue(DouyinPlaybackControl::next), "xgplayer-playswitch-next");
}

TEST(AdapterIssueCodes, EachVideoAppIssueHasItsExactTextAndOnlyThatTextReadsBack) {
    // Some texts are shared between adapters, such as MEDIA_TARGET_CHANGED, while others are not.
    // A code therefore has a meaning only together with the adapter it came from.
    const IssueCodeCase<TencentControlIssue> cases[] = {
        {TencentControlIssue::readFailed, "MEDIA_DIAGNOSTIC:readFailed"},
        {TencentControlIssue::unsupported, "MEDIA_TENCENT_UNSUPPORTED"},
        {TencentControlIssue::targetChanged, "MEDIA_TARGET_CHANGED"},
        {TencentControlIssue::disabled, "Remote control is disabled"},
    };
    expectExactCodes(cases, tencentControlIssueCode, tencentControlIssueFromCode);
    for (const auto text : nearMissCodes) EXPECT_FALSE(tencentControlIssueFromCode(text)) << text;
    // This adapter's own text is MEDIA_TENCENT_UNSUPPORTED, so the shorter form must not be taken
    // for it.
    EXPECT_FALSE(tencentControlIssueFromCode("MEDIA_UNSUPPORTED")) << "the short-video player's code";
}

TEST(AdapterIssueCodes, EachVideoPlayerPageIssueHasItsExactTextAndOnlyThatTextReadsBack) {
    // The enum names and the texts do not always correspond: navigationUnavailable is written as
    // MEDIA_UNSUPPORTED and layoutUnavailable as MEDIA_YOUKU_AX_UNAVAILABLE. Renaming an enum
    // value must leave the text alone.
    const IssueCodeCase<YoukuAXIssue> cases[] = {
        {YoukuAXIssue::permission, "MEDIA_DIAGNOSTIC:accessibilityPermission"},
        {YoukuAXIssue::timeout, "MEDIA_DIAGNOSTIC:readTimeout"},
        {YoukuAXIssue::readFailed, "MEDIA_DIAGNOSTIC:readFailed"},
        {YoukuAXIssue::noPlayer, "MEDIA_DIAGNOSTIC:noPlayerWindow"},
        {YoukuAXIssue::targetChanged, "MEDIA_TARGET_CHANGED"},
        {YoukuAXIssue::advertisement, "MEDIA_YOUKU_AD_PLAYING"},
        {YoukuAXIssue::ambiguousPlayer, "MEDIA_YOUKU_AMBIGUOUS_PLAYER"},
        {YoukuAXIssue::layoutUnavailable, "MEDIA_YOUKU_AX_UNAVAILABLE"},
        {YoukuAXIssue::navigationUnavailable, "MEDIA_UNSUPPORTED"},
        {YoukuAXIssue::focusUnavailable, "MEDIA_FOCUS_UNAVAILABLE"},
        {YoukuAXIssue::disabled, "Remote control is disabled"},
    };
    expectExactCodes(
        cases, [](YoukuAXIssue issue) { return rawValue(issue); }, youkuAXIssueFromRawValue);
    // The shared near misses cannot be used here, since MEDIA_YOUKU_AX_UNAVAILABLE among them is a
    // real code of this adapter. Two texts of its own take their place: one in the wrong letter
    // case and one foreign code.
    EXPECT_FALSE(youkuAXIssueFromRawValue("media_youku_ad_playing"));
    EXPECT_FALSE(youkuAXIssueFromRawValue("MEDIA_FOREGROUND_REQUIRED")) << "the short-video player's code";
}

// A source as the phone last saw it, with leftovers that an inspection must replace.
MediaSource douyinSource(std::string bundle = std::string(douyinBundleIdentifier)) {
    MediaSource source;
    source.id = "douyin";
    source.bundleIdentifier = std::move(bundle);
    source.state = MediaPlaybackState::playing;
    source.actions = {MediaAction::toggle};
    source.availability = MediaControlAvailability::ready;
    // Neither this diagnostic nor the "OLD" below is expected by any case, so a field that the
    // inspection forgets to overwrite shows up as a failure.
    source.diagnostic = MediaDiagnostic::automationPermission;
    source.controlIssue = "OLD";
    return source;
}

// Each issue sets the availability and exactly one of the other two fields: a diagnostic for the
// prefixed codes, the code's own text for the rest. For example, timeout gives readTimeout and no
// control issue, while targetChanged gives no diagnostic and MEDIA_TARGET_CHANGED.
TEST(AdapterIssueCodes, EachShortVideoIssueShowsAsItsAvailabilityDiagnosticOrControlIssue) {
    using Availability = MediaControlAvailability;
    struct Case {
        DouyinAXIssue issue;
        Availability availability;
        std::optional<MediaDiagnostic> diagnostic;
        std::optional<std::string> controlIssue;
    };
    const Case cases[] = {
        {DouyinAXIssue::permission, Availability::permissionRequired,
         MediaDiagnostic::accessibilityPermission, std::nullopt},
        {DouyinAXIssue::timeout, Availability::unsupported, MediaDiagnostic::readTimeout, std::nullopt},
        {DouyinAXIssue::readFailed, Availability::unsupported, MediaDiagnostic::readFailed, std::nullopt},
        {DouyinAXIssue::noPlayer, Availability::unsupported, MediaDiagnostic::noPlayerWindow, std::nullopt},
        {DouyinAXIssue::editableFocus, Availability::unsupported, MediaDiagnostic::editableFocus,
         std::nullopt},
        {DouyinAXIssue::unknownFocus, Availability::unsupported, MediaDiagnostic::unknownFocus, std::nullopt},
        {DouyinAXIssue::targetChanged, Availability::unsupported, std::nullopt, "MEDIA_TARGET_CHANGED"},
        {DouyinAXIssue::unsupported, Availability::unsupported, std::nullopt, "MEDIA_UNSUPPORTED"},
        {DouyinAXIssue::foregroundRequired, Availability::requiresForeground, std::nullopt,
         "MEDIA_FOREGROUND_REQUIRED"},
        {DouyinAXIssue::disabled, Availability::unsupported, std::nullopt, "Remote control is disabled"},
    };
    for (const auto& c : cases) {
        auto source = douyinSource();
        // The inspection reports paused and offers next, while the source starts as playing with
        // toggle. That way a new state is told from an old one, and the empty action list must
        // come from the issue.
        applyDouyinInspection(source, {.state = MediaPlaybackState::paused,
                                       .issue = c.issue,
                                       .supportedActions = std::vector{MediaAction::next}});
        // Adds the issue's code to every failure message in this round of the loop, since the
        // checks below do not name the case.
        SCOPED_TRACE(std::string(rawValue(c.issue)));
        EXPECT_EQ(source.availability, c.availability);
        EXPECT_EQ(source.diagnostic, c.diagnostic);
        EXPECT_EQ(source.controlIssue, c.controlIssue);
        EXPECT_TRUE(source.actions.empty()) << "an issue offers nothing, whatever was found";
        EXPECT_EQ(source.state, MediaPlaybackState::paused);
        EXPECT_EQ(source.kind, "application");
    }
}

// A list found by the inspection is used as it stands; without one the state decides. Play and
// pause are offered only when the state is known, so unknown gives three actions and playing or
// paused gives five.
TEST(AdapterIssueCodes, AShortVideoInspectionWithoutIssueOffersItsActionsOrThoseOfItsState) {
    using A = MediaAction;
    struct Case {
        MediaPlaybackState state;
        // No value means that the inspection did not say which actions exist. In the last case the
        // list wins over the state: playing alone would offer five actions, but the two listed
        // ones are offered.
        std::optional<std::vector<MediaAction>> supported;
        std::vector<MediaAction> offered;
    };
    const Case cases[] = {
        {MediaPlaybackState::paused, std::nullopt, {A::toggle, A::previous, A::next, A::play, A::pause}},
        {MediaPlaybackState::playing, std::nullopt, {A::toggle, A::previous, A::next, A::play, A::pause}},
        {MediaPlaybackState::unknown, std::nullopt, {A::toggle, A::previous, A::next}},
        {MediaPlaybackState::playing, std::vector{A::previous, A::next}, {A::previous, A::next}},
    };
    for (const auto& c : cases) {
        auto source = douyinSource();
        applyDouyinInspection(source, {.state = c.state, .supportedActions = c.supported});
        // Vectors compare in order, so the sequence of the actions is fixed as well as their set.
        EXPECT_EQ(source.actions, c.offered);
        EXPECT_EQ(source.availability, MediaControlAvailability::ready);
        EXPECT_FALSE(source.diagnostic);
        EXPECT_FALSE(source.controlIssue);
        EXPECT_EQ(source.state, c.state);
    }
    // The bundle identifier decides whether an inspection applies at all. Comparing with a second
    // freshly built source covers all the fields that its equality looks at, the leftovers
    // included.
    auto other = douyinSource("com.example.player");
    applyDouyinInspection(other, {.issue = DouyinAXIssue::permission});
    EXPECT_EQ(other, douyinSource("com.example.player")) << "another application's source is left alone";
}

// Here the issue arrives as text, not as an enum value. A known name after the prefix becomes a
// diagnostic, and anything else is kept unchanged as the control issue, so no problem is lost on
// the way.
TEST(AdapterIssueCodes, AVideoPlayerPageIssueShowsAsItsDiagnosticOrWholeAsTheControlIssue) {
    struct Case {
        std::string issue;
        std::optional<MediaDiagnostic> diagnostic;
        std::optional<std::string> controlIssue;
    };
    const Case cases[] = {
        {"MEDIA_DIAGNOSTIC:accessibilityPermission", MediaDiagnostic::accessibilityPermission, std::nullopt},
        {"MEDIA_DIAGNOSTIC:readTimeout", MediaDiagnostic::readTimeout, std::nullopt},
        {"MEDIA_DIAGNOSTIC:readFailed", MediaDiagnostic::readFailed, std::nullopt},
        {"MEDIA_DIAGNOSTIC:noPlayerWindow", MediaDiagnostic::noPlayerWindow, std::nullopt},
        {"MEDIA_YOUKU_AD_PLAYING", std::nullopt, "MEDIA_YOUKU_AD_PLAYING"},
        {"MEDIA_FOCUS_UNAVAILABLE", std::nullopt, "MEDIA_FOCUS_UNAVAILABLE"},
        // A diagnostic name the phone does not know travels whole rather than as a wrong one.
        {"MEDIA_DIAGNOSTIC:noSuchThing", std::nullopt, "MEDIA_DIAGNOSTIC:noSuchThing"},
    };
    for (const auto& c : cases) {
        // The toggle is offered and has an issue of its own, yet the page's issue takes
        // precedence: the actions are emptied and the toggle's text does not appear in its place.
        // The titles are kept, so the user still sees what is playing.
        const auto info = YoukuWindowInfo::fromInspection({.title = "Episode 3",
                                                           .playerTitles = {"Episode 3"},
                                                           .issue = c.issue,
                                                           .actions = {MediaAction::toggle},
                                                           .toggleIssue = "MEDIA_FOCUS_UNAVAILABLE"});
        EXPECT_EQ(info.diagnostic, c.diagnostic) << c.issue;
        EXPECT_EQ(info.controlIssue, c.controlIssue) << c.issue;
        EXPECT_TRUE(info.nativeActions.empty()) << c.issue;
        EXPECT_EQ(info.title, "Episode 3");
        EXPECT_EQ(info.playerWindowTitles, std::vector<std::string>{"Episode 3"});
    }
    // Without a page issue the actions pass through in their given order. The "X" is a text that
    // would be noticed at once if it leaked into the control issue.
    const auto ready = YoukuWindowInfo::fromInspection(
        {.title = "Episode 3", .actions = {MediaAction::next, MediaAction::toggle}, .toggleIssue = "X"});
    EXPECT_EQ(ready.nativeActions, (std::vector{MediaAction::next, MediaAction::toggle}));
    EXPECT_FALSE(ready.diagnostic);
    EXPECT_FALSE(ready.controlIssue) << "the toggle's own issue shows only as a missing action";
}

// The defaults describe a candidate that qualifies: the right application, a player window, not
// the system's session, and playing. Each case can then change the one property it is about.
MediaCandidate youkuCandidate(std::string id, bool window = true, bool system = false,
                              MediaPlaybackState state = MediaPlaybackState::playing,
                              std::string bundle = std::string(youkuBundleIdentifier)) {
    MediaCandidate candidate;
    candidate.source.id = std::move(id);
    candidate.source.bundleIdentifier = std::move(bundle);
    candidate.source.state = state;
    candidate.hasPlayerWindow = window;
    candidate.isSystemSource = system;
    return candidate;
}

TEST(AdapterIssueCodes, PlaybackEvidenceIsAskedOnlyForTheOneSelectedVideoPlayerWithAWindow) {
    // Differs from a qualifying candidate only in its id and its bundle identifier, so the
    // application is what rules it out.
    const auto music = youkuCandidate("music", true, false, MediaPlaybackState::playing, "org.example.music");
    struct Case {
        const char* what;
        std::vector<MediaCandidate> candidates;
        // The id of the source the user has selected, or no value when nothing is selected. The
        // chosen id below is likewise without a value when no candidate may be asked.
        std::optional<std::string> requested;
        std::optional<std::string> chosen;
    };
    // A match on the requested id is not enough. With y and z both windows of the player, asking
    // for y gives nothing, because the evidence could belong to either; a music source beside y
    // does no harm, as it is another application.
    const Case cases[] = {
        {"the one player, selected", {music, youkuCandidate("y")}, "y", "y"},
        {"paused counts too", {youkuCandidate("y", true, false, MediaPlaybackState::paused)}, "y", "y"},
        {"nothing requested", {youkuCandidate("y")}, std::nullopt, std::nullopt},
        {"another source requested", {music, youkuCandidate("y")}, "music", std::nullopt},
        {"two windows of the player", {youkuCandidate("y"), youkuCandidate("z")}, "y", std::nullopt},
        {"no player window", {youkuCandidate("y", false)}, "y", std::nullopt},
        {"the system's session", {youkuCandidate("y", true, true)}, "y", std::nullopt},
        {"unavailable",
         {youkuCandidate("y", true, false, MediaPlaybackState::unavailable)},
         "y",
         std::nullopt},
        {"no player at all", {music}, "music", std::nullopt},
    };
    for (const auto& c : cases) {
        // The description of the case is added to the message, since two optional ids alone would
        // not tell which row failed.
        EXPECT_EQ(soleFocusableYoukuSourceID(c.candidates, c.requested), c.chosen) << c.what;
    }
}

}  // namespace
}  // namespace orvanta
