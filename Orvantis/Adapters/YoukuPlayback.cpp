#include "Orvantis/Adapters/YoukuPlayback.hpp"

#include <cctype>

namespace orvanta {
namespace {

constexpr std::string_view diagnosticPrefix = "MEDIA_DIAGNOSTIC:";
constexpr std::string_view episodeOpen = "第";
constexpr std::string_view episodeClose = "集";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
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
    if (context != before.context || observedAt <= sentAt) return false;
    return (before.state == MediaPlaybackState::playing && state == MediaPlaybackState::paused) ||
           (before.state == MediaPlaybackState::paused && state == MediaPlaybackState::playing);
}

std::optional<YoukuEpisodeIdentity> YoukuEpisodeIdentity::fromWindowTitle(std::string_view title) {
    const auto open = title.rfind(episodeOpen);
    if (open == std::string_view::npos) return std::nullopt;
    const auto digitsStart = open + episodeOpen.size();
    auto digitsEnd = digitsStart;
    while (digitsEnd < title.size() && std::isdigit(static_cast<unsigned char>(title[digitsEnd])))
        ++digitsEnd;
    if (digitsEnd == digitsStart || digitsEnd - digitsStart > 6) return std::nullopt;
    if (title.substr(digitsEnd, episodeClose.size()) != episodeClose) return std::nullopt;
    const auto series = trimmed(title.substr(0, open));
    if (series.empty()) return std::nullopt;
    return YoukuEpisodeIdentity{std::string(series),
                                std::stoi(std::string(title.substr(digitsStart, digitsEnd - digitsStart)))};
}

bool YoukuEpisodeIdentity::isAdjacent(const YoukuEpisodeIdentity& current, YoukuAXAction action,
                                      const YoukuEpisodeIdentity& candidate) {
    if (current.series != candidate.series) return false;
    switch (action) {
        case YoukuAXAction::next: return candidate.number == current.number + 1;
        case YoukuAXAction::previous: return candidate.number == current.number - 1;
        case YoukuAXAction::toggle: return false;
    }
    return false;
}

}  // namespace orvanta
