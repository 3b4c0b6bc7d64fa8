/*
 * Checks how fitSnapshotResult shrinks a media snapshot until the reply fits both the snapshot
 * limit and the envelope limit. The helpers build sources and image text of a chosen length, and
 * the tests look at what survives. Artwork of sources other than the selected one goes first, then
 * their icons, then the remaining artwork and overlong texts; if that is not enough, there is no
 * result.
 */
#include <gtest/gtest.h>

#include "Base/Graphemes.hpp"
#include "Orvantis/Media/MediaSnapshotReply.hpp"

namespace {

using namespace orvanta;

// The name is built from s.id because id has already been moved from; "a" gives "Player a".
MediaSource replySource(std::string id, std::string bundle) {
    MediaSource s;
    s.id = std::move(id);
    s.bundleIdentifier = std::move(bundle);
    s.name = "Player " + s.id;
    return s;
}

// Base64-looking text of the given length (with the slashes real base64 has).
std::string blob(std::size_t length, char seed = 'A') {
    std::string text(length, seed);
    for (std::size_t i = 7; i < length; i += 13) text[i] = '/';
    return text;
}

SnapshotReplyContext okContext() {
    return SnapshotReplyContext{"media_status", true, std::nullopt, "ABCDEFGH-1", 1700000000.5};
}

// A result over the limit has no envelope data; SIZE_MAX then fails the caller's upper-bound check
// instead of an empty optional being read.
std::size_t envelopeBytes(const CommandResult& result) {
    const auto envelope = envelopeDataIfWithinLimit(result);
    return envelope ? envelope->size() : SIZE_MAX;
}

TEST(MediaSnapshotReply, SmallSnapshotsPassUnchangedAndDuplicateIconsGoOnlyWithBrowserTabs) {
    MediaSnapshot snapshot;
    snapshot.sources = {replySource("a", "com.google.Chrome"), replySource("b", "com.google.Chrome")};
    snapshot.sources[0].appIconData = "aWNvbg==";
    snapshot.sources[1].appIconData = "aWNvbg==";
    snapshot.selectedSourceID = "b";
    auto result = fitSnapshotResult(okContext(), snapshot);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->data->mediaControlVersion, 1);
    EXPECT_EQ(result->data->media->sources, snapshot.sources) << "no browser tab: both icons stay";

    // Same bundle and same icon, but one source is now a tab: a single icon remains, and it stays
    // on b because b is selected, although a is listed first.
    snapshot.sources[0].kind = "browserTab";
    result = fitSnapshotResult(okContext(), snapshot);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->data->media->sources[0].appIconData);
    EXPECT_TRUE(result->data->media->sources[1].appIconData) << "the selected source keeps its bundle's icon";
}

TEST(MediaSnapshotReply, ShedsArtworkThenIconsOfTheSourcesNotTargeted) {
    MediaSnapshot snapshot;
    // The images come to 12 x (24000 + 64000) = 1056000 bytes. Keeping only s5's artwork leaves
    // 352000, about 469000 in base64; dropping the other eleven icons leaves 88000, about 117000.
    for (int i = 0; i < 12; ++i) {
        auto s = replySource("s" + std::to_string(i), "player." + std::to_string(i));
        s.appIconData = blob(24000, 'I');
        s.artworkData = blob(64000, 'R');
        snapshot.sources.push_back(s);
    }
    snapshot.selectedSourceID = "s5";
    const auto result = fitSnapshotResult(okContext(), snapshot);
    ASSERT_TRUE(result);
    const auto& sources = result->data->media->sources;
    for (const auto& s : sources) {
        EXPECT_EQ(s.artworkData.has_value(), s.id == "s5") << s.id;
    }
    // Twelve icons and one artwork fit the envelope only after the others' icons go as well.
    for (const auto& s : sources) EXPECT_EQ(s.appIconData.has_value(), s.id == "s5") << s.id;
    EXPECT_LE(envelopeBytes(*result), mediaEnvelopeLimit);
    EXPECT_EQ(snapshot.sources[0].artworkData->size(), 64000u) << "the input is never changed";

    snapshot.selectedSourceID.reset();
    const auto unselected = fitSnapshotResult(okContext(), snapshot);
    ASSERT_TRUE(unselected);
    for (const auto& s : unselected->data->media->sources) {
        EXPECT_FALSE(s.artworkData);
        EXPECT_FALSE(s.appIconData);
    }
}

