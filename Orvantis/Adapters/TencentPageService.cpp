/*
 * Builds the request for a page of a show's episode list and turns the JSON reply into numbered
 * episodes and tabs. A tab carries the page context that a later makeTencentPageRequest call can
 * send to ask for a further page. The same context check runs when tabs are read and again when a
 * request is built, so a context for another show is dropped at either end. No state is kept
 * between calls. A reply with a broken outer frame is rejected whole, whereas most unsuitable
 * parts inside it are just skipped.
 */
#include "Orvantis/Adapters/TencentPageService.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Base/Graphemes.hpp"
#include "Base/Json.hpp"
#include "Base/Utf8.hpp"

namespace orvanta {
namespace {

using base::Json;

constexpr std::size_t pageContextLimit = 8192;
// Bytes of the "tabs" text, checked before that text is parsed as JSON.
constexpr std::size_t pageTabsTextLimit = 131072;
// Applies twice: to the groups in a card's "children_list" and to the "cards" of each group. A
// longer list is skipped whole, not cut short.
constexpr std::size_t pageChildLimit = 2000;
constexpr std::size_t pageTabLimit = 128;

// Control or format characters (general categories Cc and Cf); text that is not UTF-8 counts.
bool pageContainsControlCharacters(std::string_view text) {
    // Decoding comes first because the categories belong to code points, not bytes. A zero-width
    // joiner, for one, is in Cf and counts.
    const auto scalars = base::decodeUtf8(text);
    if (!scalars) return true;
    return std::any_of(scalars->begin(), scalars->end(), [](char32_t scalar) {
        const auto category = u_charType(static_cast<UChar32>(scalar));
        return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
    });
}

int pageHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character a URL's query may hold as it is.
bool isPageQueryCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // "%" passes here by itself; pageQueryItems checks that two hexadecimal digits follow it. "#",
    // spaces and non-ASCII bytes are not in the set.
    return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

// Decodes one name or value that has already been cut out of the query. A "+" stays a plus sign
// and does not become a space. An escape that is cut short or not hexadecimal gives none.
std::optional<std::string> pagePercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = pageHexValue(text[i + 1]);
        const int low = pageHexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the byte for "/".
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

// The value is none for a bare "cid" and an empty string for "cid=", so the two can be told apart.
struct PageQueryItem {
    std::string name;
    std::optional<std::string> value;
};

// The query items of `origin/?query`, as a URL parser reads them; none when the text is no URL.
std::optional<std::vector<PageQueryItem>> pageQueryItems(std::string_view origin, std::string_view query) {
    // The origin is only checked for printable ASCII without spaces; its scheme and host are not
    // parsed.
    for (const char c : origin) {
        if (c <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
    }
    if (origin.empty()) return std::nullopt;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (!isPageQueryCharacter(query[i])) return std::nullopt;
        if (query[i] == '%' &&
            (i + 2 >= query.size() || pageHexValue(query[i + 1]) < 0 || pageHexValue(query[i + 2]) < 0)) {
            return std::nullopt;
        }
    }
    std::vector<PageQueryItem> items;
    std::size_t start = 0;
    // The "<=" allows a last round with start at the very end: "a=1&" gives two items, the second
    // with an empty name, and an empty query gives one such item.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const auto part = query.substr(start, end - start);
        const auto equals = part.find('=');
        PageQueryItem item;
        // Splitting happens before decoding, so an escaped "%26" or "%3D" ends up inside a name or
        // value and never acts as a separator. Only the first "=" splits: "a=b=c" is name "a" with
        // value "b=c". Without an "=", substr takes the whole part as the name.
        const auto name = pagePercentDecoded(part.substr(0, equals));
        if (!name) return std::nullopt;
        item.name = *name;
        if (equals != std::string_view::npos) {
            item.value = pagePercentDecoded(part.substr(equals + 1));
            if (!item.value) return std::nullopt;
        }
        items.push_back(std::move(item));
        start = end + 1;
    }
    return items;
}

// The pointer refers into the object and is valid only while that object lives unchanged. Null
// covers three cases alike: not an object, no such key, or a value that is not a string.
const std::string* pageString(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// A non-empty object whose values are all strings.
bool isPageStringMap(const Json& value) {
    if (!value.is_object() || value.empty()) return false;
    return std::all_of(value.begin(), value.end(), [](const Json& member) { return member.is_string(); });
}

bool isAsciiAlphanumericOfLength(std::string_view text, std::size_t length) {
    return text.size() == length && !containsNonAlphanumericASCII(text);
}

// Accepts only plain digits, so a title such as "12a" or "-1" has no number. The result lies
// between 1 and 10000.
std::optional<std::int64_t> pageEpisodeNumber(std::string_view title) {
    if (title.empty() ||
        !std::all_of(title.begin(), title.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // "007" is number 7: leading zeros do not count towards the size.
    const auto first = title.find_first_not_of('0');
    // For "00012" first is 3 and two digits count. A title of only zeros has no first digit and
    // gives none. Five digits are enough for 10000 and cannot overflow the integer below.
    if (first == std::string_view::npos || title.size() - first > 5) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(title.data() + first, title.data() + title.size(), value);
    if (value < 1 || value > 10000) return std::nullopt;
    return value;
}

bool isPositiveFiniteDuration(std::string_view text) {
    if (text.empty()) return false;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12s" fails. from_chars also reads "inf" and "nan",
    // which is why finiteness is tested separately.
    return error == std::errc{} && end == text.data() + text.size() && std::isfinite(value) && value > 0;
}

// Turns one child card into an episode, or none at the first rule it breaks. The card must belong
// to the asked show, be marked "0" for is_trailer, and carry the same video id in its own "id" and
// in its params. The duration is only a condition for acceptance and is not stored.
std::optional<TencentEpisode> pageChildEpisode(const Json& child, std::string_view cid) {
    const auto* type = pageString(child, "type");
    if (!type || *type != "pc_web_episode_list") return std::nullopt;
    const auto params = child.find("params");
    // One value that is not a string, even under a key not read here, rejects the child.
    if (params == child.end() || !isPageStringMap(*params)) return std::nullopt;
    const auto* childCid = pageString(*params, "cid");
    if (!childCid || *childCid != cid) return std::nullopt;
    const auto* trailer = pageString(*params, "is_trailer");
    if (!trailer || *trailer != "0") return std::nullopt;
    const auto* vid = pageString(*params, "vid");
    if (!vid) return std::nullopt;
    const auto* id = pageString(child, "id");
    if (!id || *id != *vid) return std::nullopt;
    if (!isAsciiAlphanumericOfLength(cid, 15) || !isAsciiAlphanumericOfLength(*vid, 11)) return std::nullopt;
    const auto* title = pageString(*params, "title");
    // The number comes from "title", while the text kept for the episode is "play_title".
    const auto number = title ? pageEpisodeNumber(*title) : std::nullopt;
    if (!number) return std::nullopt;
    const auto* duration = pageString(*params, "duration");
    if (!duration || !isPositiveFiniteDuration(*duration)) return std::nullopt;
    const auto* playTitle = pageString(*params, "play_title");
    if (!playTitle) return std::nullopt;
    // The length limit counts graphemes, so a letter with combining accents is one character
    // however many bytes it takes.
    const auto characters = base::graphemeCount(*playTitle);
    if (!characters || *characters < 1 || *characters > 256) return std::nullopt;
    return TencentEpisode{{std::string(cid), *vid}, *number, *playTitle};
}

// Reads a card's "tabs", which is itself JSON text inside a string. A fault in the array as a
// whole gives no tabs; a fault in one object's fields drops only that tab.
std::vector<TencentEpisodePage::Tab> pageCardTabs(const TencentPageServiceOrigins& origins,
                                                  const Json& params, std::string_view cid) {
    std::vector<TencentEpisodePage::Tab> tabs;
    const auto* text = pageString(params, "tabs");
    if (!text || text->size() > pageTabsTextLimit) return tabs;
    const auto parsed = base::parseJson(*text);
    if (!parsed || !parsed->is_array() || parsed->size() > pageTabLimit) return tabs;
    if (!std::all_of(parsed->begin(), parsed->end(), [](const Json& e) { return e.is_object(); }))
        return tabs;
    for (const auto& element : *parsed) {
        const auto begin = element.find("begin");
        const auto end = element.find("end");
        const auto* context = pageString(element, "page_context");
        if (begin == element.end() || end == element.end() || !begin->is_number_integer() ||
            !end->is_number_integer() || !context) {
            continue;
        }
        const auto first = begin->get<std::int64_t>();
        const auto last = end->get<std::int64_t>();
        // The range is inclusive and may be a single episode, such as 5 to 5. The upper bound also
        // makes the casts to int below lossless.
        if (first < 1 || first > last || last > 10000) continue;
        if (context->size() > pageContextLimit || !isValidTencentPageContext(origins, *context, cid))
            continue;
        tabs.push_back({static_cast<int>(first), static_cast<int>(last), *context});
    }
    return tabs;
}

}  // namespace

bool containsNonAlphanumericASCII(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    });
}

// Finds the episode with this number only when the list is unambiguous. Exact repeats are fine: 5
// listed twice with id A gives A. Number 5 with both A and B gives none, and so does A listed as
// both 5 and 6, which the second loop catches.
std::optional<TencentEpisode> uniqueTencentEpisode(std::int64_t number,
                                                   const std::vector<TencentEpisode>& episodes) {
    const TencentEpisode* first = nullptr;
    for (const auto& episode : episodes) {
        if (episode.number != number) continue;
        if (!first) {
            first = &episode;
        } else if (episode.id != first->id) {
            return std::nullopt;
        }
    }
    if (!first) return std::nullopt;
    for (const auto& episode : episodes) {
        if (episode.id == first->id && episode.number != number) return std::nullopt;
    }
    return *first;
}

bool isValidTencentPageContext(const TencentPageServiceOrigins& origins, std::string_view context,
                               std::string_view cid) {
    if (context.size() > pageContextLimit || pageContainsControlCharacters(context)) return false;
    // In a URL a "#" would end the query and begin the fragment.
    if (context.find('#') != std::string_view::npos) return false;
    const auto items = pageQueryItems(origins.webOrigin, context);
    if (!items) return false;
    const PageQueryItem* cidItem = nullptr;
    for (const auto& item : *items) {
        // Names are compared after decoding, so "%63id" also counts as "cid". A second one is
        // refused even if its value is the same, which leaves no doubt about which show is meant.
        if (item.name != "cid") continue;
        if (cidItem) return false;
        cidItem = &item;
    }
    return cidItem && cidItem->value && *cidItem->value == cid;
}

std::optional<TencentPageRequest> makeTencentPageRequest(const TencentPageServiceOrigins& origins,
                                                         std::string_view cid, std::string_view vid,
                                                         const std::optional<std::string>& context) {
    // An absent context means the first page. An empty string is a context without a "cid" item,
    // so it gives none.
    if (context && !isValidTencentPageContext(origins, *context, cid)) return std::nullopt;
    Json pageParams = {
        {"cid", std::string(cid)},
        {"vid", std::string(vid)},
        {"history_vid", ""},
        {"lid", ""},
        {"new_mark_label_enabled", "1"},
        {"is_pc_new_detail_page", "0"},
        {"is_from_web_flyflow", "1"},
        {"req_from", "web_vsite"},
        {"ad_wechat_authorization_status", "0"},
        {"ad_exp_ids", ""},
        {"pc_sdk_version", ""},
        {"pc_oaid", ""},
        {"pc_device_info", ""},
        {"support_pc_yyb_mobile_app_engine", "0"},
        {"pc_wegame_version", ""},
    };
    Json bypassParams = {{"caller_id", "3000010"}, {"platform_id", "2"}};
    // Stays an empty object for a first page; a further page puts its context here as well as in
    // page_params.
    Json pageContext = Json::object();
    if (context) {
        pageParams["page_type"] = "detail_operation";
        pageParams["page_id"] = "web_episode_list";
        pageParams["page_context"] = *context;
        bypassParams["page_type"] = "detail_operation";
        bypassParams["page_id"] = "web_episode_list";
        bypassParams["data_mode"] = "default";
        bypassParams["user_mode"] = "default";
        bypassParams["new_mark_label_enabled"] = "1";
        pageContext["latestPageContext"] = *context;
    }
    const Json body = {
        {"page_params", pageParams},
        {"page_bypass_params",
         {{"params", bypassParams},
          {"scene", context ? "operation" : "desk_detail"},
          {"app_version", ""},
          {"abtest_bypass_id", ""}}},
        {"page_context", pageContext},
    };
    const auto text = base::encodeJson(body);
    if (!text) return std::nullopt;
    // The timeout keeps the default set in the type.
    TencentPageRequest request;
    request.url = origins.pageServiceOrigin +
                  "/trpc.vector_layout.page_view.PageService/getPage"
                  "?video_appid=3000010&vversion_platform=2&vversion_name=8.5.96";
    request.headers = {{"Content-Type", "application/json"},
                       {"Referer", origins.webOrigin + "/"},
                       {"Origin", origins.webOrigin}};
    request.body = *text;
    return request;
}

// Checks the reply from the outside in: size, JSON, "ret", "data", then the cards. Episodes and
// tabs from all matching cards are joined in the order they are met, and repeats are kept, so a
// caller may see the same episode twice.
std::optional<TencentEpisodePage> parseTencentEpisodePage(const TencentPageServiceOrigins& origins,
                                                          std::string_view body, std::string_view cid) {
    if (body.size() > tencentPageReplyLimit) return std::nullopt;
    const auto parsed = base::parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto ret = parsed->find("ret");
    if (ret == parsed->end() || !ret->is_number_integer() || ret->get<std::int64_t>() != 0)
        return std::nullopt;
    const auto data = parsed->find("data");
    if (data == parsed->end() || !data->is_object()) return std::nullopt;
    const auto cards = data->find("CardList");
    // One element that is not an object rejects the whole reply, whereas a card object of another
    // type is passed over below.
    if (cards == data->end() || !cards->is_array() ||
        !std::all_of(cards->begin(), cards->end(), [](const Json& card) { return card.is_object(); })) {
        return std::nullopt;
    }
    TencentEpisodePage page;
    for (const auto& card : *cards) {
        const auto* type = pageString(card, "type");
        if (!type || *type != "pc_web_episode_list") continue;
        const auto params = card.find("params");
        if (params == card.end() || !isPageStringMap(*params)) continue;
        const auto* pageID = pageString(*params, "page_id");
        if (!pageID || *pageID != "web_episode_list") continue;
        const auto children = card.find("children_list");
        // Here "children_list" is an object whose members are groups, each holding an array under
        // "cards". Skipping the card at this point also skips its tabs.
        if (children == card.end() || !children->is_object() || children->size() > pageChildLimit ||
            !std::all_of(children->begin(), children->end(),
                         [](const Json& member) { return member.is_object(); })) {
            continue;
        }
        for (const auto& member : *children) {
            const auto childCards = member.find("cards");
            if (childCards == member.end() || !childCards->is_array() || childCards->empty() ||
                childCards->size() > pageChildLimit ||
                !std::all_of(childCards->begin(), childCards->end(),
                             [](const Json& c) { return c.is_object(); })) {
                continue;
            }
            for (const auto& child : *childCards) {
                if (auto episode = pageChildEpisode(child, cid)) page.episodes.push_back(std::move(*episode));
            }
        }
        // Tabs are taken even when this card gave no acceptable episode.
        auto tabs = pageCardTabs(origins, *params, cid);
        page.tabs.insert(page.tabs.end(), tabs.begin(), tabs.end());
    }
    // Tabs alone do not make a page.
    if (page.episodes.empty()) return std::nullopt;
    return page;
}

}  // namespace orvanta
