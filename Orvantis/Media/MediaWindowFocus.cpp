/*
 * Brings the window behind a media source to the front, or offers the phone a list of browser
 * windows to choose from. A request first uses up the device's stored offer, then either raises
 * the chosen window, picks one automatically, or lists the windows again and stores a new offer.
 * Window and application queries run on a background queue with a time limit, and the coroutines
 * wait for them. Because things can change during those waits, remote control, the process and the
 * window are checked again along the way. The code for an unavailable window lets the browser path
 * list again, while other failures end the request.
 */
#include "Orvantis/Media/MediaWindowFocus.hpp"

#include <algorithm>

#include "Base/Utf8.hpp"
#include "Orvantis/Media/MediaBackgroundCall.hpp"

namespace orvanta {
namespace {

constexpr std::string_view windowUnavailable = "MEDIA_WINDOW_UNAVAILABLE";
constexpr std::string_view windowUnconfirmed = "MEDIA_WINDOW_UNCONFIRMED";
constexpr std::string_view accessibilityDenied =
    "PERMISSION_DENIED: Accessibility permission required for this command";

// Covers spaces beyond ASCII: a title padded with U+00A0 is trimmed, while the zero-width U+200B
// is not in the set and stays.
bool isUnicodeSpace(char32_t point) {
    return point == ' ' || point == '\t' || point == '\n' || point == '\r' || point == 0x0B ||
           point == 0x0C || point == 0x85 || point == 0xA0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200A) || point == 0x2028 || point == 0x2029 || point == 0x202F ||
           point == 0x205F || point == 0x3000;
}

// Expects valid Unicode scalar values, as the ranges are told apart by size alone. U+20AC takes
// the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
std::string encodeUtf8(std::u32string_view points) {
    std::string text;
    for (const char32_t point : points) {
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            text += static_cast<char>(0xC0 | (point >> 6));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0 | (point >> 12));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (point >> 18));
            text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return text;
}

// Only an invalid element means that the window is gone. Other errors leave open what happened, so
// they must not trigger a new listing.
std::string_view codeFor(platform::WindowError error) {
    return error == platform::WindowError::invalidElement ? windowUnavailable : windowUnconfirmed;
}

}  // namespace

// Gives none for a missing, undecodable or blank title. Trimming comes before the cut so that
// leading spaces do not use up the limit.
std::optional<std::string> windowChoiceTitle(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    auto points = base::decodeUtf8(*title);
    if (!points) return std::nullopt;
    auto begin = points->begin();
    auto end = points->end();
    while (begin != end && isUnicodeSpace(*begin)) ++begin;
    while (end != begin && isUnicodeSpace(*(end - 1))) --end;
    // This also guards the last line, which dereferences begin.
    if (begin == end) return std::nullopt;
    // The length is counted in code points, not bytes: three euro signs count as 3, though they
    // take 9 bytes.
    if (end - begin > static_cast<std::ptrdiff_t>(MediaWindowFocus::maximumTitleScalars)) {
        end = begin + MediaWindowFocus::maximumTitleScalars;
    }
    return encodeUtf8(std::u32string_view(&*begin, static_cast<std::size_t>(end - begin)));
}

// The outer optional is absent when the work gave no answer in time. Where T is itself optional,
// callers have to test both layers, as the inner one is the platform's own answer. Work that
// captures by reference needs its object to outlive the queued call.
template <class T>
base::Awaitable<std::optional<T>> MediaWindowFocus::call(std::function<T()> work) {
    return backgroundCall<T>(c_.queue, c_.clock.loop(), std::move(work), callTimeout);
}

base::Awaitable<bool> MediaWindowFocus::isTerminated(const platform::RunningApplication& application) {
    auto& applications = c_.applications;
    auto pending0 =
        call<bool>([&applications, application] { return applications.isTerminated(application); });
    const auto terminated = co_await std::move(pending0);
    // No answer counts as terminated, so nothing is done to a process whose state is unknown.
    co_return terminated.value_or(true);
}

