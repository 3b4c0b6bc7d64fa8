/*
 * Checks which source id the resolver picks from a candidate list, a selection and the current
 * time. An exact source id decides first, then a bundle; without either, a live navigation target
 * comes before the system source, and that before the first eligible candidate. The resolver keeps
 * state between calls: resolve stores its answer in selectedID and clears a navigation target that
 * no longer applies.
 */
#include <gtest/gtest.h>

#include "Orvantis/Media/MediaSourceResolver.hpp"

namespace {

using namespace orvanta;

// The defaults describe an ordinary eligible player (paused, ready, an application, not the system
// source), so a call spells out just what makes its candidate different.
MediaCandidate resolverCandidate(std::string id, std::string bundle, bool system = false,
                                 MediaPlaybackState state = MediaPlaybackState::paused,
                                 MediaControlAvailability availability = MediaControlAvailability::ready,
                                 std::optional<std::string> kind = "application") {
    MediaCandidate c;
    c.source.id = std::move(id);
    c.source.bundleIdentifier = std::move(bundle);
    c.source.state = state;
    c.source.availability = availability;
    c.source.kind = std::move(kind);
    c.isSystemSource = system;
    return c;
}

MediaSelection automatic() {
    return {};
}
MediaSelection byBundle(std::string bundle) {
    return MediaSelection{.bundleIdentifier = std::move(bundle)};
}
MediaSelection bySource(std::string source, std::optional<std::string> bundle = std::nullopt) {
    // Designated initializers must follow the order in which the members are declared, so the
    // bundle stays ahead of the source id although the id takes precedence.
    return MediaSelection{.bundleIdentifier = std::move(bundle), .sourceID = std::move(source)};
}

struct ResolverCase {
    const char* name;
    std::vector<MediaCandidate> candidates;
    MediaSelection selection;
    std::optional<std::string> expected;
};

TEST(MediaSourceResolver, DecidesByTheSelectionThenTheSystemSessionThenListOrder) {
    const auto vlc = resolverCandidate("vlc:1:1.0", "org.videolan.vlc", false, MediaPlaybackState::playing);
    const auto spotify =
        resolverCandidate("spotify:2:1.0", "com.spotify.client", true, MediaPlaybackState::paused);
    const auto blocked = resolverCandidate("douyin:3:1.0", "com.bytedance.douyin.desktop", false,
                                           MediaPlaybackState::paused, MediaControlAvailability::unsupported);
    const auto tab = resolverCandidate("tab-1", "com.google.Chrome", false, MediaPlaybackState::playing,
                                       MediaControlAvailability::ready, "browserTab");
    // Ineligible by state alone, since its availability is still ready; the next candidate is the
    // reverse, paused but not running. Together they show that both fields are checked.
    const auto gone = resolverCandidate("missing:x", "x", false, MediaPlaybackState::unavailable);
    const auto notRunning =
        resolverCandidate("nr", "y", false, MediaPlaybackState::paused, MediaControlAvailability::notRunning);

    // In the list {tab, gone, vlc, blocked} the tab is passed over although it is playing and
    // ready, gone is unavailable, and so vlc is the answer.
    const ResolverCase cases[] = {
        {"no candidates, automatic", {}, automatic(), std::nullopt},
        {"no candidates, manual", {}, byBundle("org.videolan.vlc"), std::nullopt},
        {"source id wins over bundle",
         {vlc, spotify},
         bySource("spotify:2:1.0", "org.videolan.vlc"),
         "spotify:2:1.0"},
        {"unknown source id ignores a matching bundle",
         {vlc},
         bySource("nope", "org.videolan.vlc"),
         std::nullopt},
        {"bundle with only browser tabs", {tab}, byBundle("com.google.Chrome"), std::nullopt},
        {"manual choice ignores state and availability",
         {vlc, blocked},
         byBundle("com.bytedance.douyin.desktop"),
         "douyin:3:1.0"},
        {"system source beats list order and playing state", {vlc, spotify}, automatic(), "spotify:2:1.0"},
        {"without a system source the first eligible", {tab, gone, vlc, blocked}, automatic(), "vlc:1:1.0"},
        {"nothing eligible", {gone, notRunning, tab}, automatic(), std::nullopt},
    };
    for (const auto& c : cases) {
        MediaSourceResolver resolver;
        // A leftover id shows that resolve overwrites selectedID even when it finds nothing,
        // rather than leaving the former choice in place.
        resolver.selectedID = "stale";
        EXPECT_EQ(resolver.resolve(c.candidates, c.selection, 10.0), c.expected) << c.name;
        EXPECT_EQ(resolver.selectedID, c.expected) << c.name;
    }
}

TEST(MediaSourceResolver, NavigationTargetHoldsUntilItExpiresOrGoes) {
    const auto spotify = resolverCandidate("spotify", "com.spotify.client", true);
    const auto douyin = resolverCandidate("douyin", "com.bytedance.douyin.desktop");
    MediaSourceResolver resolver;
    // The expiry time itself is already too late: at 11.0 the target still beats the system
    // source, at 13.0 it is dropped and spotify wins.
    resolver.navigationTarget = MediaSourceResolver::NavigationTarget{"douyin", 13.0};

    EXPECT_EQ(resolver.resolve({spotify, douyin}, automatic(), 11.0), "douyin");
    EXPECT_TRUE(resolver.navigationTarget);
    EXPECT_EQ(resolver.resolve({spotify, douyin}, automatic(), 13.0), "spotify");
    EXPECT_FALSE(resolver.navigationTarget);

    resolver.navigationTarget = MediaSourceResolver::NavigationTarget{"douyin", 20.0};
    EXPECT_EQ(resolver.resolve({spotify}, automatic(), 11.0), "spotify") << "the target's source quit";
    EXPECT_FALSE(resolver.navigationTarget);

    resolver.navigationTarget = MediaSourceResolver::NavigationTarget{"douyin", 20.0};
    // Time 11.0 is well before the expiry at 20.0, so only the manual choice can have removed the
    // target; the automatic call that follows does not return to douyin.
    EXPECT_EQ(resolver.resolve({spotify, douyin}, byBundle("com.spotify.client"), 11.0), "spotify");
    EXPECT_FALSE(resolver.navigationTarget) << "a manual choice clears it for good";
    EXPECT_EQ(resolver.resolve({spotify, douyin}, automatic(), 11.0), "spotify");
}

}  // namespace