TEST(MediaSnapshotReply, TheEnvelopeBoundAppliesEvenWhenTheSnapshotJsonFits) {
    // About 200000 bytes of JSON: under the snapshot limit, but a third larger once the result is
    // carried as base64 in the envelope.
    MediaSnapshot snapshot;
    snapshot.sources = {replySource("sel", "a.player"), replySource("other", "b.player")};
    snapshot.sources[0].artworkData = blob(40000);
    snapshot.sources[1].artworkData = blob(160000);
    snapshot.selectedSourceID = "sel";
    // Guards the premise: were the snapshot limit already exceeded, the loss below would prove
    // nothing about the envelope. The images total 200000 bytes, about 267000 in base64.
    ASSERT_LT(base::encodeJson(snapshot.toJson())->size(), mediaSnapshotLimit);
    const auto result = fitSnapshotResult(okContext(), snapshot);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->data->media->sources[0].artworkData);
    EXPECT_FALSE(result->data->media->sources[1].artworkData);
}

TEST(MediaSnapshotReply, LastStageDropsAllArtworkAndCutsTextsByCharacter) {
    // A family emoji is one character of seven scalars and 25 bytes.
    std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91"
        "\xA6";
    std::string title;
    for (int i = 0; i < 200; ++i) title += family;
    auto only = replySource("only", "a.player");
    only.title = title;
    // Both sides of the text limit: 80 characters stay whole, 81 lose one. The title's 200 emoji,
    // 5000 bytes, are cut to 160, 4000 bytes.
    only.artist = std::string(80, 'x');
    only.album = std::string(81, 'y');
    // About 333000 bytes in base64 and no other source to take from, so even the selected source
    // has to give up its artwork.
    only.artworkData = blob(250000);
    MediaSnapshot snapshot;
    snapshot.sources = {only};
    snapshot.selectedSourceID = "only";

    const auto result = fitSnapshotResult(okContext(), snapshot);
    ASSERT_TRUE(result);
    const auto& fitted = result->data->media->sources[0];
    EXPECT_FALSE(fitted.artworkData);
    EXPECT_EQ(base::graphemeCount(*fitted.title), 160u);
    EXPECT_EQ(fitted.title->size(), 160 * family.size()) << "never cut inside a character";
    EXPECT_EQ(fitted.artist->size(), 80u);
    EXPECT_EQ(fitted.album->size(), 80u);
}

TEST(MediaSnapshotReply, NothingFitsGivesNoReplyAndErrorsCarryTheSnapshot) {
    MediaSnapshot huge;
    // No image, title, artist or album is set, so there is nothing to shed; ids, names and bundles
    // alone exceed 176 x 2500 = 440000 bytes.
    for (int i = 0; i < 2500; ++i) {
        auto s = replySource(std::to_string(i) + std::string(60, 'i'), "bundle." + std::string(40, 'b'));
        huge.sources.push_back(s);
    }
    EXPECT_FALSE(fitSnapshotResult(okContext(), huge));

    MediaSnapshot small;
    small.sources = {replySource("a", "a.player")};
    const auto error = fitSnapshotResult(
        SnapshotReplyContext{"media_control", false, "MEDIA_TARGET_CHANGED", "m1", 1.0}, small);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->ok);
    EXPECT_EQ(error->error, "MEDIA_TARGET_CHANGED");
    EXPECT_EQ(error->data->media->sources.size(), 1u);
}

}  // namespace
