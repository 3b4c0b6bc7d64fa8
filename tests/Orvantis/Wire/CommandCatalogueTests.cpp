/*
 * Holds the command catalogue to its own rules and checks that texts resolve through it. Lookup
 * goes from a text or alias to an action, while `CommandActionName` keeps both the text and the
 * action it resolved to. That pairing lets code branch on the action while the answer repeats the
 * wording the sender used.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "Orvantis/Wire/CommandCatalogue.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {
namespace {

// Every text a phone may send, with the row it belongs to.
std::multimap<std::string_view, CommandAction> everyCatalogueText() {
    // A multimap keeps both entries when two rows claim one text; a plain map would drop the
    // second and hide the clash. The keys are views, so no text is copied.
    std::multimap<std::string_view, CommandAction> texts;
    for (const auto& row : commandCatalogue) {
        if (row.action == CommandAction::unknown) continue;
        texts.emplace(row.text, row.action);
        for (auto alias : row.aliases) {
            // Empty aliases are skipped: they name nothing, and several of them would look like a
            // clash.
            if (!alias.empty()) texts.emplace(alias, row.action);
        }
    }
    return texts;
}

TEST(CommandCatalogueTests, EveryTextAndAliasResolvesToItsOwnRowAndNoTextIsShared) {
    const auto texts = everyCatalogueText();
    for (const auto& [text, action] : texts) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(texts.count(text), 1u) << "two rows claim the same text";
        EXPECT_EQ(commandActionFromText(text), action);
        const CommandActionName name{std::string(text)};
        EXPECT_EQ(name.kind(), action);
        EXPECT_EQ(name.text(), text);
    }
    for (const auto& row : commandCatalogue) {
        if (row.action == CommandAction::unknown) continue;
        EXPECT_FALSE(row.text.empty()) << static_cast<int>(row.action);
    }
}

TEST(CommandCatalogueTests, TextsThatNameNoActionFallToUnknown) {
    // Near misses must not match: "prev" fails though "prev_track" is an alias, since lookup takes
    // no prefixes and both case and trailing spaces count.
    for (std::string_view text :
         {"", "PING", "ping ", "media_Control", "next_", "prev", "unknown", "pointer_"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(commandActionFromText(text), CommandAction::unknown);
    }
}

TEST(CommandCatalogueTests, QuietAndUnrecordedActionsAreNeverKeptForRetries) {
    // A quiet action is never answered, so a stored receipt could never be replayed; an action
    // that runs without an entry must not claim one either.
    for (const auto& row : commandCatalogue) {
        if (!row.quiet) continue;
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(row.retention, CommandRetention::unrecorded);
        EXPECT_EQ(row.owner, CommandOwner::pointer);
    }
}

TEST(CommandCatalogueTests, DecodingResolvesAnAliasOnceAndTheAnswerNamesItAsSent) {
    const auto decoded = CommandMessage::fromText(
        R"({"action":"prev_track","timestamp":1700000000,"signature":"c2ln","protocolVersion":"2.0"})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->action.kind(), CommandAction::previous);
    EXPECT_EQ(CommandResult::success(*decoded, 1).action, "prev_track");

    CommandMessage assigned = *decoded;
    // Assigning a text resolves it again, so the kind and the text stay in step.
    assigned.action = "media_key_hold";
    EXPECT_EQ(assigned.action.kind(), CommandAction::mediaKeyHold);
    EXPECT_EQ(assigned.toJson()["action"], "media_key_hold");
}

}  // namespace
}  // namespace orvanta
