/*
 * Runs the window focuser on virtual time against simulated windows, applications and permissions,
 * checking the answer's kind or code together with the windows that were raised. Each test
 * arranges the simulated desktop and then calls the fixture's focus, which spawns the coroutine
 * and advances the loop until an answer arrives. The focuser keeps its offers between calls, so
 * several tests pass an id from one answer into the next call and depend on that order. The probed
 * list shows which processes were asked about playback.
 */
#include <gtest/gtest.h>

#include "MediaTestSupport.hpp"
#include "Orvantis/Media/MediaWindowFocus.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"

namespace {

using namespace orvanta;
using FocusKind = MediaWindowFocusOutcome::Kind;
using mediatest::app;

class MediaWindowFocusTest : public ::testing::Test {
protected:
    // Turns the asynchronous request into a plain call. The device string is the key under which
    // an offer is kept, and an offer also depends on the source id, so a choice is honoured only
    // when both match the call that listed it.
    MediaWindowFocusOutcome focus(const std::string& device,
                                  std::optional<platform::RunningApplication> application,
                                  bool acceptsChoices, std::optional<base::Uuid> windowID = {},
                                  std::string sourceID = "chrome-source") {
        MediaWindowFocusRequest request;
        request.sourceID = std::move(sourceID);
        request.acceptsWindowChoices = acceptsChoices;
        request.windowID = windowID;
        const auto outcome = mediatest::runToEnd<MediaWindowFocusOutcome>(loop, [&]() {
            return focuser.focus(
                request, device, application,
                [this](std::int32_t pid) -> base::Awaitable<bool> {
                    // Records each process asked about, so a test can also prove that no question
                    // was asked. Only playingProcess gets a yes.
                    probed.push_back(pid);
                    co_return pid == playingProcess;
                },
                [this] { return remoteControl; });
        });
        EXPECT_TRUE(outcome);
        return outcome.value_or(MediaWindowFocusOutcome::failure("no answer"));
    }