// The parameters are taken by value because they must survive the suspensions. The helpers take
// references instead, so they have to be awaited while the arguments live, as is done here.
base::Awaitable<MediaWindowFocusOutcome> MediaWindowFocus::focus(
    MediaWindowFocusRequest request, std::string deviceID,
    std::optional<platform::RunningApplication> application, PlaybackProbe isChromePlaybackProcess,
    RemoteControlCheck remoteControl) {
    if (!remoteControl()) co_return MediaWindowFocusOutcome::failure(std::string(windowUnavailable));
    if (!c_.permissions.isAccessibilityTrusted()) {
        co_return MediaWindowFocusOutcome::failure(std::string(accessibilityDenied));
    }

    const double now = c_.clock.uptime();
    std::optional<WindowOffer> taken;
    // An offer serves one request: it is removed before the first co_await, whatever the outcome,
    // so a second request from the device cannot use it meanwhile.
    if (const auto found = offers_.find(deviceID); found != offers_.end()) {
        taken = std::move(found->second);
        offers_.erase(found);
    }
    std::erase_if(offers_, [now](const auto& entry) { return entry.second.expiresAt <= now; });

    std::optional<WindowTarget> offered;
    // The offer counts only for the source it was made for. It may have expired by now, which
    // still tells the browser to list but no longer allows a direct focus.
    if (taken && taken->sourceID == request.sourceID && request.windowID) {
        for (const auto& target : taken->windows) {
            if (target.choice.id == *request.windowID) offered = target;
        }
    }

    const bool isChrome = application && isKnownBrowser(application->bundleIdentifier.value_or(""));
    // Other applications get no choice list: their focused or main window is raised, and only for
    // a request that does not accept choices.
    if (!isChrome && !offered) {
        if (!application || request.acceptsWindowChoices.value_or(false)) {
            co_return MediaWindowFocusOutcome::failure(std::string(windowUnavailable));
        }
        auto& windows = c_.windows;
        const auto pid = application->processIdentifier;
        auto pending1 = call<std::optional<platform::WindowId>>(
            [&windows, pid] { return windows.focusedOrMainWindow(pid); });
        const auto window = co_await std::move(pending1);
        if (!window || !*window) co_return MediaWindowFocusOutcome::failure(std::string(windowUnavailable));
        const auto code = co_await raiseWindow(**window, *application, remoteControl);
        if (!code) co_return MediaWindowFocusOutcome::focused();
        co_return MediaWindowFocusOutcome::failure(*code);
    }

    // A window that has gone falls through to a fresh listing. A failure of another kind is
    // returned, since the window may still be there.
    if (offered && taken->expiresAt > now) {
        const auto code = co_await focusOfferedWindow(*offered, remoteControl);
        if (!code) co_return MediaWindowFocusOutcome::focused();
        if (*code != windowUnavailable) co_return MediaWindowFocusOutcome::failure(*code);
    }

    std::optional<std::int32_t> preferred;
    if (application) preferred = application->processIdentifier;
    // The browser asked about, or else the one whose window was offered.
    const auto browser =
        (isChrome ? application->bundleIdentifier : offered->app.bundleIdentifier).value_or("");
    auto listing = co_await chromeWindowTargets(browser, preferred);
    // A request that named a window is never given another one automatically; it goes on to the
    // new choices.
    if (!request.windowID) {
        const auto automatic = co_await automaticChromeTarget(listing, application, isChromePlaybackProcess);
        if (automatic) {
            const auto code = co_await focusOfferedWindow(*automatic, remoteControl);
            if (!code) co_return MediaWindowFocusOutcome::focused();
            if (*code != windowUnavailable) co_return MediaWindowFocusOutcome::failure(*code);
            // The picked window vanished between listing and focusing, so the old list must not be
            // offered.
            listing = co_await chromeWindowTargets(browser, preferred);
        }
    }
    co_return offer(request, deviceID, listing, remoteControl);
}

// Remote control is asked again because the listing took time. An empty list proves that there is
// no window only if it is complete; a partial list that has windows is still offered.
MediaWindowFocusOutcome MediaWindowFocus::offer(const MediaWindowFocusRequest& request,
                                                const std::string& deviceID, const Listing& listing,
                                                const RemoteControlCheck& remoteControl) {
    if (!remoteControl()) return MediaWindowFocusOutcome::failure(std::string(windowUnavailable));
    if (listing.targets.empty()) {
        return MediaWindowFocusOutcome::failure(
            std::string(listing.complete ? windowUnavailable : windowUnconfirmed));
    }
    if (!request.acceptsWindowChoices.value_or(false)) {
        return MediaWindowFocusOutcome::failure(std::string(windowUnconfirmed));
    }
    // This replaces the device's earlier offer, and its lifetime starts now rather than when the
    // request came in. The stored targets carry the same IDs as the choices sent, which is how the
    // next request finds its window.
    offers_[deviceID] = WindowOffer{request.sourceID, c_.clock.uptime() + offerLifetime, listing.targets};
    MediaWindowFocusOutcome outcome{MediaWindowFocusOutcome::Kind::choices, {}, {}};
    for (const auto& target : listing.targets) outcome.choices.push_back(target.choice);
    return outcome;
}

