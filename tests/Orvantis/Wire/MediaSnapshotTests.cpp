/*
 * Checks the JSON form of a media snapshot and how it finds its selected source. Writing leaves
 * unset optionals out, reading refuses the whole snapshot if one source holds an unknown
 * enumeration text, and selection looks a source up by id and may complete it with an icon from
 * another source of the same bundle.
 */
#include <gtest/gtest.h>

#include <string>

#include "Orvantis/Wire/MediaSnapshot.hpp"

namespace orvanta {
namespace {

// Sets only the identifying fields and the icon. The rest keep their defaults, which show up in
// the expected JSON below as empty actions, "ready" and "unknown".
MediaSource sourceOf(std::string id, std::string bundle, std::optional<std::string> icon = std::nullopt) {
    MediaSource source;
    source.id = std::move(id);
    source.bundleIdentifier = std::move(bundle);
    source.name = "Player";
    source.appIconData = std::move(icon);
    return source;
}

TEST(MediaSnapshotTests, WritesRequiredFieldsAlwaysAndOptionalOnesOnlyWhenSet) {
    MediaSnapshot snapshot{*base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), {}, {}, {}, {}};
    EXPECT_EQ(base::encodeJson(snapshot.toJson()),
              R"({"selectionID":"0F8FAD5B-D9CB-469F-A165-70867728950E","sources":[]})");

    auto source = sourceOf("s", "b");
    // An optional set to false is not an unset one, so "canSeek":false must appear in the text.
    source.canSeek = false;
    snapshot.sources = {source};
    snapshot.delivery = MediaDelivery::confirmed;
    const auto json = snapshot.toJson();
    EXPECT_EQ(
        base::encodeJson(json["sources"][0]),
        R"({"actions":[],"availability":"ready","bundleIdentifier":"b","canSeek":false,"id":"s","name":"Player","state":"unknown"})");
    EXPECT_EQ(json["delivery"], "confirmed");

    auto decoded = MediaSnapshot::fromJson(json);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sources, snapshot.sources);
}

TEST(MediaSnapshotTests, ReadingFailsOnAnyUnknownEnumerationText) {
    // Ends right after "actions":, so each check supplies that value and then closes the source,
    // the list and the snapshot with }]}.
    const std::string base =
        R"({"selectionID":"0f8fad5b-d9cb-469f-a165-70867728950e","sources":[{"id":"s","bundleIdentifier":"b","name":"n","state":"playing","availability":"ready","actions":)";
    EXPECT_TRUE(MediaSnapshot::fromJson(*base::parseJson(base + R"(["play","next"]}]})")).has_value());
    EXPECT_FALSE(MediaSnapshot::fromJson(*base::parseJson(base + R"(["Play"]}]})")).has_value());
    EXPECT_FALSE(MediaSnapshot::fromJson(*base::parseJson(base + R"([1]}]})")).has_value());
    EXPECT_FALSE(
        MediaSnapshot::fromJson(*base::parseJson(base + R"([],"diagnostic":"ReadTimeout"}]})")).has_value());
}

TEST(MediaSnapshotTests, SelectedSourceBorrowsTheIconOfTheSamePlayer) {
    MediaSnapshot snapshot;
    // The source with icon-x comes first but belongs to another bundle, so taking the first icon
    // found would give the wrong one. The match has to be by bundle "b", even when it stands after
    // the chosen source.
    snapshot.sources = {sourceOf("other", "x", "icon-x"), sourceOf("chosen", "b"),
                        sourceOf("later", "b", "icon-b")};
    snapshot.selectedSourceID = "chosen";
    auto selected = snapshot.selectedSource();
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->id, "chosen");
    EXPECT_EQ(selected->appIconData, "icon-b");
    // The icon is added to the returned copy, and the stored source stays without one.
    EXPECT_EQ(snapshot.sources[1].appIconData, std::nullopt);

    // Removes the only source that could lend an icon. The selection still succeeds, just without
    // one.
    snapshot.sources.pop_back();
    EXPECT_EQ(snapshot.selectedSource()->appIconData, std::nullopt);

    snapshot.selectedSourceID = "b";  // a bundle identifier is not a source id
    EXPECT_EQ(snapshot.selectedSource(), std::nullopt);
    snapshot.selectedSourceID.reset();
    EXPECT_EQ(snapshot.selectedSource(), std::nullopt);
}

}  // namespace
}  // namespace orvanta
