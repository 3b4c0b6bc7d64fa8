#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Adapters/YoukuAXAccess.hpp"
#include "Orvantis/Adapters/YoukuPlayback.hpp"

namespace orvanta {

// The web host the player's episode links name ("client://<host>/video?vid=..."); a setting, so
// that a stand-in page can be served from elsewhere.
inline constexpr std::string_view youkuDefaultVideoHost = "v.youku.com";

// Finds the player in the video player's page by the page's fixed ids and classes, decides which
// controls can be offered, and carries one out. Any page that does not have the expected shape is
// reported, never guessed around. One navigator serves one inspection or one control.
class YoukuAccessibilityNavigator {
public:
    struct LocatedPlayer {
        YoukuElement window;
        YoukuElement page;
        YoukuElement player;
        // The dashboard for toggle, the neighbour episode item for previous and next.
        YoukuElement node;
        std::string title;
        YoukuAXAction action = YoukuAXAction::toggle;
        std::optional<YoukuEpisodeIdentity> episode{};
        std::optional<std::string> originVideoID{};
        std::optional<std::string> episodeVideoID{};
    };
    struct Candidate {
        YoukuElement element;
        YoukuEpisodeIdentity episode;
        std::string videoID;
    };
    struct Neighbours {
        std::optional<Candidate> previous{};
        std::optional<Candidate> next{};
        std::string currentVideoID{};
    };

    static constexpr int windowLimit = 8;
    static constexpr int childLimit = 32;
    static constexpr int focusStepLimit = 16;

    YoukuAccessibilityNavigator(YoukuAXAccess& access,
                                std::string videoHost = std::string(youkuDefaultVideoHost))
        : access_(access), videoHost_(std::move(videoHost)) {}

    YoukuAXResult<LocatedPlayer> locatePlayer(const std::optional<std::string>& expectedTitle);
    YoukuAXResult<LocatedPlayer> locate(const std::optional<std::string>& expectedTitle,
                                        YoukuAXAction action);
    // Locates again and acts only when the page still shows the same player and item.
    YoukuAXResult<YoukuControlResult> perform(const LocatedPlayer& located);
    YoukuAXInspection inspectCapabilities();

    const YoukuAXInspection& inspection() const { return inspection_; }

    // The video of an episode link "client://<host>/video?vid=<id>"; none for any other address.
    static std::optional<std::string> videoIdentifier(std::string_view url, std::string_view host);

private:
    YoukuAXResult<YoukuElement> uniqueChild(const YoukuElement& element, std::string_view identifier,
                                            std::string_view className);
    YoukuAXResult<void> checkAdvertisement(const YoukuElement& player);
    YoukuAXResult<void> requirePlayerFocus(const LocatedPlayer& located);
    YoukuAXResult<Neighbours> episodeNeighbours(const LocatedPlayer& located);
    YoukuAXResult<std::optional<Candidate>> neighbourCandidate(
        const YoukuElement& element, bool enabled, const std::optional<YoukuEpisodeIdentity>& episode,
        const std::string& videoID, const YoukuEpisodeIdentity& current, YoukuAXAction direction);
    // The window's title, the page's own when the window names the page it shows.
    YoukuAXResult<std::optional<std::string>> windowTitle(const YoukuElement& window,
                                                          const YoukuAttributes& record);
    YoukuAXResult<YoukuElement> webArea(const YoukuElement& window);

    YoukuAXAccess& access_;
    std::string videoHost_;
    YoukuAXInspection inspection_{};
    bool accessibilityPrepared_ = false;
};

}  // namespace orvanta
