/*
 * Walks the player's accessibility tree from application to window, web area and nested page
 * elements, and stops with an issue at the first shape that does not match. locatePlayer finds the
 * one player window and its dashboard; locate adds the focus check for toggle or the neighbouring
 * episode for previous and next; perform repeats that walk before it presses or sends Space.
 * inspectCapabilities runs the same checks without acting and records which actions are possible.
 * Results gather in inspection_, which locatePlayer resets, and the focus and episode checks need
 * a located player first.
 */
#include "Orvantis/Adapters/YoukuAccessibilityNavigator.hpp"

#include <algorithm>
#include <set>

namespace orvanta {
namespace {

using platform::AccessibleRelative;

bool youkuHasClass(const YoukuAttributes& record, std::string_view name) {
    return record.classList && std::ranges::find(*record.classList, name) != record.classList->end();
}

// Roles that may hold or contain the focus while Space is sent; a missing role is refused.
bool youkuAllowedFocusRole(const std::optional<std::string>& role) {
    static const std::set<std::string> allowed{"AXWebArea", "AXGroup",      "AXLink",
                                               "AXImage",   "AXStaticText", "AXScrollArea"};
    return role && allowed.contains(*role);
}

bool youkuIsPlayerWindowTitle(const std::optional<std::string>& title) {
    return title && youkuCharacterCount(*title) <= 300 && title->ends_with(youkuPlayerTitleSuffix);
}

MediaAction youkuMediaAction(YoukuAXAction action) {
    switch (action) {
        case YoukuAXAction::toggle: return MediaAction::toggle;
        case YoukuAXAction::previous: return MediaAction::previous;
        case YoukuAXAction::next: return MediaAction::next;
    }
    return MediaAction::toggle;
}

}  // namespace

std::optional<std::string> YoukuAccessibilityNavigator::videoIdentifier(std::string_view url,
                                                                        std::string_view host) {
    constexpr std::string_view scheme = "client://";
    if (!url.starts_with(scheme)) return std::nullopt;
    auto rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find('#'));
    const auto authorityEnd = rest.find_first_of("/?");
    const auto authority = rest.substr(0, authorityEnd);
    // No user, password or port: only the bare host.
    if (authority != host) return std::nullopt;
    if (authorityEnd == std::string_view::npos) return std::nullopt;
    rest = rest.substr(authorityEnd);
    const auto queryStart = rest.find('?');
    // Without a question mark substr takes the whole path, so the separate npos test is what
    // refuses a bare "/video".
    if (rest.substr(0, queryStart) != "/video" || queryStart == std::string_view::npos) return std::nullopt;
    auto query = rest.substr(queryStart + 1);
    std::optional<std::string_view> found;
    // Counts each vid item, with or without a value, so that a repeated name is refused and not
    // settled by the last one.
    int named = 0;
    while (true) {
        const auto amp = query.find('&');
        const auto item = query.substr(0, amp);
        const auto equals = item.find('=');
        if (item.substr(0, equals) == "vid") {
            ++named;
            // An item with no equals sign counts as named but clears the value: "vid" alone gives
            // none, as does "vid=" through the empty check below.
            if (equals != std::string_view::npos)
                found = item.substr(equals + 1);
            else
                found.reset();
        }
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    if (named != 1 || !found || found->empty() || youkuCharacterCount(*found) > 128) return std::nullopt;
    return std::string(*found);
}

YoukuAXResult<std::optional<std::string>> YoukuAccessibilityNavigator::windowTitle(
    const YoukuElement& window, const YoukuAttributes& record) {
    if (youkuIsPlayerWindowTitle(record.title)) return record.title;
    // A browser's window adds its own name to the page's title; the page's title is the player's.
    ORVANTA_AX_TRY(shown, access_.shownDocuments(window));
    if (!shown || shown->size() != 1) return record.title;
    ORVANTA_AX_TRY(page, access_.attributes(shown->front()));
    if (youkuIsPlayerWindowTitle(page.title)) return page.title;
    return record.title;
}

// Prefers the documents the window reports as shown, and searches its direct children only when
// there is no such list. An empty list is still an answer and fails the size test.
YoukuAXResult<YoukuElement> YoukuAccessibilityNavigator::webArea(const YoukuElement& window) {
    ORVANTA_AX_TRY(shown, access_.shownDocuments(window));
    if (shown) {
        if (shown->size() != 1) return std::unexpected(YoukuAXIssue::layoutUnavailable);
        return shown->front();
    }
    ORVANTA_AX_TRY(children, access_.elements(window, childLimit));
    std::optional<YoukuElement> found;
    for (const auto& child : children) {
        ORVANTA_AX_TRY(record, access_.attributes(child));
        if (record.role != "AXWebArea") continue;
        if (found) return std::unexpected(YoukuAXIssue::layoutUnavailable);
        found = child;
    }
    if (!found) return std::unexpected(YoukuAXIssue::layoutUnavailable);
    return *found;
}

// Looks among direct children only. An empty identifier or class name switches that test off; when
// both are given, both must match. No match and several matches end in the same issue, so a
// returned element is the only one that fits.
YoukuAXResult<YoukuElement> YoukuAccessibilityNavigator::uniqueChild(const YoukuElement& element,
                                                                     std::string_view identifier,
                                                                     std::string_view className) {
    ORVANTA_AX_TRY(children, access_.elements(element, childLimit));
    std::optional<YoukuElement> found;
    for (const auto& child : children) {
        ORVANTA_AX_TRY(record, access_.attributes(child));
        if (!identifier.empty() && record.domIdentifier != identifier) continue;
        if (!className.empty() && !youkuHasClass(record, className)) continue;
        if (found) return std::unexpected(YoukuAXIssue::layoutUnavailable);
        found = child;
    }
    if (!found) return std::unexpected(YoukuAXIssue::layoutUnavailable);
    return *found;
}

// Expects exactly one advertise-layer in the player, even when it has no children. One child
// holding both corner containers is an advertisement. The marks are compared per child, so a top
// mark in one child and a bottom mark in another are two halves, and the first of them already
// gives layoutUnavailable.
YoukuAXResult<void> YoukuAccessibilityNavigator::checkAdvertisement(const YoukuElement& player) {
    ORVANTA_AX_TRY(layer, uniqueChild(player, "", "advertise-layer"));
    ORVANTA_AX_TRY(children, access_.elements(layer, childLimit));
    for (const auto& child : children) {
        ORVANTA_AX_TRY(grandchildren, access_.elements(child, childLimit));
        bool top = false;
        bool bottom = false;
        for (const auto& grandchild : grandchildren) {
            ORVANTA_AX_TRY(record, access_.attributes(grandchild));
            top = top || youkuHasClass(record, "adtopright_container");
            bottom = bottom || youkuHasClass(record, "adbottomright_container");
        }
        if (top && bottom) return std::unexpected(YoukuAXIssue::advertisement);
        // Half an advertisement is a page this adapter does not know.
        if (top || bottom) return std::unexpected(YoukuAXIssue::layoutUnavailable);
    }
    return {};
}

YoukuAXResult<YoukuAccessibilityNavigator::LocatedPlayer> YoukuAccessibilityNavigator::locatePlayer(
    const std::optional<std::string>& expectedTitle) {
    // Starts from an empty record, so that nothing found by an earlier call survives in the
    // answer.
    inspection_ = YoukuAXInspection{};
    ORVANTA_AX_CHECK(access_.validateTarget());
    // Preparing succeeds at most once per navigator; the flag is set only afterwards, so a failed
    // attempt is repeated by the next call. The target is checked again because the process may
    // have ended while preparing ran.
    if (!accessibilityPrepared_) {
        ORVANTA_AX_CHECK(access_.prepareAccessibility());
        accessibilityPrepared_ = true;
        ORVANTA_AX_CHECK(access_.validateTarget());
    }
    ORVANTA_AX_TRY(windows, access_.elements(access_.application(), windowLimit));
    std::vector<std::pair<YoukuElement, std::string>> players;
    for (const auto& window : windows) {
        ORVANTA_AX_TRY(record, access_.attributes(window));
        if (record.role != "AXWindow") continue;
        ORVANTA_AX_TRY(title, windowTitle(window, record));
        if (youkuIsPlayerWindowTitle(title)) players.emplace_back(window, *title);
    }
    // Titles are recorded before their number is judged, so an inspection that ends in noPlayer or
    // ambiguousPlayer still carries the list.
    inspection_.playerTitles.clear();
    for (const auto& player : players) inspection_.playerTitles.push_back(player.second);
    if (players.empty()) return std::unexpected(YoukuAXIssue::noPlayer);
    if (players.size() > 1) return std::unexpected(YoukuAXIssue::ambiguousPlayer);
    const auto& [window, title] = players.front();
    inspection_.title = title;
    // Compared before the page is walked, so a change of title is reported as targetChanged and
    // not as whatever the new page's layout yields.
    if (expectedTitle && *expectedTitle != title) return std::unexpected(YoukuAXIssue::targetChanged);

    ORVANTA_AX_TRY(area, webArea(window));
    ORVANTA_AX_TRY(roots, access_.elements(area, childLimit));
    if (roots.size() != 1) return std::unexpected(YoukuAXIssue::layoutUnavailable);
    ORVANTA_AX_TRY(app, uniqueChild(roots.front(), "app", ""));
    ORVANTA_AX_TRY(wrap, uniqueChild(app, "", "iku-content-wrap"));
    ORVANTA_AX_TRY(page, uniqueChild(wrap, "", "pagefull-player"));
    ORVANTA_AX_TRY(container, uniqueChild(page, "", "player-container-iku"));
    ORVANTA_AX_TRY(player, uniqueChild(container, "ykPlayer", "youku-player-electron"));
    // Runs before the dashboard is sought, so an advertisement is reported as such even when the
    // dashboard is absent.
    ORVANTA_AX_CHECK(checkAdvertisement(player));
    ORVANTA_AX_TRY(dashboard, uniqueChild(player, "youku-dashboard", ""));
    ORVANTA_AX_TRY(node, uniqueChild(dashboard, "playerMouseWheel", "kui-dashboard-display-panel"));
    ORVANTA_AX_TRY(nodeRecord, access_.attributes(node));
    if (nodeRecord.role != "AXGroup" || nodeRecord.enabled != true)
        return std::unexpected(YoukuAXIssue::layoutUnavailable);
    ORVANTA_AX_TRY(actions, access_.actionNames(node));
    // Toggle sends Space and does not press this node, yet the node must offer AXPress to count as
    // the expected dashboard.
    if (std::ranges::find(actions, "AXPress") == actions.end())
        return std::unexpected(YoukuAXIssue::layoutUnavailable);
    return LocatedPlayer{window, page, player, node, title, YoukuAXAction::toggle, {}, {}, {}};
}

// Climbs from the focused element through its parents until it meets the player window. Each
// element on the way needs an allowed role; a chain that ends early or runs too long gives
// focusUnavailable.
YoukuAXResult<void> YoukuAccessibilityNavigator::requirePlayerFocus(const LocatedPlayer& located) {
    ORVANTA_AX_TRY(focusedWindow, access_.element(access_.application(), AccessibleRelative::focusedWindow));
    if (!focusedWindow || !(*focusedWindow == located.window))
        return std::unexpected(YoukuAXIssue::focusUnavailable);
    ORVANTA_AX_TRY(focused, access_.element(access_.application(), AccessibleRelative::focusedElement));
    if (!focused) return {};
    auto current = *focused;
    // The limit ends the walk if the parents form a loop.
    for (int steps = 0; steps < focusStepLimit; ++steps) {
        if (current == located.window) return {};
        ORVANTA_AX_TRY(record, access_.attributes(current));
        // A focused field or button would take the Space key for itself.
        if (!youkuAllowedFocusRole(record.role)) return std::unexpected(YoukuAXIssue::focusUnavailable);
        ORVANTA_AX_TRY(parent, access_.element(current, AccessibleRelative::parent));
        if (!parent) return std::unexpected(YoukuAXIssue::focusUnavailable);
        current = *parent;
    }
    // The sixteenth step may just have moved to the window, and the loop had no turn left to test
    // it.
    if (current == located.window) return {};
    return std::unexpected(YoukuAXIssue::focusUnavailable);
}

YoukuAXResult<std::optional<YoukuAccessibilityNavigator::Candidate>>
YoukuAccessibilityNavigator::neighbourCandidate(const YoukuElement& element, bool enabled,
                                                const std::optional<YoukuEpisodeIdentity>& episode,
                                                const std::string& videoID,
                                                const YoukuEpisodeIdentity& current,
                                                YoukuAXAction direction) {
    using Found = std::optional<Candidate>;
    // An unfit neighbour is an empty success and not an error, so the other direction can still be
    // offered.
    if (!enabled || !episode || !YoukuEpisodeIdentity::isAdjacent(current, direction, *episode))
        return Found{};
    ORVANTA_AX_TRY(actions, access_.actionNames(element));
    if (std::ranges::find(actions, "AXPress") == actions.end()) return Found{};
    return Found(Candidate{element, *episode, videoID});
}

// Descends from the page to the episode list, checks each item, then tests the two items next to
// the playing one. One malformed item refuses the whole list, because skipping it would make items
// look adjacent that are not.
YoukuAXResult<YoukuAccessibilityNavigator::Neighbours> YoukuAccessibilityNavigator::episodeNeighbours(
    const LocatedPlayer& located) {
    auto list = located.page;
    for (const std::string_view className : {"right-container-warp", "right-container", "right-wrap",
                                             "contents-wrap", "anthology-container", "box-anthology-items"}) {
        ORVANTA_AX_TRY(next, uniqueChild(list, "", className));
        list = next;
    }
    struct Item {
        YoukuElement element;
        std::optional<YoukuEpisodeIdentity> episode;
        std::string videoID;
        bool enabled = false;
        bool current = false;
    };
    const auto unusable = std::unexpected(YoukuAXIssue::navigationUnavailable);
    ORVANTA_AX_TRY(children, access_.elements(list, childLimit));
    std::vector<Item> items;
    for (const auto& child : children) {
        ORVANTA_AX_TRY(record, access_.attributes(child));
        if (record.role != "AXLink" || !youkuHasClass(record, "box-anthology-item") || !record.title)
            return unusable;
        const auto videoID = record.url ? videoIdentifier(*record.url, videoHost_) : std::nullopt;
        if (!videoID) return unusable;
        const bool current = record.domIdentifier == "current-video";
        // The page marks the playing item twice; the two marks must agree.
        if (youkuHasClass(record, "active") != current) return unusable;
        // A title that does not parse is kept as an item without an episode. It holds its place,
        // so the items on either side of it do not become neighbours.
        items.push_back(Item{child, YoukuEpisodeIdentity::parse(*record.title), *videoID,
                             record.enabled == true, current});
    }
    const auto currentCount = std::ranges::count_if(items, [](const Item& item) { return item.current; });
    if (currentCount != 1) return unusable;
    const auto currentIndex = static_cast<std::size_t>(
        std::ranges::find_if(items, [](const Item& item) { return item.current; }) - items.begin());
    const auto& current = items[currentIndex];
    if (!current.episode || !current.enabled ||
        !YoukuEpisodeIdentity::matchesWindowTitle(located.title, current.episode->series,
                                                  current.episode->number)) {
        return unusable;
    }
    // A repeated series and number, or a repeated video, would leave the target of a step in
    // doubt. Series "A" with number 3 is stored as "A 第3集".
    std::set<std::string> episodes;
    std::set<std::string> videos;
    for (const auto& item : items) {
        if (item.episode &&
            !episodes.insert(item.episode->series + " 第" + std::to_string(item.episode->number) + "集")
                 .second)
            return unusable;
        if (!videos.insert(item.videoID).second) return unusable;
    }
    Neighbours neighbours;
    neighbours.currentVideoID = current.videoID;
    // Position and number must both fit. With 4, 5, 6 listed and 5 playing, previous is 4 and next
    // is 6; with 6, 5, 4 both stay empty, because the item before is not 4 and the item after is
    // not 6.
    if (currentIndex > 0) {
        const auto& before = items[currentIndex - 1];
        ORVANTA_AX_TRY(candidate,
                       neighbourCandidate(before.element, before.enabled, before.episode, before.videoID,
                                          *current.episode, YoukuAXAction::previous));
        neighbours.previous = candidate;
    }
    if (currentIndex + 1 < items.size()) {
        const auto& after = items[currentIndex + 1];
        ORVANTA_AX_TRY(candidate, neighbourCandidate(after.element, after.enabled, after.episode,
                                                     after.videoID, *current.episode, YoukuAXAction::next));
        neighbours.next = candidate;
    }
    return neighbours;
}

YoukuAXResult<YoukuAccessibilityNavigator::LocatedPlayer> YoukuAccessibilityNavigator::locate(
    const std::optional<std::string>& expectedTitle, YoukuAXAction action) {
    ORVANTA_AX_TRY(located, locatePlayer(expectedTitle));
    // Toggle needs the focus because it is sent as a key; previous and next press an element and
    // do not.
    if (action == YoukuAXAction::toggle) {
        ORVANTA_AX_CHECK(requirePlayerFocus(located));
        return located;
    }
    ORVANTA_AX_TRY(neighbours, episodeNeighbours(located));
    const auto& candidate = action == YoukuAXAction::previous ? neighbours.previous : neighbours.next;
    if (!candidate) return std::unexpected(YoukuAXIssue::navigationUnavailable);
    located.node = candidate->element;
    located.action = action;
    located.episode = candidate->episode;
    located.originVideoID = neighbours.currentVideoID;
    located.episodeVideoID = candidate->videoID;
    return located;
}

// Searches with the earlier title and action, then compares the elements, the episode and both
// video ids. Any difference means the page moved on after the caller located it.
YoukuAXResult<YoukuControlResult> YoukuAccessibilityNavigator::perform(const LocatedPlayer& located) {
    ORVANTA_AX_TRY(again, locate(located.title, located.action));
    if (!(again.window == located.window) || !(again.player == located.player) ||
        !(again.node == located.node) || again.episode != located.episode ||
        again.originVideoID != located.originVideoID || again.episodeVideoID != located.episodeVideoID) {
        return std::unexpected(YoukuAXIssue::targetChanged);
    }
    // Checked once more right before acting, since the second walk itself takes time in which the
    // process may end or an advertisement may start.
    ORVANTA_AX_CHECK(access_.validateTarget());
    ORVANTA_AX_CHECK(checkAdvertisement(again.player));
    if (again.action != YoukuAXAction::toggle) return access_.pressControl(again.node);
    ORVANTA_AX_CHECK(requirePlayerFocus(again));
    return access_.postTargetedSpace();
}

YoukuAXInspection YoukuAccessibilityNavigator::inspectCapabilities() {
    auto located = locatePlayer(std::nullopt);
    if (!located) {
        inspection_.issue = std::string(rawValue(located.error()));
        return inspection_;
    }
    // Missing focus takes away toggle only, and the episode list is still read; another failure
    // here ends the inspection.
    if (const auto focus = requirePlayerFocus(*located); focus) {
        inspection_.actions.push_back(MediaAction::toggle);
    } else if (focus.error() == YoukuAXIssue::focusUnavailable) {
        inspection_.toggleIssue = std::string(rawValue(focus.error()));
    } else {
        inspection_.issue = std::string(rawValue(focus.error()));
        return inspection_;
    }
    const auto neighbours = episodeNeighbours(*located);
    if (neighbours) {
        if (neighbours->previous) inspection_.actions.push_back(youkuMediaAction(YoukuAXAction::previous));
        if (neighbours->next) inspection_.actions.push_back(youkuMediaAction(YoukuAXAction::next));
    } else if (neighbours.error() == YoukuAXIssue::navigationUnavailable ||
               neighbours.error() == YoukuAXIssue::layoutUnavailable ||
               neighbours.error() == YoukuAXIssue::timeout) {
        // These three kinds of failure cost only previous and next, so a toggle recorded above is
        // kept.
        inspection_.navigationIssue = std::string(rawValue(neighbours.error()));
    } else {
        inspection_.issue = std::string(rawValue(neighbours.error()));
        // After any other failure no control is offered, so the toggle recorded above is withdrawn
        // as well.
        inspection_.actions.clear();
    }
    return inspection_;
}

}  // namespace orvanta
