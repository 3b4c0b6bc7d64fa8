/*
 * Turns player text and inspection results into typed values: actions, window information,
 * playback evidence and episode identities. parse reads an episode title; fromWindowTitle cuts
 * such a title out of a window title, hands it to parse and has matchesWindowTitle rebuild the
 * text to confirm the result. Text that does not fit gives no value.
 */
#include "Orvantis/Adapters/YoukuPlayback.hpp"

#include <regex>

#include "Orvantis/Adapters/RegularExpression.hpp"

namespace orvanta {
namespace {

constexpr std::string_view diagnosticPrefix = "MEDIA_DIAGNOSTIC:";
constexpr std::size_t episodeTextLimit = 300;

using YoukuTextMatch = std::match_results<std::string_view::const_iterator>;

// A matcher that gives up on a text counts as no match.
bool youkuSearch(std::string_view text, YoukuTextMatch& match, const std::regex& pattern) {
    try {
        return std::regex_search(text.begin(), text.end(), match, pattern);
    } catch (const std::regex_error&) {
        return false;
    }
}

}  // namespace

std::optional<YoukuAXAction> youkuAXActionFromRawValue(std::string_view text) {
    if (text == "toggle") return YoukuAXAction::toggle;
    if (text == "previous") return YoukuAXAction::previous;
    if (text == "next") return YoukuAXAction::next;
    return std::nullopt;
}

YoukuWindowInfo YoukuWindowInfo::fromInspection(const YoukuAXInspection& inspection) {
    YoukuWindowInfo info;
    info.title = inspection.title;
    info.playerWindowTitles = inspection.playerTitles;
    if (inspection.issue) {
        const std::string_view issue = *inspection.issue;
        // The prefix comes off only for looking up the diagnostic; if the lookup finds none, the
        // whole text goes to controlIssue. Actions are passed on only when there is no issue.
        if (issue.starts_with(diagnosticPrefix)) {
            info.diagnostic = mediaDiagnosticFromRawValue(issue.substr(diagnosticPrefix.size()));
        }
        if (!info.diagnostic) info.controlIssue = *inspection.issue;
    } else {
        info.nativeActions = inspection.actions;
    }
    return info;
}

bool YoukuPlaybackEvidence::confirmsToggle(const YoukuPlaybackEvidence& before, double sentAt) const {
    // Evidence from the very moment of sending does not count: for a toggle sent at 100, an
    // observation at 100 is refused and one at 100.5 can confirm it.
    if (context != before.context || observedAt <= sentAt) return false;
    return (before.state == MediaPlaybackState::playing && state == MediaPlaybackState::paused) ||
           (before.state == MediaPlaybackState::paused && state == MediaPlaybackState::playing);
}

std::size_t youkuCharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "第1集" is 7 bytes but
        // 3 characters.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::optional<YoukuEpisodeIdentity> YoukuEpisodeIdentity::parse(std::string_view text) {
    if (youkuCharacterCount(text) > episodeTextLimit) return std::nullopt;
    // Group 1 is the series without a leading badge, group 2 a number from 1 to 9999 with no
    // leading zero. "VIP 长安 第12集" gives 长安 and 12.
    static const auto pattern = makeRegularExpression(
        "^(?!(?:预告|花絮)(?:\\s|$))(?:(?:VIP|限免|提前看)\\s+)?(.+?) 第([1-9][0-9]{0,3})集$");
    if (!pattern) return std::nullopt;
    YoukuTextMatch match;
    if (!youkuSearch(text, match, *pattern)) return std::nullopt;
    if (match[1].length() == 0 || match[2].length() == 0) return std::nullopt;
    int number = 0;
    for (const char c : std::string_view(match[2].first, match[2].second)) number = number * 10 + (c - '0');
    return YoukuEpisodeIdentity{std::string(match[1].first, match[1].second), number};
}

std::optional<YoukuEpisodeIdentity> YoukuEpisodeIdentity::fromWindowTitle(std::string_view title) {
    if (youkuCharacterCount(title) > episodeTextLimit) return std::nullopt;
    static const auto pattern = makeRegularExpression("^.+? 第[1-9][0-9]{0,3}集(?=[ -])");
    if (!pattern) return std::nullopt;
    YoukuTextMatch match;
    if (!youkuSearch(title, match, *pattern)) return std::nullopt;
    // parse drops a badge that the window title still has, so a title opening with "VIP A 第3集-"
    // fails the match below and yields nothing.
    auto identity = parse(std::string_view(match[0].first, match[0].second));
    if (!identity || !matchesWindowTitle(title, identity->series, identity->number)) return std::nullopt;
    return identity;
}

bool YoukuEpisodeIdentity::matchesWindowTitle(std::string_view title, std::string_view series, int number) {
    if (!title.ends_with(youkuPlayerTitleSuffix)) return false;
    const auto head = std::string(series) + " 第" + std::to_string(number) + "集";
    // The episode text must be followed by a space or a hyphen, the same separators
    // fromWindowTitle looks for.
    return title.starts_with(head + " ") || title.starts_with(head + "-");
}

bool YoukuEpisodeIdentity::isAdjacent(const YoukuEpisodeIdentity& current, YoukuAXAction action,
                                      const YoukuEpisodeIdentity& candidate) {
    if (current.series != candidate.series) return false;
    switch (action) {
        case YoukuAXAction::next: return candidate.number == current.number + 1;
        // For episode 1 this asks for 0, which parse never produces, so there is no previous one.
        case YoukuAXAction::previous: return candidate.number == current.number - 1;
        case YoukuAXAction::toggle: return false;
    }
    return false;
}

}  // namespace orvanta