// Clears the complete flag whenever a window may have been missed, be it through a timeout, an
// unreadable process or a limit. The automatic choice and the empty-list error depend on that
// flag.
base::Awaitable<MediaWindowFocus::Listing> MediaWindowFocus::chromeWindowTargets(
    std::string browser, std::optional<std::int32_t> preferred) {
    Listing listing;
    auto& applications = c_.applications;
    auto pending2 = call<std::vector<platform::RunningApplication>>(
        [&applications] { return applications.runningApplications(); });
    auto running = co_await std::move(pending2);
    if (!running) {
        listing.complete = false;
        co_return listing;
    }
    std::vector<platform::RunningApplication> chromes;
    for (const auto& application : *running) {
        if (isSameBrowser(application.bundleIdentifier.value_or(""), browser) &&
            application.regularActivationPolicy) {
            chromes.push_back(application);
        }
    }
    // The preferred process comes first so that it is listed before the time runs out, the rest by
    // process ID: 900, 300 and 500 with 500 preferred become 500, 300, 900.
    std::ranges::stable_sort(chromes, [&](const auto& a, const auto& b) {
        const bool aPreferred = preferred && a.processIdentifier == *preferred;
        const bool bPreferred = preferred && b.processIdentifier == *preferred;
        if (aPreferred != bPreferred) return aPreferred;
        return a.processIdentifier < b.processIdentifier;
    });

    const double start = c_.clock.uptime();
    auto& windows = c_.windows;
    for (const auto& application : chromes) {
        if (c_.clock.uptime() >= start + listingBudget) {
            listing.complete = false;
            break;
        }
        if (co_await isTerminated(application)) continue;
        // Without a launch date a later focus could not tell this process from a new one that got
        // the same ID.
        if (!application.launchDate) {
            listing.complete = false;
            continue;
        }
        const auto pid = application.processIdentifier;
        auto pending3 = call<std::optional<std::vector<platform::WindowId>>>(
            [&windows, pid] { return windows.windowsOfProcess(pid); });
        const auto list = co_await std::move(pending3);
        if (!list || !*list) {
            listing.complete = false;
            continue;
        }
        bool stopped = false;
        for (const auto window : **list) {
            // Tested before each window, so a list that ends exactly at the maximum stays
            // complete, and one more window makes it incomplete.
            if (listing.targets.size() >= maximumListedWindows ||
                c_.clock.uptime() >= start + listingBudget) {
                listing.complete = false;
                stopped = true;
                break;
            }
            auto pending4 = call<std::optional<platform::WindowDescription>>(
                [&windows, window] { return windows.describe(window); });
            const auto description = co_await std::move(pending4);
            if (!description || !*description) {
                listing.complete = false;
                continue;
            }
            const auto& attributes = **description;
            // Elements that are not ordinary windows are left out on purpose, so the list still
            // counts as complete. A missing subrole is accepted.
            if (attributes.role != "AXWindow") continue;
            if (attributes.subrole && *attributes.subrole != "AXStandardWindow" &&
                *attributes.subrole != "AXUnknown") {
                continue;
            }
            // The IDs are random for each listing, so one from an older offer matches nothing in a
            // newer one.
            listing.targets.push_back(WindowTarget{
                .choice = MediaWindowChoice{base::Uuid::random(), windowChoiceTitle(attributes.title),
                                            attributes.minimized.value_or(false)},
                .app = application,
                .launchedAt = application.launchDate,
                .element = window,
            });
        }
        if (stopped) break;
    }
    co_return listing;
}

// Picks a window only when there is no doubt. A sole window is taken without asking the probe;
// otherwise the application's process must own exactly one and be confirmed as the one playing.
// With windows of processes 500, 300 and 300, application 500 gives a candidate and 300 gives
// none.
base::Awaitable<std::optional<MediaWindowFocus::WindowTarget>> MediaWindowFocus::automaticChromeTarget(
    const Listing& listing, const std::optional<platform::RunningApplication>& application,
    const PlaybackProbe& isChromePlaybackProcess) {
    // A missed window could be the right one, so a partial list rules out an automatic choice.
    if (!listing.complete) co_return std::nullopt;
    if (listing.targets.size() == 1) co_return listing.targets.front();
    if (!application || listing.targets.empty()) co_return std::nullopt;
    std::optional<WindowTarget> candidate;
    for (const auto& target : listing.targets) {
        if (target.app.processIdentifier != application->processIdentifier) continue;
        if (candidate) co_return std::nullopt;
        candidate = target;
    }
    if (!candidate) co_return std::nullopt;
    if (co_await isChromePlaybackProcess(candidate->app.processIdentifier)) co_return candidate;
    co_return std::nullopt;
}

