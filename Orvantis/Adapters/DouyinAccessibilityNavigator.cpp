/*
 * Locates one player inside an application's accessibility tree and reports its state and usable
 * controls, or the reason it cannot. Control runs from the focused or main window to its one
 * matching page, then through a bounded breadth-first walk that collects candidates, which are
 * matched to the player once the walk is over. A focus check closes the run and can also be called
 * alone with the player found. Ambiguity counts as failure throughout: two pages or two players
 * give an error, and a control found twice is dropped. Errors from the access object end the run
 * at once, so callers see either a complete player or a failure.
 */
#include "Orvantis/Adapters/DouyinAccessibilityNavigator.hpp"

#include <algorithm>
#include <cctype>
#include <deque>

#include "Orvantis/Adapters/WebPageAddress.hpp"

// How the short-video player's page is found in its window and read: the window, the one page,
// the one visible player, its state and its controls, and the focus check.
namespace orvanta {
namespace {

using platform::AccessibleFrame;
using platform::AccessibleRelative;

constexpr std::string_view navigatorLoginPrompts[] = {"登录即同意", "扫码登录", "请输入验证码",
                                                      "登录后免费畅享高清视频"};
constexpr std::string_view navigatorNotReadyClasses[] = {"xgplayer-isloading", "xgplayer-is-error",
                                                         "xgplayer-nostart"};
constexpr std::string_view navigatorPausedClasses[] = {"xgplayer-pause", "xgplayer-ended",
                                                       "xgplayer-is-ended"};
constexpr std::string_view navigatorPageSections[] = {"/jingxuan", "/follow",     "/friend",
                                                      "/video",    "/collection", "/series"};
constexpr std::string_view navigatorPassingRoles[] = {"AXGroup", "AXScrollArea", "AXStaticText", "AXImage",
                                                      "AXLink",  "AXList",       "AXHeading"};
constexpr std::string_view navigatorEditableRoles[] = {"AXTextField", "AXTextArea", "AXComboBox",
                                                       "AXSearchField"};
// Caps the elements queued in one walk, the root included. Going over it is an error, so a partly
// read tree is not mistaken for a complete one.
constexpr std::size_t navigatorWalkLimit = 1600;
constexpr std::size_t navigatorWindowDepth = 5;
constexpr std::size_t navigatorPageDepth = 32;
constexpr int navigatorFocusSteps = 32;

template <class List>
bool navigatorListed(const List& list, std::string_view value) {
    return std::ranges::find(list, value) != std::end(list);
}

bool isIn(const std::vector<DouyinElement>& elements, const DouyinElement& element) {
    return std::ranges::find(elements, element) != elements.end();
}

// Frames that only touch share no area and give nullopt: x 0 with width 100 against x 100 makes
// right equal left. The result therefore has a positive width and height.
std::optional<AccessibleFrame> intersection(const AccessibleFrame& a, const AccessibleFrame& b) {
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return AccessibleFrame{left, top, right - left, bottom - top};
}

// At least 65% of the frame's own area must lie inside the window. A 320 by 180 frame has an area
// of 57600 and needs 37440: with 210 of its width inside it shows 37800 and passes, with 200 it
// shows 36000 and fails.
bool isVisibleFrame(const AccessibleFrame& frame, const AccessibleFrame& window, double minimumWidth,
                    double minimumHeight) {
    if (frame.width < minimumWidth || frame.height < minimumHeight) return false;
    const auto common = intersection(frame, window);
    return common && common->width * common->height >= 0.65 * frame.width * frame.height;
}

// A missing class list is treated like an empty one, so the element simply matches no class test.
std::set<std::string> classesOf(const DouyinAttributes& attributes) {
    if (!attributes.classList) return {};
    return {attributes.classList->begin(), attributes.classList->end()};
}

}  // namespace

bool isDouyinPageURL(std::string_view url, const DouyinPageHosts& hosts) {
    const auto address = WebPageAddress::parse(url);
    if (!address || !address->isOnHosts(hosts.hosts, hosts.allowLoopbackStandIn)) return false;
    const std::string_view path = address->path;
    if (path.empty() || path == "/") return true;
    // A section matches by itself or when a slash follows it. "/video/12" passes, but "/videos"
    // does not, because the character after the section is "s".
    return std::ranges::any_of(navigatorPageSections, [&](std::string_view section) {
        return path == section ||
               (path.starts_with(section) && path.size() > section.size() && path[section.size()] == '/');
    });
}

// The order of the tests matters because an element can carry several of these classes. Loading,
// error and not-started win over paused, and paused wins over playing: "xgplayer-playing" with
// "xgplayer-isloading" gives unknown, and with "xgplayer-ended" gives paused. No known class also
// gives unknown.
MediaPlaybackState douyinPlaybackStateFromClasses(const std::set<std::string>& classes) {
    const auto any = [&](const auto& table) {
        return std::ranges::any_of(table,
                                   [&](std::string_view c) { return classes.contains(std::string(c)); });
    };
    if (any(navigatorNotReadyClasses)) return MediaPlaybackState::unknown;
    if (any(navigatorPausedClasses)) return MediaPlaybackState::paused;
    if (classes.contains("xgplayer-playing")) return MediaPlaybackState::playing;
    return MediaPlaybackState::unknown;
}

// The larger minimum keeps small thumbnails from counting as a player, while controls need only 8
// by 8.
bool isVisiblePlayerFrame(const AccessibleFrame& frame, const AccessibleFrame& window) {
    return isVisibleFrame(frame, window, 160, 90);
}

bool isVisibleControlFrame(const AccessibleFrame& frame, const AccessibleFrame& window) {
    return isVisibleFrame(frame, window, 8, 8);
}

// Visits elements level by level, so an element's ancestors have been visited before it. The
// visitor returns true to go on to the children, false to skip them, or an error that ends the
// whole walk.
DouyinAXResult<void> DouyinAccessibilityNavigator::walkTree(const DouyinElement& root, std::size_t depthLimit,
                                                            const AccessibleFrame& clip,
                                                            const Visitor& visitor) {
    std::deque<WalkEntry> queue{{root, {}}};
    std::size_t queued = 1;
    std::size_t visited = 0;
    while (!queue.empty()) {
        if (visited >= navigatorWalkLimit) return std::unexpected(DouyinAXIssue::timeout);
        auto entry = std::move(queue.front());
        queue.pop_front();
        ++visited;
        ORVANTA_DOUYIN_TRY(attributes, access_.attributes(entry.element));
        // Hiding covers the whole subtree: neither the element nor its descendants reach the
        // visitor.
        if (attributes.hidden == true) continue;
        // Only an element with a real size that lies wholly outside the clip is skipped with its
        // subtree. One with no frame or a zero size is still walked, since its own box does not
        // tell where its children are.
        if (attributes.frame && attributes.frame->width > 0 && attributes.frame->height > 0 &&
            !intersection(*attributes.frame, clip)) {
            continue;
        }
        ORVANTA_DOUYIN_TRY(descend, visitor(entry, attributes));
        if (!descend) continue;
        ORVANTA_DOUYIN_TRY(children, access_.children(entry.element));
        if (children.empty()) continue;
        // The root has no ancestors, so with a limit of 5 an element five levels down may be
        // visited but must have no children. Reporting an error here avoids passing off a cut tree
        // as a full one.
        if (entry.ancestors.size() >= depthLimit) return std::unexpected(DouyinAXIssue::unsupported);
        // Checked before the children are queued, so memory stays bounded as well. With 1590
        // queued, ten more children fit, but eleven make 1601 and end the walk with a timeout.
        if (queued + children.size() > navigatorWalkLimit) return std::unexpected(DouyinAXIssue::timeout);
        queued += children.size();
        // Each child gets its own copy of the path, root first and direct parent last. The
        // visitors rely on that order when they take the last entry as the parent.
        auto ancestors = entry.ancestors;
        ancestors.push_back(entry.element);
        for (auto& child : children) queue.push_back({std::move(child), ancestors});
    }
    return {};
}

DouyinAXResult<std::vector<std::pair<DouyinElement, std::string>>> DouyinAccessibilityNavigator::findPages(
    const DouyinElement& window, const AccessibleFrame& clip) {
    std::vector<std::pair<DouyinElement, std::string>> pages;
    auto visitPage = [&](const WalkEntry& entry, const DouyinAttributes& attributes) -> DouyinAXResult<bool> {
        // A dialog or sheet over the page would receive the input, so it fails the whole search
        // instead of being skipped.
        if (attributes.subrole == "AXDialog" || attributes.role == "AXSheet") {
            return std::unexpected(DouyinAXIssue::unknownFocus);
        }
        if (attributes.role != "AXWebArea") return true;
        if (attributes.url && isDouyinPageURL(*attributes.url, hosts_))
            pages.emplace_back(entry.element, *attributes.url);
        // A web area is not searched further, whether or not its address matched, so pages nested
        // inside another page are not collected here.
        return false;
    };
    // A browser names the page its window shows; its own chrome around the page is far larger
    // than the walk may read, so it is searched only where the tree does not say.
    ORVANTA_DOUYIN_TRY(shown, access_.shownDocuments(window));
    // A list that is present but empty gives no pages and does not fall back to the walk. The
    // visitor's true or false is ignored here, because only the named documents are looked at; its
    // errors still count.
    if (shown) {
        for (const auto& document : *shown) {
            ORVANTA_DOUYIN_TRY(attributes, access_.attributes(document));
            if (attributes.hidden == true) continue;
            ORVANTA_DOUYIN_CHECK(visitPage(WalkEntry{document, {window}}, attributes));
        }
        return pages;
    }
    ORVANTA_DOUYIN_CHECK(walkTree(window, navigatorWindowDepth, clip, visitPage));
    return pages;
}

// Trust in the target is checked before anything is read, and manual accessibility is switched on
// before the windows are asked for. Each later step needs the result of the one before it.
DouyinAXResult<DouyinAccessibilityNavigator::Player> DouyinAccessibilityNavigator::locatePlayer() {
    ORVANTA_DOUYIN_CHECK(access_.ensureTrustedTarget());
    ORVANTA_DOUYIN_CHECK(access_.enableManualAccessibility());
    const auto& application = access_.application();
    ORVANTA_DOUYIN_TRY(focused, access_.elementAttribute(application, AccessibleRelative::focusedWindow));
    std::optional<DouyinElement> window = focused;
    // The main window stands in only when no window has focus. checkFocus uses the same fallback,
    // so both pick the window by the same rule.
    if (!window) {
        ORVANTA_DOUYIN_TRY(main, access_.elementAttribute(application, AccessibleRelative::mainWindow));
        window = main;
    }
    if (!window) {
        trace_("locate missing-window");
        return std::unexpected(DouyinAXIssue::noPlayer);
    }
    ORVANTA_DOUYIN_TRY(windowAttributes, access_.attributes(*window));
    const auto& windowFrame = windowAttributes.frame;
    // The comparisons are written as negated "greater than" so that a NaN size is refused too. A
    // window exactly 160 wide or 90 high is also refused.
    if (windowAttributes.role != "AXWindow" || windowAttributes.minimized == true || !windowFrame ||
        !(windowFrame->width > 160) || !(windowFrame->height > 90)) {
        trace_("locate unusable-window");
        return std::unexpected(DouyinAXIssue::noPlayer);
    }
    ORVANTA_DOUYIN_TRY(pages, findPages(*window, *windowFrame));
    if (pages.size() != 1) {
        trace_("locate page-count=" + std::to_string(pages.size()));
        return std::unexpected(DouyinAXIssue::noPlayer);
    }
    const auto& [page, pageURL] = pages.front();
    // Asked before the page is walked, so that withheld content is reported as a permission
    // problem and not as a missing player.
    ORVANTA_DOUYIN_TRY(withheld, access_.withholdsContent(page));
    if (withheld) {
        trace_("locate page-content-withheld");
        return std::unexpected(DouyinAXIssue::permission);
    }

    struct Candidate {
        DouyinElement element;
        DouyinPlaybackSurface surface;
        MediaPlaybackState state;
    };
    struct LiveToggle {
        DouyinElement element;
        MediaPlaybackState state;
        std::vector<DouyinElement> ancestors;
    };
    struct ControlCandidate {
        DouyinPlaybackControl kind;
        DouyinElement element;
        std::vector<DouyinElement> ancestors;
    };
    std::vector<Candidate> players;
    std::vector<DouyinElement> containers;
    std::vector<DouyinElement> playButtons;
    std::vector<LiveToggle> liveToggles;
    std::vector<ControlCandidate> controls;
    int nodes = 0;
    // Counts player elements before the visibility test. In the trace, markers above zero with no
    // visible players tell a player that is off screen or too small from a page that has none.
    int markers = 0;

    // Collects candidates in one pass. The lists of containers and play buttons can be used while
    // they are still being filled, because the breadth-first order records an ancestor before its
    // descendants.
    auto visitPlayerParts = [&](const WalkEntry& entry,
                                const DouyinAttributes& attributes) -> DouyinAXResult<bool> {
        const auto& role = attributes.role;
        // A login prompt blocks the page like a dialog, even when it is plain text. Matching by
        // prefix still recognises a prompt that has more text after it.
        if (attributes.subrole == "AXDialog" || role == "AXSheet" || attributes.modal == true ||
            (role == "AXStaticText" && attributes.value &&
             std::ranges::any_of(navigatorLoginPrompts, [&](std::string_view prompt) {
                 return attributes.value->starts_with(prompt);
             }))) {
            return std::unexpected(DouyinAXIssue::unknownFocus);
        }
        const auto classes = classesOf(attributes);
        ++nodes;
        const bool isVideo = classes.contains("xgplayer");
        const bool isLive = classes.contains("douyin-player") && classes.contains("LivePlayer_Preview");
        // Exactly one of the two kinds must hold; an element marked as both is as unusable as one
        // marked as neither. The live kind needs both of its classes.
        if (isVideo != isLive) {
            ++markers;
            if (attributes.frame && isVisiblePlayerFrame(*attributes.frame, *windowFrame)) {
                players.push_back(
                    {entry.element,
                     isLive ? DouyinPlaybackSurface::livePreview : DouyinPlaybackSurface::video,
                     isLive ? MediaPlaybackState::unknown : douyinPlaybackStateFromClasses(classes)});
            }
        }
        // A missing enabled attribute counts as enabled; only an explicit false or a disabling
        // class rules the element out.
        const bool enabled =
            attributes.enabled != false && !std::ranges::any_of(classes, [](const std::string& c) {
                return c == "disabled" || c.ends_with("-disabled");
            });
        const bool visible = attributes.frame && isVisibleControlFrame(*attributes.frame, *windowFrame);
        if (role == "AXGroup" && enabled && visible) {
            if (classes.contains("douyin-player-controls")) containers.push_back(entry.element);
            // The play group must sit below a controls container already recorded. The container
            // itself does not count, since an element is not in its own ancestor list.
            if (classes.contains("douyin-player-play") &&
                std::ranges::any_of(entry.ancestors, [&](const auto& a) { return isIn(containers, a); })) {
                playButtons.push_back(entry.element);
            }
        }
        // The icon must be the direct child of a recorded play button and carry exactly one of the
        // two icon classes; with both, the state could not be told.
        if (role == "AXImage" && enabled && visible &&
            classes.contains("douyin-player-icon-play") != classes.contains("douyin-player-icon-pause") &&
            !entry.ancestors.empty() && isIn(playButtons, entry.ancestors.back())) {
            ORVANTA_DOUYIN_TRY(actions, access_.actionNames(entry.element));
            if (navigatorListed(actions, "AXPress")) {
                liveToggles.push_back({entry.element,
                                       classes.contains("douyin-player-icon-pause")
                                           ? MediaPlaybackState::playing
                                           : MediaPlaybackState::paused,
                                       entry.ancestors});
            }
        }
        std::vector<DouyinPlaybackControl> kinds;
        for (const auto control : allDouyinPlaybackControls) {
            if (classes.contains(std::string(rawValue(control)))) kinds.push_back(control);
        }
        // An element that matches two control classes is ambiguous and is left out. The action
        // names are read last, so the extra call is made only for elements that passed the other
        // tests.
        if (kinds.size() == 1 && (role == "AXGroup" || role == "AXButton") && enabled && visible) {
            ORVANTA_DOUYIN_TRY(actions, access_.actionNames(entry.element));
            if (navigatorListed(actions, "AXPress"))
                controls.push_back({kinds.front(), entry.element, entry.ancestors});
        }
        // A web area nested in the page is examined itself, but its contents are not, so controls
        // of an embedded page are not taken for the player's own.
        return !(role == "AXWebArea" && !(entry.element == page));
    };
    ORVANTA_DOUYIN_CHECK(walkTree(page, navigatorPageDepth, *windowFrame, visitPlayerParts));

    if (players.size() != 1) {
        trace_("locate visible-players=" + std::to_string(players.size()) +
               " player-markers=" + std::to_string(markers) + " controls=" + std::to_string(controls.size()) +
               " nodes=" + std::to_string(nodes));
        // No player at all may just mean that the page has not exposed it yet, so this is a read
        // error that can be retried. Several visible players give a final issue instead.
        if (players.empty()) return std::unexpected(DouyinAXReadError::playerNotExposed);
        return std::unexpected(DouyinAXIssue::noPlayer);
    }
    const auto& candidate = players.front();
    Player player{*window, page, candidate.element, pageURL, candidate.surface, candidate.state, {}};
    // Previous and next may stand anywhere on the page, but a toggle must lie inside the chosen
    // player and only counts here for a video. Otherwise the toggle of another player could be
    // pressed.
    for (const auto kind : allDouyinPlaybackControls) {
        std::vector<const ControlCandidate*> taken;
        for (const auto& control : controls) {
            if (control.kind != kind) continue;
            if (kind == DouyinPlaybackControl::toggle && (candidate.surface != DouyinPlaybackSurface::video ||
                                                          !isIn(control.ancestors, candidate.element))) {
                continue;
            }
            taken.push_back(&control);
        }
        // With no match or several, the kind stays out of the map, and callers then have to use a
        // key or refuse.
        if (taken.size() == 1) player.controls.emplace(kind, taken.front()->element);
    }
    if (candidate.surface == DouyinPlaybackSurface::livePreview) {
        std::vector<const LiveToggle*> toggles;
        for (const auto& toggle : liveToggles) {
            if (isIn(toggle.ancestors, candidate.element)) toggles.push_back(&toggle);
        }
        // A single live toggle supplies both the control and the state. Without exactly one, the
        // state stays unknown, and play and pause are not offered.
        if (toggles.size() == 1) {
            player.controls.insert_or_assign(DouyinPlaybackControl::toggle, toggles.front()->element);
            player.state = toggles.front()->state;
        }
    }
    // Runs after the walk because focus may have moved while the tree was being read.
    ORVANTA_DOUYIN_CHECK(checkFocus(player));
    return player;
}

// Passes only if the player's window is still the current one and the focus is absent or leads up
// to the page through harmless roles. It climbs from the focused element towards the page.
DouyinAXResult<void> DouyinAccessibilityNavigator::checkFocus(const Player& player) {
    const auto& application = access_.application();
    ORVANTA_DOUYIN_TRY(focused, access_.elementAttribute(application, AccessibleRelative::focusedWindow));
    std::optional<DouyinElement> window = focused;
    if (!window) {
        ORVANTA_DOUYIN_TRY(main, access_.elementAttribute(application, AccessibleRelative::mainWindow));
        window = main;
    }
    if (!window || !(*window == player.window)) return std::unexpected(DouyinAXIssue::unknownFocus);
    ORVANTA_DOUYIN_TRY(focusedElement,
                       access_.elementAttribute(application, AccessibleRelative::focusedElement));
    // With nothing focused there is no text field that could take a key.
    if (!focusedElement) return {};
    auto element = *focusedElement;
    for (int steps = 0;;) {
        // The page is compared before its role is looked at: "AXWebArea" is not among the passing
        // roles, so the page would otherwise be refused. A different web area on the way up is
        // refused for that reason.
        if (element == player.page) return {};
        ORVANTA_DOUYIN_TRY(attributes, access_.attributes(element));
        const auto role = attributes.role.value_or("");
        if (navigatorListed(navigatorEditableRoles, role) || attributes.editable == true) {
            return std::unexpected(DouyinAXIssue::editableFocus);
        }
        // An unlisted or missing role is refused, not ignored, since it is not known what such an
        // element does with a key.
        if (!navigatorListed(navigatorPassingRoles, role))
            return std::unexpected(DouyinAXIssue::unknownFocus);
        ++steps;
        ORVANTA_DOUYIN_TRY(parent, access_.elementAttribute(element, AccessibleRelative::parent));
        // The bound also ends the climb if parents form a loop. The page may be at most 31 parents
        // above the focused element; the 32nd step fails.
        if (!parent || steps >= navigatorFocusSteps) return std::unexpected(DouyinAXIssue::unknownFocus);
        element = *parent;
    }
}

}  // namespace orvanta
