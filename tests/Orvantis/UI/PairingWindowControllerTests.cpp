#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Orvantis/Fakes/RecordingShell.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinatorFixture.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;
using ::testing::HasSubstr;
using State = PairingBootstrapSessionState;
using Kind = PairingBootstrapSessionState::Kind;

const base::Bytes png{0x89, 'P', 'N', 'G', 1, 2, 3};

// The window's main-loop side over a real coordinator and trust store, with a desktop that
// records what the window was told to draw.
struct WindowFixture : CoordinatorFixture {
    fakes::RecordingShell shell;
    PairingWindowController window{v.loop, shell, coordinator.get()};

    const PairingWindowSnapshot& drawn() const { return shell.pairingWindow.back(); }

    // Opens the window and lets the session show its code.
    void openWithCode() {
        window.showWindow();
        v.advance(0.1);
        ASSERT_FALSE(renderer->requests.empty());
        renderer->finishLast(png);
        v.poll();
        ASSERT_EQ(drawn().session.kind, Kind::ready);
    }
};

TEST(PairingWindowController, OpeningStartsASessionAndTheWindowFollowsItsCodeAndCountdown) {
    WindowFixture f;
    f.window.showWindow();
    ASSERT_EQ(f.shell.pairingWindowShows.size(), 1u);
    EXPECT_EQ(f.shell.pairingWindowShows[0].session, State::preparing()) << "shown at once, before the code";
    EXPECT_FALSE(f.shell.pairingWindowShows[0].qrCodePNG);
    EXPECT_THAT(f.shell.pairingWindowShows[0].statusTitle, HasSubstr("Preparing"));

    f.v.advance(0.1);
    ASSERT_EQ(f.renderer->requests.size(), 1u);
    f.renderer->finishLast(png);
    f.v.poll();
    EXPECT_EQ(f.drawn().session, State::ready(f.coordinator->material()->expiresAt));
    EXPECT_EQ(f.drawn().qrCodePNG, png);
    EXPECT_EQ(f.drawn().remainingSeconds, 600);
    EXPECT_EQ(f.drawn().countdownText, "Expires in 10:00");
    EXPECT_THAT(f.drawn().statusTitle, HasSubstr("Scan"));

    f.v.advance(1);
    EXPECT_EQ(f.drawn().remainingSeconds, 599);
    EXPECT_EQ(f.drawn().countdownText, "Expires in 09:59");
    EXPECT_EQ(f.drawn().qrCodePNG, png) << "a tick keeps the code";
    for (std::size_t i = 1; i < f.shell.pairingWindow.size(); ++i) {
        EXPECT_NE(f.shell.pairingWindow[i], f.shell.pairingWindow[i - 1])
            << "unchanged values are not redrawn";
    }

    // Opening it again while the code is shown keeps that session and its code.
    const auto session = f.sessionID();
    f.window.showWindow();
    EXPECT_EQ(f.sessionID(), session);
    EXPECT_EQ(f.shell.pairingWindowShows.back().qrCodePNG, png);
    EXPECT_EQ(f.renderer->requests.size(), 1u);
}

TEST(PairingWindowController, ClosingEndsTheSessionAndReopeningStartsAFreshOne) {
    WindowFixture f;
    f.openWithCode();
    const auto first = f.sessionID();

    f.shell.closePairingWindow();
    EXPECT_EQ(f.coordinator->state.get(), State::idle());
    EXPECT_FALSE(f.manager->storedActiveBootstrapSession()) << "the code can no longer be used";
    EXPECT_EQ(f.service.advertisements.back(), std::make_pair(false, std::optional<std::string>()));
    EXPECT_FALSE(f.window.isWindowOpen());
    const auto drawnBefore = f.shell.pairingWindow.size();
    f.v.advance(5);
    EXPECT_EQ(f.shell.pairingWindow.size(), drawnBefore) << "a closed window is not redrawn";

    f.window.showWindow();
    EXPECT_EQ(f.shell.pairingWindowShows.back().session, State::preparing());
    EXPECT_FALSE(f.shell.pairingWindowShows.back().qrCodePNG) << "the old code is not shown again";
    f.v.advance(0.1);
    EXPECT_NE(f.sessionID(), first);
}

TEST(PairingWindowController, ACloseFromBeforeTheLatestShowKeepsTheSession) {
    WindowFixture f;
    f.openWithCode();
    f.window.showWindow();  // the user picks the menu item again as the window is being closed
    f.shell.pairingWindowClosers.front()();
    EXPECT_EQ(f.coordinator->state.get().kind, Kind::ready);
    EXPECT_TRUE(f.window.isWindowOpen());
    f.shell.closePairingWindow();
    EXPECT_EQ(f.coordinator->state.get(), State::idle());
}

TEST(PairingWindowController, TheWindowSaysWhereTheSessionStands) {
    struct Case {
        const char* name;
        std::function<void(WindowFixture&)> act;
        Kind kind;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"phone provisioned", [](auto& f) { f.provisionPhone(); }, Kind::provisioning, "on your phone"},
        {"phone finalized",
         [](auto& f) {
             f.provisionPhone();
             f.manager->onPairingCredentialTransactionFinalized(phone);
         },
         Kind::completed, "Paired"},
        {"expired", [](auto& f) { f.v.advance(600); }, Kind::expired, "expired"},
        {"socket lost for good",
         [](auto& f) {
             f.service.readinessError = PairingServiceReadinessError::serviceStopped;
             f.service.publish(
                 {SecureControlSocketState::stopped(), SecureControlBonjourState::unavailable()});
             f.v.advance(0.1);
         },
         Kind::failed, "secure_control_stopped"},
    };
    for (const auto& c : cases) {
        WindowFixture f;
        f.openWithCode();
        c.act(f);
        f.v.poll();
        EXPECT_EQ(f.drawn().session.kind, c.kind) << c.name;
        EXPECT_THAT(f.drawn().statusTitle, HasSubstr(c.status)) << c.name;
        EXPECT_FALSE(f.drawn().qrCodePNG) << c.name << ": no code to scan";
        if (c.kind != Kind::provisioning) {
            EXPECT_EQ(f.drawn().countdownText, "") << c.name;
        }
    }
}

TEST(PairingWindowController, ClosingAfterTheFinishedPairingOnlyReturnsToIdle) {
    WindowFixture f;
    f.openWithCode();
    f.provisionPhone();
    f.manager->onPairingCredentialTransactionFinalized(phone);
    ASSERT_EQ(f.coordinator->state.get(), State::completed());

    f.shell.closePairingWindow();
    f.v.advance(1);
    EXPECT_EQ(f.coordinator->state.get(), State::idle()) << "no new session while the window is closed";
    EXPECT_FALSE(f.manager->storedActiveBootstrapSession());
    f.window.showWindow();
    EXPECT_EQ(f.coordinator->state.get(), State::preparing()) << "the next opening pairs another phone";
}

TEST(PairingWindowController, WithoutAPairingServiceTheWindowSaysSo) {
    testsupport::VirtualLoop v;
    fakes::RecordingShell shell;
    PairingWindowController window{v.loop, shell, nullptr};
    window.showWindow();
    ASSERT_EQ(shell.pairingWindowShows.size(), 1u);
    EXPECT_EQ(shell.pairingWindowShows[0].session.kind, Kind::failed);
    EXPECT_THAT(shell.pairingWindowShows[0].statusTitle, HasSubstr("not running"));
    shell.closePairingWindow();
    EXPECT_FALSE(window.isWindowOpen());
}

}  // namespace