    // Declaration order matters from here to the focuser: the queue refers to the loop, and the
    // focuser is built from the clock, windows, applications, permissions and queue, so all of
    // them must exist first.
    testsupport::VirtualLoop loop;
    mediatest::LoopQueue queue{loop.loop};
    platform::SimulatedDesktopApplications applications;
    platform::SimulatedWindowSystem windows;
    platform::SimulatedPermissions permissions;
    MediaWindowFocus focuser{
        MediaWindowFocus::Collaborators{loop.clock, windows, applications, permissions, queue}};
    bool remoteControl = true;
    // The tests use positive process identifiers, so -1 means that nothing is playing.
    std::int32_t playingProcess = -1;
    std::vector<std::int32_t> probed;
};

TEST_F(MediaWindowFocusTest, GatesComeFirst) {
    permissions.setAccessibilityTrusted(false);
    remoteControl = false;
    // Both gates are closed here, and the remote control one answers first.
    EXPECT_EQ(focus("phone", std::nullopt, false).code, "MEDIA_WINDOW_UNAVAILABLE");
    remoteControl = true;
    // Only the permission gate is still closed. It also comes before the check for a missing
    // application, which would otherwise answer MEDIA_WINDOW_UNAVAILABLE.
    EXPECT_EQ(focus("phone", std::nullopt, false).code,
              "PERMISSION_DENIED: Accessibility permission required for this command");
}

TEST_F(MediaWindowFocusTest, OrdinaryPlayerWindowIsUnminimizedAndRaised) {
    const auto vlc = app(40, "vlc");
    applications.running = {vlc, app(41, "other")};
    const auto window = windows.add(40, "Film", "AXStandardWindow", true);
    // Another process's window starts out active, so finding process 40 in front afterwards proves
    // a change.
    windows.active = windows.add(41, "Editor");

    EXPECT_EQ(focus("phone", vlc, false).kind, FocusKind::focused);
    EXPECT_EQ(windows.raised, std::vector<platform::WindowId>{window});
    EXPECT_FALSE(*windows.windows[window].description.minimized);
    EXPECT_EQ(windows.frontmostProcess(), 40);

    EXPECT_EQ(focus("phone", vlc, true).code, "MEDIA_WINDOW_UNAVAILABLE")
        << "no choices for ordinary players";
    EXPECT_EQ(focus("phone", std::nullopt, false).code, "MEDIA_WINDOW_UNAVAILABLE");
    // A running player without a window gets the same code as no application at all.
    const auto windowless = app(42, "spotify");
    applications.running.push_back(windowless);
    EXPECT_EQ(focus("phone", windowless, false).code, "MEDIA_WINDOW_UNAVAILABLE");
}

TEST_F(MediaWindowFocusTest, AWindowThatNeverComesToTheFrontIsUnconfirmedAfterSixChecks) {
    const auto vlc = app(40, "vlc");
    applications.running = {vlc};
    windows.add(40, "Film");
    windows.refusesActivation = true;
    const double start = loop.clock.uptime();
    EXPECT_EQ(focus("phone", vlc, false).code, "MEDIA_WINDOW_UNCONFIRMED");
    // Six checks 0.1 s apart make 0.6 s of virtual time. The tolerance leaves room for the 0.01 s
    // steps in which runToEnd advances the loop.
    EXPECT_NEAR(loop.clock.uptime() - start, 0.6, 0.1);
    EXPECT_TRUE(windows.raised.empty());
}

TEST_F(MediaWindowFocusTest, ChromeRaisesTheOnlyOrThePlayingWindowAndOffersTheRest) {
    const auto chrome = app(50, "google-chrome");
    const auto helper = app(60, "google-chrome");
    // The helper is deliberately listed before the source's own process. "Video" coming first in
    // the later offer therefore cannot be a result of the running order.
    applications.running = {helper, chrome};
    const auto only = windows.add(50, "Video");
    EXPECT_EQ(focus("phone", chrome, false).kind, FocusKind::focused);
    EXPECT_EQ(windows.raised, std::vector<platform::WindowId>{only});
    EXPECT_TRUE(probed.empty()) << "a single window needs no playback check";

    // Cleared so that the next comparison sees only the new raise.
    windows.raised.clear();
    windows.add(60, "Mail");
    windows.add(60, "News");
    // Three windows across two processes now need the probe. Process 50 is the one playing and
    // owns just one window, so that window can be picked without asking.
    playingProcess = 50;
    EXPECT_EQ(focus("phone", chrome, false).kind, FocusKind::focused);
    EXPECT_EQ(windows.raised, std::vector<platform::WindowId>{only});

    // With nothing playing, no window stands out: a caller that takes no choices gets an
    // unconfirmed answer, and one that does gets all three windows.
    playingProcess = -1;
    EXPECT_EQ(focus("phone", chrome, false).code, "MEDIA_WINDOW_UNCONFIRMED");
    const auto offered = focus("phone", chrome, true);
    ASSERT_EQ(offered.kind, FocusKind::choices);
    ASSERT_EQ(offered.choices.size(), 3u);
    EXPECT_EQ(offered.choices[0].title, "Video") << "the source's own process is listed first";
}

// Linux desktops name one browser differently by how it was installed; each lists the windows of
// all its own copies and none of another browser's.
TEST_F(MediaWindowFocusTest, EveryLinuxBrowserOffersItsOwnWindows) {
    struct Case {
        const char* source;
        const char* sibling;  // the same browser installed another way
    };
    const Case cases[] = {
        {"chromium", "org.chromium.Chromium"},
        {"google-chrome", "com.google.Chrome"},
        {"firefox-esr", "firefox"},
        {"org.mozilla.firefox", "firefox"},
        {"brave-browser", "com.brave.Browser"},
        {"microsoft-edge", "com.microsoft.Edge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        platform::SimulatedWindowSystem fresh;
        // Assigning into the existing object empties the desktop for the next case while the
        // focuser keeps the window system it was built with.
        windows = fresh;
        const auto browser = app(70, c.source);
        const auto sibling = app(71, c.sibling);
        // This other browser also runs and has a window, so an offer of exactly two proves that it
        // was left out.
        const auto other = app(72, "vivaldi-stable");
        applications.running = {browser, sibling, other};
        windows.add(70, "Video");
        windows.add(71, "Mail");
        windows.add(72, "Elsewhere");
        const auto offered = focus("phone", browser, true);
        ASSERT_EQ(offered.kind, FocusKind::choices);
        ASSERT_EQ(offered.choices.size(), 2u);
        EXPECT_EQ(offered.choices[0].title, "Video");
        EXPECT_EQ(offered.choices[1].title, "Mail");

        // The request still names process 70, but the chosen id leads to the sibling's window in
        // process 71.
        EXPECT_EQ(focus("phone", browser, true, offered.choices[1].id).kind, FocusKind::focused);
        EXPECT_EQ(windows.frontmostProcess(), 71);
    }
    // A player is no browser: its window is raised, never offered.
    const auto player = app(80, "org.gnome.Rhythmbox3");
    applications.running = {player};
    windows.add(80, "Album");
    EXPECT_EQ(focus("phone", player, false).kind, FocusKind::focused);
}

TEST_F(MediaWindowFocusTest, AnOfferedChoiceRaisesThatWindowOnceWithinAMinute) {
    const auto chrome = app(50, "google-chrome");
    applications.running = {chrome};
    windows.add(50, "One");
    const auto two = windows.add(50, "Two");
    const auto offered = focus("phone", chrome, true);
    ASSERT_EQ(offered.kind, FocusKind::choices);
    // The id identifies an entry of the stored offer; the second entry is the window "Two".
    const auto chosen = offered.choices[1].id;

    EXPECT_EQ(focus("phone", chrome, true, chosen).kind, FocusKind::focused);
    EXPECT_EQ(windows.raised, std::vector<platform::WindowId>{two});

    const auto again = focus("phone", chrome, true, chosen);
    ASSERT_EQ(again.kind, FocusKind::choices) << "the offer was used up";
    EXPECT_NE(again.choices[1].id, chosen);

    // After a full minute the id is no longer honoured. The caller gets a new list instead of an
    // error.
    loop.advance(60.0);
    EXPECT_EQ(focus("phone", chrome, true, again.choices[1].id).kind, FocusKind::choices) << "expired";
    const auto fresh = focus("phone", chrome, true);
    // The id is fresh and the phone is the same, but it was offered for "chrome-source", so
    // another source cannot use it.
    EXPECT_EQ(focus("phone", chrome, true, fresh.choices[0].id, "another-source").kind, FocusKind::choices);
    EXPECT_EQ(windows.raised.size(), 1u) << "never a raise of a guessed window";
}

TEST_F(MediaWindowFocusTest, AVanishedOrRelaunchedOfferedWindowIsListedAgain) {
    const auto chrome = app(50, "google-chrome");
    applications.running = {chrome};
    const auto closing = windows.add(50, "Closing");
    windows.add(50, "Staying");
    auto offered = focus("phone", chrome, true);
    windows.windows.erase(closing);
    // The chosen window vanished between offer and choice. The one left is listed, not raised,
    // because it is not the one that was picked.
    auto relisted = focus("phone", chrome, true, offered.choices[0].id);
    ASSERT_EQ(relisted.kind, FocusKind::choices);
    ASSERT_EQ(relisted.choices.size(), 1u);
    EXPECT_EQ(relisted.choices[0].title, "Staying");

    // Same process identifier, later launch: the listed window belongs to a process that is gone.
    applications.running = {app(50, "com.google.Chrome", {}, 1800000000.0)};
    // Process identifier 50 and the window itself are unchanged. The later launch date and the
    // other bundle spelling are enough to turn the choice into a new list.
    const auto afterRelaunch = focus("phone", applications.running[0], true, relisted.choices[0].id);
    EXPECT_EQ(afterRelaunch.kind, FocusKind::choices);
    EXPECT_TRUE(windows.raised.empty());

    windows.windows.clear();
    // With no window left there is nothing to list again, so the answer is a failure.
    EXPECT_EQ(focus("phone", applications.running[0], true, afterRelaunch.choices[0].id).code,
              "MEDIA_WINDOW_UNAVAILABLE");
}

TEST_F(MediaWindowFocusTest, ListingFiltersDialogsTrimsTitlesAndReportsIncompleteness) {
    const auto chrome = app(50, "google-chrome");
    applications.running = {chrome};
    windows.add(50, "Dialog", "AXDialog");
    windows.add(50, "Palette", "AXFloatingWindow");
    windows.add(50, "  \n ", std::nullopt);
    windows.add(50, std::string(300, 'x') + "  ");
    // Of the four windows, the dialog and the floating palette are dropped. The 300 letters are
    // cut to 160.
    const auto offered = focus("phone", chrome, true);
    ASSERT_EQ(offered.kind, FocusKind::choices);
    ASSERT_EQ(offered.choices.size(), 2u);
    EXPECT_FALSE(offered.choices[0].title) << "only spaces: no title; no subrole: still offered";
    EXPECT_EQ(offered.choices[1].title, std::string(160, 'x'));

    windows.windows.clear();
    const auto unreadable = windows.add(50, "Broken");
    // An unreadable window makes the listing incomplete. The answer is then unconfirmed, not
    // unavailable, since a window may well be there.
    windows.windows[unreadable].readable = false;
    EXPECT_EQ(focus("phone", chrome, false).code, "MEDIA_WINDOW_UNCONFIRMED") << "incomplete and empty";
    // One readable window would normally be raised at once, as in the Chrome test above. The
    // broken one beside it rules that out.
    windows.add(50, "Fine");
    EXPECT_EQ(focus("phone", chrome, false).code, "MEDIA_WINDOW_UNCONFIRMED")
        << "no automatic choice when incomplete";
    EXPECT_TRUE(windows.raised.empty());
}

TEST_F(MediaWindowFocusTest, EachPhoneKeepsItsOwnOfferUntilItExpires) {
    const auto chrome = app(50, "google-chrome");
    applications.running = {chrome};
    windows.add(50, "One");
    windows.add(50, "Two");
    const auto first = focus("phone-a", chrome, true);
    focus("phone-b", chrome, true);
    EXPECT_EQ(focuser.offers().size(), 2u);
    EXPECT_EQ(focus("phone-a", chrome, true, first.choices[0].id).kind, FocusKind::focused);
    EXPECT_EQ(focuser.offers().count("phone-b"), 1u);
    loop.advance(61.0);
    // This call takes no choices and so stores no new offer, yet it still clears out the expired
    // one of phone-b. That is why the map ends up empty.
    focus("phone-a", chrome, false);
    EXPECT_TRUE(focuser.offers().empty()) << "another phone's expired offer is dropped";
}

}  // namespace
