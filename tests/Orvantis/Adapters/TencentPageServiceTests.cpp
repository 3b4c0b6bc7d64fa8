/*
 * Checks how requests for episode pages are built and how replies are turned into episodes and
 * tabs, on strings alone and without a network. Small builders nest a child in a card and a card
 * in a reply, each sound by default, so that a test can spoil one detail and tie the outcome to
 * it. The checks work at different depths: a bad frame costs the whole page, a card with too many
 * members gives nothing, and a bad child or tab is dropped alone. A page needs at least one
 * episode to exist, which is why many cases carry a good child beside the one under test.
 */
#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Orvantis/Adapters/TencentPageService.hpp"

namespace orvanta {
namespace {

using base::Json;

const TencentPageServiceOrigins pageOrigins{"https://pages.example.test", "https://web.example.test"};
constexpr std::string_view pageCid = "mzc00200abcdefg";

// Builds a child that passes every check unless the overrides spoil it. They touch params only, so
// the outer id keeps the vid passed in even when a param changes.
Json pageChild(std::string vid, std::string title, Json overrides = Json::object()) {
    Json params = {{"cid", std::string(pageCid)}, {"vid", vid},
                   {"is_trailer", "0"},           {"title", title},
                   {"duration", "1440"},          {"play_title", "Episode " + title}};
    for (const auto& [key, value] : overrides.items()) {
        // A null override removes the member, which is how a case tests a missing flag rather than
        // a wrong one. Other values replace a member or add a new one.
        if (value.is_null()) {
            params.erase(key);
        } else {
            params[key] = value;
        }
    }
    return {{"type", "pc_web_episode_list"}, {"id", vid}, {"params", params}};
}

// The tabs are passed as text and stored as a string, so a test can hand in a list of its own or
// text of a chosen length. Without them the member is left out altogether.
Json pageCard(std::vector<Json> children, std::optional<std::string> tabs = std::nullopt) {
    Json params = {{"page_id", "web_episode_list"}};
    if (tabs) params["tabs"] = *tabs;
    return {{"type", "pc_web_episode_list"},
            {"params", params},
            {"children_list", {{"list", {{"cards", children}}}}}};
}

std::string pageReply(std::vector<Json> cards) {
    return Json{{"ret", 0}, {"data", {{"CardList", cards}}}}.dump();
}

// The cid is the show that was asked for, not one read from the body; the default matches the
// children built above.
std::optional<TencentEpisodePage> parsePage(const std::string& body, std::string_view cid = pageCid) {
    return parseTencentEpisodePage(pageOrigins, body, cid);
}

std::string pageContext(std::string_view cid = pageCid) {
    return "cid=" + std::string(cid) + "&page_num=2";
}

TEST(TencentPageService, FirstAndFurtherPageRequestsCarryTheirOwnMembers) {
    // Passing no page context asks for the first page; passing one asks for a further page, as
    // below.
    const auto first = makeTencentPageRequest(pageOrigins, pageCid, "v0000000004", std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->url,
              "https://pages.example.test/trpc.vector_layout.page_view.PageService/getPage"
              "?video_appid=3000010&vversion_platform=2&vversion_name=8.5.96");
    // The lists are compared as vectors, so the order of the headers counts as well. The Referer
    // ends in a slash and the Origin does not.
    EXPECT_EQ(first->headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                                {"Referer", "https://web.example.test/"},
                                                                {"Origin", "https://web.example.test"}}));
    const auto firstBody = Json::parse(first->body);
    EXPECT_EQ(firstBody["page_context"], Json::object());
    // The first request must leave these members out, not send them empty.
    EXPECT_FALSE(firstBody["page_params"].contains("page_type"));
    EXPECT_FALSE(firstBody["page_params"].contains("page_context"));
    EXPECT_EQ(firstBody["page_params"]["cid"], pageCid);
    EXPECT_EQ(firstBody["page_params"]["vid"], "v0000000004");
    EXPECT_EQ(firstBody["page_params"]["pc_device_info"], "");
    EXPECT_EQ(firstBody["page_bypass_params"]["scene"], "desk_detail");
    EXPECT_EQ(firstBody["page_bypass_params"]["params"],
              (Json{{"caller_id", "3000010"}, {"platform_id", "2"}}));