// Finds the target again among the running applications and their windows before raising it. An
// unanswered application query leaves current empty and so reads as unavailable.
base::Awaitable<std::optional<std::string>> MediaWindowFocus::focusOfferedWindow(
    const WindowTarget& target, const RemoteControlCheck& remoteControl) {
    if (!remoteControl()) co_return std::string(windowUnconfirmed);
    auto& applications = c_.applications;
    auto pending5 = call<std::vector<platform::RunningApplication>>(
        [&applications] { return applications.runningApplications(); });
    const auto running = co_await std::move(pending5);
    std::optional<platform::RunningApplication> current;
    if (running) {
        for (const auto& application : *running) {
            if (application.processIdentifier == target.app.processIdentifier) current = application;
        }
    }
    // Process IDs are reused, so the browser and the launch date have to match as well.
    if (!current ||
        !isSameBrowser(current->bundleIdentifier.value_or(""), target.app.bundleIdentifier.value_or("")) ||
        current->launchDate != target.launchedAt) {
        co_return std::string(windowUnavailable);
    }
    auto& windows = c_.windows;
    const auto pid = current->processIdentifier;
    auto pending6 = call<std::optional<std::vector<platform::WindowId>>>(
        [&windows, pid] { return windows.windowsOfProcess(pid); });
    const auto list = co_await std::move(pending6);
    // An unreadable list says nothing about the window, unlike a list that lacks it.
    if (!list || !*list) co_return std::string(windowUnconfirmed);
    if (std::ranges::find(**list, target.element) == (*list)->end()) co_return std::string(windowUnavailable);
    co_return co_await raiseWindow(target.element, *current, remoteControl);
}

// Returns none on success and an error code otherwise. The process has to be frontmost before the
// window is raised, and the raise is tried once.
base::Awaitable<std::optional<std::string>> MediaWindowFocus::raiseWindow(
    platform::WindowId window, const platform::RunningApplication& application,
    const RemoteControlCheck& remoteControl) {
    auto& windows = c_.windows;
    using Error = std::optional<platform::WindowError>;
    if (!remoteControl()) co_return std::string(windowUnconfirmed);
    if (co_await isTerminated(application)) co_return std::string(windowUnavailable);

    auto pending7 = call<std::optional<platform::WindowDescription>>(
        [&windows, window] { return windows.describe(window); });
    const auto description = co_await std::move(pending7);
    // A failed description is not an error here: the window is then treated as not minimized.
    if (description && *description && (*description)->minimized.value_or(false)) {
        auto pending8 = call<Error>([&windows, window] { return windows.unminimize(window); });
        const auto error = co_await std::move(pending8);
        // An absent outer value means no answer, a present inner value means the platform reported
        // an error, and an empty inner value means success.
        if (!error) co_return std::string(windowUnconfirmed);
        if (*error) co_return std::string(codeFor(**error));
    }

    const auto pid = application.processIdentifier;
    auto pending9 = call<std::optional<std::int32_t>>([&windows] { return windows.frontmostProcess(); });
    const auto front = co_await std::move(pending9);
    // An unknown frontmost process also leads here, since an empty answer never equals pid.
    if (!front || *front != pid) {
        // Activation failing is not fatal by itself: the frontmost checks below decide.
        auto pending10 = call<Error>([&windows, window] { return windows.activate(window); });
        co_await std::move(pending10);
    }

    // Activation may take effect late, so the frontmost process is polled. Remote control and the
    // process are checked in each round, as either can change during the sleep.
    for (int check = 0; check < frontmostChecks; ++check) {
        if (!remoteControl()) co_return std::string(windowUnconfirmed);
        if (co_await isTerminated(application)) co_return std::string(windowUnavailable);
        auto pending11 = call<std::optional<std::int32_t>>([&windows] { return windows.frontmostProcess(); });
        const auto frontmost = co_await std::move(pending11);
        if (frontmost && *frontmost && **frontmost == pid) {
            auto pending12 = call<Error>([&windows, window] { return windows.raise(window); });
            const auto error = co_await std::move(pending12);
            if (!error) co_return std::string(windowUnconfirmed);
            if (*error) co_return std::string(codeFor(**error));
            co_return std::nullopt;
        }
        co_await c_.clock.sleep(frontmostInterval);
    }
    co_return std::string(windowUnconfirmed);
}

}  // namespace orvanta
