/*
 * Drives the pairing window through showing a code, pairing, expiry, failure, closing and removing
 * phones, and checks the snapshots it hands to the shell. A test changes the coordinator, the
 * trust store or the hub's values, runs the virtual loop with poll or advance, and then reads the
 * latest snapshot. What the user does goes the other way, through the intents the shell recorded,
 * and a removal question is drawn without waiting for the loop. WindowFixture joins these parts; a
 * few tests build a view model or a controller by hand to leave the pairing service out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <tuple>

#include "Orvantis/Fakes/RecordingShell.hpp"
#include "Orvantis/Localization/LocalizedBundle.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinatorFixture.hpp"
#include "Orvantis/Pairing/PairingQRCodeImage.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;
using SessionState = PairingBootstrapSessionState;
using SessionKind = PairingSessionState::Kind;
using CodeCard = PairingWindowSnapshot::CodeCard;
using Icon = PairingStatusIconState;

// Makes one real PNG and reuses it: the static is filled on the first call, and each call returns
// a copy. The bytes have to decode, because the window shows no code for bytes that are no image.
base::Bytes realPNG() {
    const std::string payload = "pairing code";
    static const auto png =
        renderPairingQRCodePNG({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, 300);
    return png.value();
}

// The window's idea of now never moves, so expected deadlines can be written as fixedNow plus
// seconds. The countdown still runs, because the tests move the loop's time.
const PairingDate fixedNow{5000};

// The window's main-loop side over a real coordinator and trust store, a hub whose connection the
// test sets, and a desktop that records what the window was told to draw. Texts are their keys,
// with the arguments after them.
struct WindowFixture : CoordinatorFixture {
    ::fakes::RecordingShell shell;
    // The window's hub holds pointers to these values, so they are declared before the window and,
    // being destroyed in reverse order, outlive it.
    base::Published<bool> isPaired{false};
    base::Published<ConnectionState> connection{ConnectionState::disconnected};
    base::Published<std::optional<std::string>> currentDeviceName;
    // Records each device the window asked to have removed, so a test can prove that nothing went
    // before the user confirmed.
    std::vector<PairedDevice> removals;
    // Has to stay the last member: hub() runs while this one is being built and takes the
    // addresses of members above it.
    PairingWindowController window{v.loop, shell, hub(), {}, [] { return fixedNow; }};

    PairingHub hub() {
        return PairingHub{
            .isPaired = &isPaired,
            .connectionState = &connection,
            .currentDeviceName = &currentDeviceName,
            .pairedDevices = &manager->pairedDevices,
            .coordinator = coordinator.get(),
            .removePairedDevice =
                [this](const PairedDevice& device) {
                    // Logs the call and then changes the real trust store, so the shorter list
                    // comes back to the window through pairedDevices like any other change.
                    removals.push_back(device);
                    manager->removePairedDevice(device.deviceId);
                },
        };
    }

    // The newest snapshot, and below it the newest intents. Both need an earlier draw or show,
    // since back() on an empty list is undefined.
    const PairingWindowSnapshot& drawn() const { return shell.pairingWindow.back(); }
    const ApplicationShell::PairingWindowIntents& user() const { return shell.pairingWindowIntents.back(); }

    // Opens the window and lets the session show its code.
    void openWithCode() {
        // The order is fixed: showWindow starts the session, 0.1 seconds of loop time bring it to
        // the point of asking the renderer, finishLast hands over the image, and poll lets the
        // window draw it. A failed ASSERT leaves only this helper; the calling test still goes on.
        window.showWindow();
        v.advance(0.1);
        ASSERT_FALSE(renderer->requests.empty());
        renderer->finishLast(realPNG());
        v.poll();
        ASSERT_EQ(drawn().codeCard, CodeCard::code);
    }

    // Puts a phone into the trust store and sets isPaired, then polls so that the window has the
    // new list. The returned copy carries the id that a removal request needs.
    PairedDevice pair(const std::string& id, const std::string& name, std::optional<std::string> alias = {}) {
        auto device = CoordinatorFixture::device(id, name);
        device.deviceAlias = std::move(alias);
        manager->recordPairedDevice(device);
        isPaired = true;
        v.poll();
        return device;
    }
};

TEST(PairingWindowController, OpeningShowsProgressThenTheCodeWithACountdownThatOnlyMovesTheStatusLine) {
    WindowFixture f;
    f.window.showWindow();
    ASSERT_EQ(f.shell.pairingWindowShows.size(), 1u);
    // This snapshot comes from showWindow itself, before the loop has run, so it is what the user
    // sees in the first moment.
    const auto& first = f.shell.pairingWindowShows[0];
    EXPECT_EQ(first.codeCard, CodeCard::progress) << "shown at once, before the code";
    EXPECT_EQ(first.codeCardText, "pairing.generating");
    EXPECT_FALSE(first.regenerateEnabled);
    EXPECT_EQ(first.status, (PairingStatusSnapshot{"pairing.status.preparingService", Icon::connecting}));
    EXPECT_EQ(first.windowTitle, "pairing.window.title");

    f.v.advance(0.1);
    f.renderer->finishLast(realPNG());
    f.v.poll();
    EXPECT_EQ(f.drawn().codeCard, CodeCard::code);
    EXPECT_EQ(f.drawn().qrCodePNG, realPNG());
    EXPECT_TRUE(f.drawn().regenerateEnabled);
    EXPECT_EQ(f.drawn().status,
              (PairingStatusSnapshot{"pairing.status.readyWithCountdown 10:00", Icon::pairedOnly}));
    // The expiry in the session state is the one from the coordinator's material, not a time the
    // window works out for itself.
    EXPECT_EQ(f.window.viewModel().sessionState(),
              PairingSessionState::of(SessionKind::ready, f.coordinator->material()->expiresAt));

    // Ticks: one new status line each, and nothing else of the window changes.
    const auto before = f.drawn();
    // Both counts are taken before the tick, because a second draw or publication in the same
    // second would go unnoticed if only the text were compared.
    const auto publications = f.window.viewModel().statusPresentation().publications();
    const auto draws = f.shell.pairingWindow.size();
    f.v.advance(1);
    EXPECT_EQ(f.shell.pairingWindow.size(), draws + 1);
    EXPECT_EQ(f.window.viewModel().statusPresentation().publications(), publications + 1);
    // The earlier snapshot with just its status title replaced must equal the new one, so a change
    // in another compared field fails the test.
    auto expected = before;
    expected.status.title = "pairing.status.readyWithCountdown 09:59";
    EXPECT_EQ(f.drawn(), expected);
    // 1 + 538 seconds have now passed, and 600 - 539 = 61 gives 01:01. One second more leaves 60,
    // which must read 01:00 and not 00:60.
    f.v.advance(538);
    EXPECT_EQ(f.drawn().status.title, "pairing.status.readyWithCountdown 01:01");
    f.v.advance(1);
    EXPECT_EQ(f.drawn().status.title, "pairing.status.readyWithCountdown 01:00");

    // Opening it again while the code is shown keeps that session and its code.
    const auto session = f.sessionID();
    f.window.showWindow();
    EXPECT_EQ(f.sessionID(), session);
    EXPECT_EQ(f.shell.pairingWindowShows.back().qrCodePNG, realPNG());
    // A single render request in the whole test means the picture was reused and not made again.
    EXPECT_EQ(f.renderer->requests.size(), 1u);
}

// Minutes are not carried into hours, so 3600 gives 60:00, and a negative rest counts as zero. 125
// is 2 minutes and 5 seconds, each padded to two digits.
TEST(PairingWindowController, CountdownTextsAreMinutesAndSeconds) {
    const std::vector<std::pair<int, std::string_view>> cases = {
        {0, "00:00"},   {59, "00:59"},   {60, "01:00"}, {125, "02:05"},
        {600, "10:00"}, {3600, "60:00"}, {-3, "00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PairingViewModel::countdownText(seconds), text) << seconds;
}

TEST(PairingWindowController, BytesThatAreNoImageLeaveThePlaceholder) {
    WindowFixture f;
    f.window.showWindow();
    f.v.advance(0.1);
    // The bytes begin like a PNG but hold no picture, so looking at the first few would not be
    // enough. The session still becomes ready; it is the card that falls back to the placeholder.
    f.renderer->finishLast(base::Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
    f.v.poll();
    EXPECT_EQ(f.window.viewModel().sessionState().kind, SessionKind::ready);
    EXPECT_FALSE(f.window.viewModel().qrCodeImage());
    EXPECT_EQ(f.drawn().codeCard, CodeCard::placeholder);
    EXPECT_EQ(f.drawn().codeCardText, "pairing.generateFailed");
}

// Each row starts from a ready session with its code on show, applies one change and compares what
// the window then says. Regenerate is off only in the row where a phone is pairing; in the others
// the user may start again.
TEST(PairingWindowController, TheCodeCardStatusAndRegenerateButtonFollowTheSession) {
    struct Case {
        const char* name;
        // Runs after openWithCode and may leave work on the loop, because the test polls once more
        // before it looks.
        std::function<void(WindowFixture&)> act;
        SessionKind kind;
        CodeCard card;
        std::string cardText;
        bool regenerate;
        PairingStatusSnapshot status;
    };
    const std::vector<Case> cases = {
        {"ready",
         [](auto&) {},
         SessionKind::ready,
         CodeCard::code,
         "",
         true,
         {"pairing.status.readyWithCountdown 10:00", Icon::pairedOnly}},
        {"phone provisioned",
         [](auto& f) { f.provisionPhone(); },
         SessionKind::pairing,
         CodeCard::progress,
         "pairing.status.pairing",
         false,
         {"pairing.status.pairing", Icon::connecting}},
        {"phone finalized",
         [](auto& f) {
             // No phone is put into the list here, so the finished text is completedSecure, the
             // one without a name.
             f.provisionPhone();
             f.manager->onPairingCredentialTransactionFinalized(phone);
         },
         SessionKind::completed,
         CodeCard::placeholder,
         "pairing.status.completedSecure",
         true,
         {"pairing.status.completedSecure", Icon::connected}},
        {"expired",
         [](auto& f) { f.v.advance(600); },
         SessionKind::expired,
         CodeCard::placeholder,
         "pairing.generateFailed",
         true,
         {"pairing.status.expired", Icon::idle}},
        {"socket lost for good",
         [](auto& f) {
             // The readiness error is set before the socket state is published, so that it is
             // already in place when the coordinator reacts to the change.
             f.service.readinessError = PairingServiceReadinessError::serviceStopped;
             f.service.publish(
                 {SecureControlSocketState::stopped(), SecureControlBonjourState::unavailable()});
             f.v.advance(0.1);
         },
         SessionKind::failed,
         CodeCard::failure,
         "pairing.error.serviceStopped",
         true,
         {"pairing.status.serviceFailed", Icon::idle}},
        {"closed and reset",
         [](auto& f) { f.coordinator->resetSessionToIdle(); },
         SessionKind::idle,
         CodeCard::placeholder,
         "pairing.generateFailed",
         true,
         {"status.waitingPair", Icon::idle}},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so that no session, timer or stored phone carries over.
        WindowFixture f;
        f.openWithCode();
        c.act(f);
        f.v.poll();
        EXPECT_EQ(f.window.viewModel().sessionState().kind, c.kind) << c.name;
        EXPECT_EQ(f.drawn().codeCard, c.card) << c.name;
        EXPECT_EQ(f.drawn().codeCardText, c.cardText) << c.name;
        EXPECT_EQ(f.drawn().regenerateEnabled, c.regenerate) << c.name;
        EXPECT_EQ(f.drawn().status, c.status) << c.name;
        // False in the pairing row too, although its card shows progress: there the window waits
        // for the phone, not for a code to be made.
        EXPECT_FALSE(f.window.viewModel().isGenerating()) << c.name;
    }
}

// The phone's name reaches the trust store's list in its own time: before the session completes,
// after it, or never (a phone the list does not hold is not named). The window says it is done
// either way and offers to close; before the pairing it offered no such button.
TEST(PairingWindowController, AFinishedPairingNamesThePhoneWhicheverArrivesFirst) {
    const std::string named = "pairing.status.completed Ann's Phone";
    const std::vector<std::tuple<const char*, std::function<void(WindowFixture&)>, std::string>> cases{
        {"listed first",
         [](auto& f) {
             // The list holds phone while the finalized id is phoneUpper, yet the name is found,
             // so the two must count as the same phone.
             f.pair(phone, "Ann's Phone");
             f.manager->onPairingCredentialTransactionFinalized(phoneUpper);
         },
         named},
        {"completed first",
         [](auto& f) {
             // The poll between the two steps lets the completed session reach the window while no
             // name is known; the later listing then has to update the text.
             f.manager->onPairingCredentialTransactionFinalized(phone);
             f.v.poll();
             f.pair(phone, "Ann's Phone");
         },
         named},
        {"by its alias",
         [](auto& f) {
             f.pair(phone, "iPhone", "Ann's Phone");
             f.manager->onPairingCredentialTransactionFinalized(phone);
         },
         named},
        {"another phone listed",
         [](auto& f) {
             // A different phone in the list must not lend its name, so the text stays the general
             // one.
             f.pair(otherPhone, "Bob's Phone");
             f.manager->onPairingCredentialTransactionFinalized(phone);
         },
         "pairing.status.completedSecure"},
    };
    for (const auto& [name, act, status] : cases) {
        WindowFixture f;
        f.openWithCode();
        // Checked while the code is still on show, before a phone has been provisioned.
        EXPECT_EQ(f.drawn().doneTitle, "") << name;
        f.provisionPhone();
        act(f);
        f.v.poll();
        EXPECT_EQ(f.drawn().status.title, status) << name;
        EXPECT_EQ(f.drawn().codeCardText, status) << name;
        EXPECT_EQ(f.drawn().title, "pairing.completed.title") << name;
        EXPECT_EQ(f.drawn().subtitle, "pairing.completed.subtitle") << name;
        EXPECT_EQ(f.drawn().doneTitle, "common.done") << name;
    }
}

// The pairing deadline is now plus the seconds left of the code's ten minutes. After 563 seconds
// that is 600 - 563 = 37, so the deadline is 5000 + 37 = 5037.
TEST(PairingWindowController, APairingPhoneGetsWhatIsLeftOfTheWindowAndAtLeastASecond) {
    for (const auto& [elapsed, seconds] :
         std::vector<std::pair<double, int>>{{0, 600}, {563, 37}, {599, 1}}) {
        WindowFixture f;
        f.openWithCode();
        f.v.advance(elapsed);
        // Checks the countdown before the phone comes in, so a wrong countdown is not mistaken for
        // a wrong deadline.
        ASSERT_EQ(f.window.viewModel().remainingSeconds(), 600 - static_cast<int>(elapsed));
        f.provisionPhone();
        f.v.poll();
        EXPECT_EQ(f.window.viewModel().sessionState(),
                  PairingSessionState::of(SessionKind::pairing, fixedNow.adding(seconds)))
            << elapsed;
    }
    // With nothing left of the window the phone still gets one second.
    testsupport::VirtualLoop v;
    // The empty hub gives the model nothing to watch, so the state is fed in by hand and no
    // countdown has run. The lower limit of one second then gives 5001 and not a deadline already
    // reached.
    PairingViewModel model(v.loop, PairingHub{}, {}, [] { return fixedNow; });
    model.applyCoordinatorState(SessionState::provisioning());
    EXPECT_EQ(model.sessionState().expiresAt, fixedNow.adding(1));
}

// No window is opened, so the session stays idle and the status follows the connection. An empty
// device name still counts as a name, which leaves the space after the key; only nullopt gives the
// text without one. While connecting or disconnected the name is not used.
TEST(PairingWindowController, WithoutASessionTheStatusLineTellsTheConnection) {
    struct Case {
        ConnectionState connection;
        std::optional<std::string> name;
        bool paired;
        PairingStatusSnapshot status;
    };
    const std::vector<Case> cases = {
        {ConnectionState::connected,
         "Ann's phone",
         true,
         {"status.connectedWithDevice Ann's phone", Icon::connected}},
        {ConnectionState::connected, "", true, {"status.connectedWithDevice ", Icon::connected}},
        {ConnectionState::connected, std::nullopt, true, {"status.connected", Icon::connected}},
        {ConnectionState::connecting, "Ann's phone", true, {"status.connecting", Icon::connecting}},
        {ConnectionState::disconnected, "Ann's phone", true, {"status.pairedCount 1", Icon::pairedOnly}},
        {ConnectionState::disconnected, std::nullopt, false, {"status.waitingPair", Icon::idle}},
    };
    for (const auto& c : cases) {
        WindowFixture f;
        if (c.paired) f.pair(phone, "Ann's phone");
        f.connection = c.connection;
        f.currentDeviceName = c.name;
        f.v.poll();
        EXPECT_EQ(f.window.viewModel().sessionState().kind, SessionKind::idle);
        EXPECT_EQ(f.window.viewModel().statusPresentation().snapshot(), c.status)
            << static_cast<int>(c.connection) << " " << c.name.value_or("(none)");
    }
}

TEST(PairingWindowController, ClosingEndsTheSessionAndReopeningStartsAFreshOne) {
    WindowFixture f;
    f.openWithCode();
    f.provisionPhone();
    const auto first = f.sessionID();

    f.user().closed();
    // The session has to end inside the closed call itself; the loop has not run since.
    EXPECT_EQ(f.coordinator->state.get(), SessionState::idle());
    EXPECT_FALSE(f.manager->storedActiveBootstrapSession()) << "the code can no longer be used";
    EXPECT_FALSE(f.window.isWindowOpen());
    const auto drawnBefore = f.shell.pairingWindow.size();
    // Five seconds would bring several countdown ticks if the old session could still draw.
    f.v.advance(5);
    EXPECT_EQ(f.shell.pairingWindow.size(), drawnBefore) << "a closed window is not redrawn";

    f.window.showWindow();
    EXPECT_EQ(f.shell.pairingWindowShows.back().codeCard, CodeCard::progress);
    EXPECT_FALSE(f.shell.pairingWindowShows.back().qrCodePNG) << "the old code is not shown again";
    // The loop runs before the ids are compared, to let the new session come up.
    f.v.advance(0.1);
    EXPECT_NE(f.sessionID(), first);
}

// Each show records a new set of intents. front() belongs to the first show and user() returns the
// set of the second, so a late close from the first must change nothing, while one from the second
// ends the session.
TEST(PairingWindowController, ACloseFromBeforeTheLatestShowKeepsTheSession) {
    WindowFixture f;
    f.openWithCode();
    f.window.showWindow();  // the user picks the menu item again as the window is being closed
    f.shell.pairingWindowIntents.front().closed();
    EXPECT_EQ(f.coordinator->state.get().kind, SessionState::Kind::ready);
    EXPECT_TRUE(f.window.isWindowOpen());
    f.user().closed();
    EXPECT_EQ(f.coordinator->state.get(), SessionState::idle());
}

TEST(PairingWindowController, RegenerateDropsTheCodeAtOnceAndRetryStartsAfterAFailure) {
    WindowFixture f;
    f.openWithCode();
    const auto first = f.sessionID();
    // The image and the countdown are gone before the loop runs, so the old code does not linger
    // while the new session is prepared.
    f.user().regenerate();
    EXPECT_FALSE(f.window.viewModel().qrCodeImage());
    EXPECT_EQ(f.window.viewModel().remainingSeconds(), 0);
    f.v.poll();
    EXPECT_EQ(f.drawn().codeCard, CodeCard::progress);
    f.v.advance(0.1);
    f.renderer->finishLast(realPNG());
    f.v.poll();
    EXPECT_NE(f.sessionID(), first);
    EXPECT_EQ(f.drawn().codeCard, CodeCard::code);

    // With the error in place the new attempt ends in failure, so no image is handed over for it.
    // The error is cleared before retry, which would otherwise meet it again.
    f.service.readinessError = PairingServiceReadinessError::serviceStopped;
    f.user().regenerate();
    f.v.advance(0.1);
    ASSERT_EQ(f.drawn().codeCard, CodeCard::failure);
    f.service.readinessError.reset();
    f.user().retry();
    f.v.advance(0.1);
    f.renderer->finishLast(realPNG());
    f.v.poll();
    EXPECT_EQ(f.drawn().codeCard, CodeCard::code) << "nothing is retried until the user asks";
}

// Uses the built-in English catalogue instead of keys, so a change of wording there has to be made
// here as well. The view model alone is enough: a failed state goes in and the window's snapshot
// is read straight back, without running the loop.
TEST(PairingWindowController, AFailedSessionSaysInTheUsersWordsWhatIsMissing) {
    testsupport::VirtualLoop v;
    const LocalizedBundle english(&StringCatalog::builtIn(), "en", "en_US");
    // The date callback below stays empty, as the empty hub lists no phones whose pairing date
    // would have to be written.
    PairingViewModel model(v.loop, PairingHub{},
                           PairingTexts{
                               .text = [english](std::string_view key) { return english.text(key); },
                               .format =
                                   [english](std::string_view key, std::vector<std::string> args) {
                                       std::vector<FormatArgument> arguments(args.begin(), args.end());
                                       return english.format(key, arguments);
                                   },
                               .date = {},
                           });
    const std::pair<std::string, std::string> cases[] = {
        {"no_network_address",
         "This computer has no network address a phone can reach. Connect it to Wi-Fi or a wired network, "
         "then try again."},
        {"local_network_permission", "Orvanta is not allowed to use the local network."},
        {"secure_control_socket", "The pairing service could not open its network port."},
        {"secure_control_stopped", "The pairing service is not running."},
        {"bootstrap_setup", "The pairing code could not be made. Try again."},
        {"qr_rendering", "The pairing code could not be made. Try again."},
        // A reason with no wording of its own still shows, inside the general text.
        {"something_new", "Pairing could not start (something_new)."},
    };
    for (const auto& [reason, text] : cases) {
        model.applyCoordinatorState(SessionState::failed(reason));
        const auto shown = model.windowSnapshot(std::nullopt);
        EXPECT_EQ(shown.codeCard, CodeCard::failure) << reason;
        EXPECT_EQ(shown.codeCardText, text) << reason;
    }
}

// The controller gets nullptr where the fixture passes a hub, and no texts, so the keys themselves
// are shown. Opening has to end in a failed session at once. After that regenerate and retry leave
// the failure card in place, and closed still closes the window.
TEST(PairingWindowController, WithoutAPairingServiceTheWindowSaysSoAndItsButtonsDoNoHarm) {
    testsupport::VirtualLoop v;
    ::fakes::RecordingShell shell;
    PairingWindowController window{v.loop, shell, nullptr};
    window.showWindow();
    ASSERT_EQ(shell.pairingWindowShows.size(), 1u);
    const auto& shown = shell.pairingWindowShows[0];
    EXPECT_EQ(window.viewModel().sessionState(), PairingSessionState::failed("pairing.error.serviceStopped"));
    EXPECT_EQ(shown.codeCard, CodeCard::failure);
    EXPECT_EQ(shown.codeCardText, "pairing.error.serviceStopped")
        << "a failure without argument is not formatted";
    EXPECT_EQ(shown.status.title, "pairing.status.serviceFailed");
    shell.pairingWindowIntents.back().regenerate();
    shell.pairingWindowIntents.back().retry();
    EXPECT_EQ(shell.pairingWindow.back().codeCard, CodeCard::failure);
    shell.pairingWindowIntents.back().closed();
    EXPECT_FALSE(window.isWindowOpen());
}

TEST(PairingWindowController, DegradedDiscoveryWarnsOnlyWhileACodeIsShown) {
    WindowFixture f;
    f.window.showWindow();
    // Set before there is a code: the view model takes note of it, yet the notice stays the
    // ordinary tip.
    f.coordinator->isBonjourDegraded = true;
    f.v.poll();
    ASSERT_TRUE(f.window.viewModel().isBonjourDegraded());
    EXPECT_EQ(f.drawn().notice, "pairing.tip.network");
    EXPECT_FALSE(f.drawn().noticeIsWarning);
    f.v.advance(0.1);
    f.renderer->finishLast(realPNG());
    f.v.poll();
    // Set a second time, so the check does not depend on what the coordinator wrote to it while
    // the session became ready.
    f.coordinator->isBonjourDegraded = true;
    f.v.poll();
    EXPECT_EQ(f.drawn().notice, "pairing.warning.directConnectionOnly");
    EXPECT_TRUE(f.drawn().noticeIsWarning);
}

TEST(PairingWindowController, ALanguageChangeRedrawsEveryTextAndTheTitleIsRightWhenItOpens) {
    // Each text is marked with fr: so that one left in the old language stands out. args.at(0)
    // throws if a text is formatted without an argument.
    const PairingTexts french{
        .text = [](std::string_view key) { return "fr:" + std::string(key); },
        .format =
            [](std::string_view key, std::vector<std::string> args) {
                return "fr:" + std::string(key) + "(" + args.at(0) + ")";
            },
        .date = [](PairingDate) { return std::string("16 déc. 2026"); },
    };
    WindowFixture f;
    // The phone is paired first so that the snapshot has a row, and with it a date and a count to
    // translate.
    f.pair(phone, "Ann's phone");
    f.openWithCode();
    f.window.languageChanged(french);
    f.v.poll();
    EXPECT_EQ(f.drawn().windowTitle, "fr:pairing.window.title");
    EXPECT_EQ(f.drawn().title, "fr:pairing.title");
    EXPECT_EQ(f.drawn().status.title, "fr:pairing.status.readyWithCountdown(10:00)");
    EXPECT_EQ(f.drawn().devices.at(0).pairedTime, "fr:pairing.pairedTime(16 déc. 2026)");
    EXPECT_EQ(f.drawn().devicesCount, "fr:pairing.pairedDevices.count(1)");

    // The language changes while the window is closed, so the next show has to pick the new texts
    // up. Empty texts bring the plain keys back.
    f.user().closed();
    f.window.languageChanged({});
    f.window.showWindow();
    EXPECT_EQ(f.shell.pairingWindowShows.back().windowTitle, "pairing.window.title");
    EXPECT_EQ(f.shell.pairingWindowShows.back().status.title, "pairing.status.preparingService");
}

// The paired phones' card.

TEST(PairingWindowController, TheListShowsEveryPairedPhoneWithTwoRowsInViewAndTheRestScrolled) {
    // A row is 44 high and the list stops growing at two: 2 x 44 = 88 for two phones, and still 88
    // for four, which then scroll. An empty list takes no height.
    struct Case {
        std::size_t phones;
        int height;
        bool scrolls;
    };
    const std::vector<std::string> ids = {phone, otherPhone, "33333333-4444-4555-8666-777777777777",
                                          "44444444-5555-4666-8777-888888888888"};
    for (const auto& c : std::vector<Case>{{0, 0, false}, {1, 44, false}, {2, 88, false}, {4, 88, true}}) {
        WindowFixture f;
        for (std::size_t i = 0; i < c.phones; ++i) f.pair(ids[i], "Phone " + std::to_string(i));
        f.window.showWindow();
        const auto& shown = f.drawn();
        EXPECT_EQ(shown.devices.size(), c.phones);
        EXPECT_EQ(shown.devicesCount, "pairing.pairedDevices.count " + std::to_string(c.phones));
        EXPECT_EQ(shown.listHeight, c.height) << c.phones;
        EXPECT_EQ(shown.showsScrollIndicator, c.scrolls) << c.phones;
        for (std::size_t i = 0; i < shown.devices.size(); ++i) {
            EXPECT_EQ(shown.devices[i].displayName, "Phone " + std::to_string(i))
                << "in the trust store's order";
            // With four phones, rows 0, 1 and 2 have a divider and row 3 has none.
            EXPECT_EQ(shown.devices[i].dividerAfter, i + 1 < c.phones) << "no divider after the last row";
        }
    }
}

TEST(PairingWindowController, PhonesAreNamedByANonEmptyAliasAndMarkedConnectedWhateverTheCase) {
    WindowFixture f;
    // The alias is present but empty, which must not win over the phone's own name.
    f.pair(phone, "iPhone 15", "");
    f.pair(otherPhone, "Bob's iPhone", "Work phone");
    f.window.showWindow();
    EXPECT_EQ(f.drawn().devices[0].displayName, "iPhone 15");
    EXPECT_EQ(f.drawn().devices[0].removeHelp, "pairing.removeDevice.help iPhone 15");
    EXPECT_EQ(f.drawn().devices[1].displayName, "Work phone");
    // Both 2000-12-31 and 2001-01-01 match, the two sides of one midnight, so the test does not
    // depend on which of these days is written.
    EXPECT_THAT(f.drawn().devices[1].pairedTime,
                ::testing::MatchesRegex("pairing.pairedTime 200[01]-[01][12]-[03][11]"));

    struct Case {
        ConnectionState connection;
        std::optional<std::string> name;
        bool first, second;
    };
    // A row is connected when the reported name equals its alias or its own name, ignoring case:
    // "bob's iphone" marks the second row although that row is shown as Work phone. Only the
    // connected state counts, so the right name while connecting marks nothing.
    const std::vector<Case> cases = {
        {ConnectionState::connected, "IPHONE 15", true, false},
        {ConnectionState::connected, "work PHONE", false, true},
        {ConnectionState::connected, "bob's iphone", false, true},
        {ConnectionState::connected, "Someone else", false, false},
        {ConnectionState::connected, std::nullopt, false, false},
        {ConnectionState::connecting, "iPhone 15", false, false},
        {ConnectionState::disconnected, "iPhone 15", false, false},
    };
    for (const auto& c : cases) {
        f.connection = c.connection;
        f.currentDeviceName = c.name;
        f.v.poll();
        // The rows are fetched anew on each pass, after the poll, because drawn() returns
        // whichever snapshot is the latest.
        const auto& rows = f.drawn().devices;
        EXPECT_EQ(rows[0].isConnected, c.first) << c.name.value_or("(none)");
        EXPECT_EQ(rows[1].isConnected, c.second) << c.name.value_or("(none)");
        EXPECT_EQ(rows[0].connectedBadge, c.first ? "status.connected" : "");
    }
}

TEST(PairingWindowController, ARemovalWaitsForTheUsersConfirmation) {
    WindowFixture f;
    // The returned device is kept for its id, which is what a removal request takes.
    const auto ann = f.pair(phone, "Ann's phone", "Ann");
    f.pair(otherPhone, "Bob's phone");
    f.window.showWindow();

    f.user().requestRemoval(ann.id);
    ASSERT_TRUE(f.drawn().pendingRemoval);
    // The question uses the alias Ann, not the name Ann's phone. U+2068 and U+2069 are the Unicode
    // characters that open and close the isolated stretch.
    EXPECT_EQ(*f.drawn().pendingRemoval,
              (PairingRemovalConfirmation{ann.id, "pairing.removeDevice.confirm.title \u2068Ann\u2069",
                                          "pairing.removeDevice.confirm.message \u2068Ann\u2069",
                                          "common.cancel", "pairing.removeDevice.confirm.action"}))
        << "the name is isolated, so a right-to-left question does not reorder it";
    f.user().cancelRemoval();
    EXPECT_FALSE(f.drawn().pendingRemoval);
    EXPECT_TRUE(f.removals.empty());

    // Closing the window dismisses the confirmation as well.
    f.user().requestRemoval(ann.id);
    // If the request outlived the window, the next show would open with a question the user has
    // already left.
    f.user().closed();
    f.window.showWindow();
    EXPECT_FALSE(f.drawn().pendingRemoval);
    EXPECT_TRUE(f.removals.empty());

    f.user().requestRemoval(ann.id);
    // The first press hands the device to the hub and uses up the request, so the second finds
    // nothing to confirm and the list of removals stays at one.
    f.user().confirmRemoval();
    f.user().confirmRemoval();  // a second press of a confirmation already gone
    ASSERT_EQ(f.removals.size(), 1u);
    EXPECT_EQ(f.removals[0].id, ann.id);
    // The store's shorter list is a published value, so the loop runs before the rows are checked.
    f.v.poll();
    EXPECT_FALSE(f.drawn().pendingRemoval);
    ASSERT_EQ(f.drawn().devices.size(), 1u) << "the row goes with the trust store's shorter list";
    EXPECT_EQ(f.drawn().devices[0].displayName, "Bob's phone");
    EXPECT_EQ(f.drawn().devicesCount, "pairing.pairedDevices.count 1");

    f.user().requestRemoval(ann.id);  // a phone no longer listed
    EXPECT_FALSE(f.drawn().pendingRemoval);
}

}  // namespace