    const auto further = makeTencentPageRequest(pageOrigins, pageCid, "v0000000004", pageContext());
    ASSERT_TRUE(further);
    const auto body = Json::parse(further->body);
    EXPECT_EQ(body["page_params"]["page_type"], "detail_operation");
    EXPECT_EQ(body["page_params"]["page_id"], "web_episode_list");
    // The context goes out in two places, here among the page parameters and below as
    // latestPageContext; both must hold the same text.
    EXPECT_EQ(body["page_params"]["page_context"], pageContext());
    EXPECT_EQ(body["page_context"], (Json{{"latestPageContext", pageContext()}}));
    EXPECT_EQ(body["page_bypass_params"]["scene"], "operation");
    EXPECT_EQ(body["page_bypass_params"]["params"]["data_mode"], "default");
}

TEST(TencentPageService, PageContextsMustNameTheShowOnceAndCleanly) {
    struct Case {
        std::string context;
        bool valid;
    };
    // A context passes when the show's cid occurs exactly once, at any position, and the rest is
    // clean query text. The refused rows cover length, a line break, a fragment, a repeated,
    // foreign, valueless or absent cid, a blank, and a percent escape cut short.
    const Case cases[] = {
        {pageContext(), true},
        {"a=1&cid=" + std::string(pageCid), true},
        {"cid=" + std::string(pageCid) + "&x=%41", true},
        {"cid=" + std::string(pageCid) + "&x=" + std::string(8192 - 22 + 1, 'x'), false},  // 8193 bytes
        {"cid=" + std::string(pageCid) + "&x=1\n", false},
        {"cid=" + std::string(pageCid) + "#top", false},
        {"cid=" + std::string(pageCid) + "&cid=" + std::string(pageCid), false},
        {"cid=mzc00200zzzzzzz", false},
        {"cid&x=1", false},
        {"x=1", false},
        {"cid=" + std::string(pageCid) + "&x=a b", false},
        {"cid=" + std::string(pageCid) + "&x=%4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidTencentPageContext(pageOrigins, c.context, pageCid), c.valid) << c.context;
        // The request builder must agree with the validator on every row: a refused context gives
        // no request at all, not one for the first page.
        EXPECT_EQ(makeTencentPageRequest(pageOrigins, pageCid, "v0000000004", c.context).has_value(),
                  c.valid);
    }
    // The cid has 15 characters, so "cid=" and "&x=" around it make 4 + 15 + 3 = 22. Filling up
    // with 8192 - 22 gives exactly 8192 bytes, which pass; the row above with one more is refused.
    const std::string exactLimit = "cid=" + std::string(pageCid) + "&x=" + std::string(8192 - 22, 'x');
    ASSERT_EQ(exactLimit.size(), 8192u);
    EXPECT_TRUE(isValidTencentPageContext(pageOrigins, exactLimit, pageCid));
}

TEST(TencentPageService, RepliesWithoutASoundFrameGiveNoPage) {
    const auto card = pageCard({pageChild("v0000000004", "4")});
    // Every case but the last three carries the good card, so only the frame can be at fault: ret
    // must be the number 0, and CardList an array of objects. One stray 3 beside the good card is
    // enough to lose the page.
    const std::string cases[] = {
        Json{{"ret", 1}, {"data", {{"CardList", {card}}}}}.dump(),
        Json{{"data", {{"CardList", {card}}}}}.dump(),
        Json{{"ret", "0"}, {"data", {{"CardList", {card}}}}}.dump(),
        Json{{"ret", 0}, {"data", {{"CardList", card}}}}.dump(),
        Json{{"ret", 0}, {"data", {{"CardList", {card, 3}}}}}.dump(),
        Json::array({1}).dump(),
        "not json",
        pageReply({}),
    };
    for (const auto& body : cases) EXPECT_FALSE(parsePage(body)) << body;
    // The same card in a sound frame does give a page, which shows that the refusals above are not
    // due to the card.
    EXPECT_TRUE(parsePage(pageReply({card})));
    EXPECT_FALSE(parsePage(pageReply({card}), "mzc00200abcdef")) << "a requested cid that is no id";
}

TEST(TencentPageService, ChildCardsBecomeEpisodesOnlyWhenEveryCheckHolds) {
    struct Case {
        Json child;
        // The episode number expected from the title, or empty when the child must be skipped.
        std::optional<std::int64_t> number;
        const char* why;
    };
    const std::string title256(256, 'x');
    // Titles must be digits only and give 1 to 10000, so "007" counts as 7. Durations are text
    // that must read in full as a finite number above zero: "1e3" and "0.5" pass, " 12" does not.
    // The vid needs 11 letters or digits, and one param that is not a string, even an unknown one,
    // drops the child.
    const Case cases[] = {
        {pageChild("v0000000004", "007"), 7, "leading zeros"},
        {pageChild("v0000000004", "10000"), 10000, "the last number"},
        {pageChild("v0000000004", "0"), std::nullopt, "number 0"},
        {pageChild("v0000000004", "10001"), std::nullopt, "past 10000"},
        {pageChild("v0000000004", "7a"), std::nullopt, "not digits"},
        {pageChild("v0000000004", " 7"), std::nullopt, "a blank"},
        {pageChild("v0000000004", ""), std::nullopt, "empty"},
        {pageChild("v0000000004", "4", {{"is_trailer", nullptr}}), std::nullopt, "no trailer flag"},
        {pageChild("v0000000004", "4", {{"is_trailer", "1"}}), std::nullopt, "a trailer"},
        {pageChild("v0000000004", "4", {{"duration", "0"}}), std::nullopt, "zero duration"},
        {pageChild("v0000000004", "4", {{"duration", "-1"}}), std::nullopt, "negative"},
        {pageChild("v0000000004", "4", {{"duration", "inf"}}), std::nullopt, "infinite"},
        {pageChild("v0000000004", "4", {{"duration", "nan"}}), std::nullopt, "not a number"},
        {pageChild("v0000000004", "4", {{"duration", " 12"}}), std::nullopt, "a leading blank"},
        {pageChild("v0000000004", "4", {{"duration", "1e3"}}), 4, "an exponent"},
        {pageChild("v0000000004", "4", {{"duration", "0.5"}}), 4, "a fraction"},
        {pageChild("v0000000004", "4", {{"play_title", title256}}), 4, "256 characters"},
        {pageChild("v0000000004", "4", {{"play_title", title256 + "x"}}), std::nullopt, "257 characters"},
        {pageChild("v0000000004", "4", {{"play_title", ""}}), std::nullopt, "an empty title"},
        {pageChild("v000000004", "4"), std::nullopt, "a vid of 10"},
        {pageChild("v00000000004", "4"), std::nullopt, "a vid of 12"},
        {pageChild("v0000-00004", "4"), std::nullopt, "a hyphen"},
        {pageChild("v0000000004", "4", {{"cid", "mzc00200zzzzzzz"}}), std::nullopt, "another show"},
        {pageChild("v0000000004", "4", {{"extra", 3}}), std::nullopt, "a value that is no string"},
    };
    for (const auto& c : cases) {
        // A good child after the tested one shows that a skipped child does not spoil the card.
        const auto page = parsePage(pageReply({pageCard({c.child, pageChild("v0000000009", "9")})}));
        ASSERT_TRUE(page) << c.why;
        // For a child that must be skipped, -1 is looked up; it lies outside 1 to 10000, so
        // nothing can be found under it.
        const auto found = uniqueTencentEpisode(c.number.value_or(-1), page->episodes);
        EXPECT_EQ(found.has_value(), c.number.has_value()) << c.why;
        // The count covers what the lookup of -1 cannot: a kept child makes two episodes with
        // number 9, a skipped one leaves number 9 alone.
        EXPECT_EQ(page->episodes.size(), c.number ? 2u : 1u) << c.why;
    }
    auto idMismatch = pageChild("v0000000004", "4");
    // The outer id is changed by hand because overrides reach params only. An id that differs from
    // the vid in params drops the child.
    idMismatch["id"] = "v0000000005";
    EXPECT_EQ(parsePage(pageReply({pageCard({idMismatch, pageChild("v0000000009", "9")})}))->episodes.size(),
              1u);
}

TEST(TencentPageService, CardBoundsDropWhatTheyMust) {
    std::vector<Json> many(2001, pageChild("v0000000004", "4"));
    auto wideMember = pageCard({pageChild("v0000000009", "9")});
    // The wide member sits beside the normal one in the same card. Were its cards read, episode 4
    // would join episode 9 and the count would exceed 1.
    wideMember["children_list"]["wide"] = {{"cards", many}};
    const auto page = parsePage(pageReply({wideMember}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->episodes.size(), 1u) << "a member with 2001 cards is skipped";

    const std::string tabs =
        Json::array({{{"begin", 1}, {"end", 30}, {"page_context", pageContext()}}}).dump();
    auto wideCard = pageCard({pageChild("v0000000009", "9")}, tabs);
    // These 2000 empty members and the one from pageCard make 2001. Episode 9 and the tab are
    // sound by themselves, so the number of members alone costs the card.
    for (int i = 0; i < 2000; ++i)
        wideCard["children_list"]["m" + std::to_string(i)] = {{"cards", Json::array()}};
    EXPECT_FALSE(parsePage(pageReply({wideCard}))) << "2001 members: the card gives nothing, not even tabs";
}

TEST(TencentPageService, TabsNeedSoundBoundsAndContexts) {
    // Gives an empty list both when there is no page and when the page has no tabs, so a test that
    // must tell the two apart has to parse the reply itself.
    auto tabsOf = [](const Json& tabs) {
        const auto page = parsePage(pageReply({pageCard({pageChild("v0000000004", "4")}, tabs.dump())}));
        return page ? page->tabs : std::vector<TencentEpisodePage::Tab>{};
    };
    // Only the first and last rows are sound. Those between have a begin below 1, a begin past its
    // end, an end past 10000, a fractional begin and the context of another show.
    const Json tabs = Json::array({
        {{"begin", 1}, {"end", 30}, {"page_context", pageContext()}},
        {{"begin", 0}, {"end", 30}, {"page_context", pageContext()}},
        {{"begin", 31}, {"end", 30}, {"page_context", pageContext()}},
        {{"begin", 31}, {"end", 10001}, {"page_context", pageContext()}},
        {{"begin", 31.5}, {"end", 60}, {"page_context", pageContext()}},
        {{"begin", 31}, {"end", 60}, {"page_context", "cid=mzc00200zzzzzzz"}},
        {{"begin", 61}, {"end", 90}, {"page_context", pageContext()}},
    });
    // The two sound tabs remain in their order, so a bad tab is dropped without harm to those
    // around it.
    EXPECT_EQ(tabsOf(tabs),
              (std::vector<TencentEpisodePage::Tab>{{1, 30, pageContext()}, {61, 90, pageContext()}}));
    Json tooMany = Json::array();
    // Each of the 129 tabs is sound, so it is their number that empties the list; the tabs are not
    // cut down to a limit.
    for (int i = 0; i < 129; ++i)
        tooMany.push_back({{"begin", 1}, {"end", 2}, {"page_context", pageContext()}});
    EXPECT_TRUE(tabsOf(tooMany).empty());
    const auto page = parsePage(pageReply({pageCard({pageChild("v0000000004", "4")}, tooMany.dump())}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->episodes.size(), 1u) << "dropped tabs keep the card's episodes";
    const std::string longText = "[" + std::string(131072, ' ') + "]";
    EXPECT_TRUE(parsePage(pageReply({pageCard({pageChild("v0000000004", "4")}, longText)}))->tabs.empty());
    // The tabs are the list that gave two good entries above, but the only child is a trailer, so
    // no episode is left.
    EXPECT_FALSE(
        parsePage(pageReply({pageCard({pageChild("v0000000004", "4", {{"is_trailer", "1"}})}, tabs.dump())})))
        << "tabs without an episode make no page";
}

TEST(TencentPageService, AnEpisodeNumberNamesOneEpisodeOnlyWhenUnambiguous) {
    const TencentEpisode four{{std::string(pageCid), "v0000000004"}, 4, "Four"};
    const TencentEpisode otherFour{{std::string(pageCid), "v0000000044"}, 4, "Other four"};
    const TencentEpisode fourAsFive{{std::string(pageCid), "v0000000004"}, 5, "Four again"};
    // The same episode listed twice counts as one, so repeats across cards or pages do no harm.
    EXPECT_EQ(uniqueTencentEpisode(4, {four, four}), four);
    EXPECT_FALSE(uniqueTencentEpisode(4, {four, otherFour}));
    // Only one entry has number 4 here, yet its vid also appears under number 5. That makes the
    // vid itself ambiguous, and the lookup gives nothing.
    EXPECT_FALSE(uniqueTencentEpisode(4, {four, fourAsFive}));
    EXPECT_FALSE(uniqueTencentEpisode(3, {four}));
}

}  // namespace
}  // namespace orvanta
