// The keep-awake page's rules, state by state: which blocks stand under the switches, what the
// closed-lid status says, and where a command takes the place of a settings button.
#include <gtest/gtest.h>

#include "Orvantis/UI/KeepAwakeSettingsModel.hpp"

namespace {

using namespace orvanta;
using LidState = KeepAwakeControlState;
using LidFailure = sentrel::KeepAwakeFailure;
using KeepAwakePageShape = PreferencesKeepAwakePage;

// Each row feeds a lid state, a failure and the inactive flag to page() and fixes the subtitle,
// mark, status key, retry button and command that come out. runsInstalled is left at its default,
// which is why the recovering and unavailable rows expect installCommand.
TEST(KeepAwakeSettingsModel, TheClosedLidStatusFollowsItsStateAndFailure) {
    struct Case {
        const char* name;
        LidState lid;
        std::optional<LidFailure> failure;
        bool inactive;  // wanted and on with the closed-lid mode, protection off
        bool shows;
        KeepAwakePageShape::LidSubtitle subtitle;
        KeepAwakePageShape::LidMark mark;
        const char* status;
        bool retry;
        // Empty when the page should offer no command; the hint has to be empty then as well.
        std::string_view command;
    };
    const std::string_view none;
    // The off state appears twice because the flag decides it: not wanted gives only the hint
    // subtitle, wanted but inactive gives a warning with a retry. A failed state takes its text
    // from the failure: busy and incompatible have their own, while unavailable, power and no
    // failure at all share keepAwake.failure. Of those three only unavailable brings a command.
    const std::vector<Case> cases{
        {"off, not wanted",
         LidState::off,
         {},
         false,
         false,
         KeepAwakePageShape::LidSubtitle::hint,
         {},
         "",
         false,
         none},
        {"off while wanted",
         LidState::off,
         {},
         true,
         true,
         KeepAwakePageShape::LidSubtitle::none,
         KeepAwakePageShape::LidMark::warning,
         "keepAwake.lidInactive",
         true,
         none},
        {"on", LidState::on, {}, false, false, KeepAwakePageShape::LidSubtitle::active, {}, "", false, none},
        {"enabling",
         LidState::enabling,
         {},
         false,
         true,
         KeepAwakePageShape::LidSubtitle::none,
         KeepAwakePageShape::LidMark::spinner,
         "keepAwake.enabling",
         false,
         none},
        {"disabling",
         LidState::disabling,
         {},
         false,
         true,
         KeepAwakePageShape::LidSubtitle::none,
         KeepAwakePageShape::LidMark::spinner,
         "keepAwake.disabling",
         false,
         none},
        {"approval",
         LidState::approval,
         {},
         false,
         true,
         KeepAwakePageShape::LidSubtitle::none,
         KeepAwakePageShape::LidMark::approval,
         "keepAwake.approval",
         true,
         KeepAwakeSettingsModel::enableCommand},
        {"recovering", LidState::recovering, LidFailure::recovery, false, true,
         KeepAwakePageShape::LidSubtitle::none, KeepAwakePageShape::LidMark::warning, "keepAwake.recovery",
         true, KeepAwakeSettingsModel::installCommand},
        {"failed busy", LidState::failed, LidFailure::busy, false, true,
         KeepAwakePageShape::LidSubtitle::none, KeepAwakePageShape::LidMark::warning, "keepAwake.busy", true,
         none},
        {"failed incompatible", LidState::failed, LidFailure::incompatible, false, true,
         KeepAwakePageShape::LidSubtitle::none, KeepAwakePageShape::LidMark::warning,
         "keepAwake.incompatible", true, none},
        {"failed unavailable (no daemon)", LidState::failed, LidFailure::unavailable, false, true,
         KeepAwakePageShape::LidSubtitle::none, KeepAwakePageShape::LidMark::warning, "keepAwake.failure",
         true, KeepAwakeSettingsModel::installCommand},
        {"failed power", LidState::failed, LidFailure::power, false, true,
         KeepAwakePageShape::LidSubtitle::none, KeepAwakePageShape::LidMark::warning, "keepAwake.failure",
         true, none},
        {"failed without a failure",
         LidState::failed,
         {},
         false,
         true,
         KeepAwakePageShape::LidSubtitle::none,
         KeepAwakePageShape::LidMark::warning,
         "keepAwake.failure",
         true,
         none},
    };
    const InterfaceTexts texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = KeepAwakeSettingsModel::page(
            {.lidState = c.lid, .lidFailure = c.failure, .lidProtectionInactive = c.inactive}, texts);
        EXPECT_EQ(page.showsLidStatus, c.shows);
        EXPECT_EQ(page.lidSubtitle, c.subtitle);
        // When the status block is hidden, its mark, text, retry and command are not compared; the
        // values in those rows are fillers.
        if (!c.shows) continue;
        EXPECT_EQ(page.lidMark, c.mark);
        // The expected text is looked up through the same texts that page() was given, so the
        // table pins the key and not the wording.
        EXPECT_EQ(page.lidStatus, texts(c.status));
        EXPECT_EQ(page.lidShowsRetry, c.retry);
        EXPECT_EQ(page.daemonCommand, c.command);
        if (!c.command.empty()) {
            // A command has to appear inside its hint too, so the sentence and the command cannot
            // drift apart.
            EXPECT_NE(page.daemonHint.find(c.command), std::string::npos) << "the hint names the command";
        } else {
            EXPECT_TRUE(page.daemonHint.empty());
        }
    }
}

// A copy run from the build folder is never served, so its advice builds and installs the
// release build; the installed program's advice follows what was measured on the way to the
// daemon, and a daemon that is merely restoring needs no command at all.
TEST(KeepAwakeSettingsModel, AnUnreachableDaemonsAdviceDependsOnWhereTheProgramRuns) {
    const InterfaceTexts texts;
    for (const auto lid : {LidState::recovering, LidState::failed}) {
        SCOPED_TRACE(static_cast<int>(lid));
        // runsInstalled is not set, and that outweighs the measured problem: notListening gives an
        // installed program resetCommand, as the table in the next test shows, but here the answer
        // is installCommand.
        const KeepAwakeTabState state{.lidState = lid,
                                      .lidFailure = LidFailure::unavailable,
                                      .lidProblem = KeepAwakeDaemonProblem::notListening};
        const auto fromBuild = KeepAwakeSettingsModel::page(state, texts);
        EXPECT_EQ(fromBuild.daemonCommand, KeepAwakeSettingsModel::installCommand);
        EXPECT_EQ(fromBuild.daemonHint,
                  texts.format("keepAwake.daemon.installHint", {fromBuild.daemonCommand}));
    }
    // The same state and failure without runsInstalled expect installCommand in the first table,
    // so the flag alone takes the advice away.
    const auto restoring = KeepAwakeSettingsModel::page(
        {.lidState = LidState::recovering, .lidFailure = LidFailure::recovery, .runsInstalled = true}, texts);
    EXPECT_EQ(restoring.daemonCommand, "");
    EXPECT_EQ(restoring.daemonHint, "");
    // No lidProblem is given here, so the page falls back to startCommand with the enable hint.
    // Once a problem is given to an installed program, the hint comes from that problem's own key.
    const auto unregistered = KeepAwakeSettingsModel::page(
        {.lidState = LidState::failed, .lidFailure = LidFailure::unavailable, .runsInstalled = true}, texts);
    EXPECT_EQ(unregistered.daemonCommand, KeepAwakeSettingsModel::startCommand);
    EXPECT_EQ(unregistered.daemonHint,
              texts.format("keepAwake.daemon.enableHint", {unregistered.daemonCommand}));
}

// What stood between the installed program and its daemon decides what the page says and which
// command, if any, it offers: never "enable" for a socket the package already enabled.
TEST(KeepAwakeSettingsModel, TheDaemonHintSaysWhatWasMeasuredAndWhatHelps) {
    using Problem = KeepAwakeDaemonProblem;
    // Only the first two problems have a command that helps; the other rows expect an empty one
    // and rely on the sentence alone. The lost problem has no text of its own and shares the
    // noAnswer key.
    const struct {
        Problem problem;
        const char* key;
        std::string_view command;
    } cases[] = {
        {Problem::socketMissing, "keepAwake.daemon.socketMissing", KeepAwakeSettingsModel::restartCommand},
        {Problem::notListening, "keepAwake.daemon.notListening", KeepAwakeSettingsModel::resetCommand},
        {Problem::notPermitted, "keepAwake.daemon.notPermitted", ""},
        {Problem::untrusted, "keepAwake.daemon.untrusted", ""},
        {Problem::refusesClient, "keepAwake.daemon.refusesClient", ""},
        {Problem::programReplaced, "keepAwake.daemon.programReplaced", ""},
        {Problem::noAnswer, "keepAwake.daemon.noAnswer", ""},
        {Problem::lost, "keepAwake.daemon.noAnswer", ""},
    };
    const InterfaceTexts texts;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        // The problems fall into two groups. For noAnswer and lost the page is given recovering
        // with the recovery failure; for the other six it gets failed with unavailable. So
        // untrusted runs as failed and unavailable, lost as recovering and recovery.
        const bool reachedNothing = row.problem != Problem::noAnswer && row.problem != Problem::lost;
        const auto page = KeepAwakeSettingsModel::page(
            {.lidState = reachedNothing ? LidState::failed : LidState::recovering,
             .lidFailure = reachedNothing ? LidFailure::unavailable : LidFailure::recovery,
             .lidProblem = row.problem,
             .runsInstalled = true},
            texts);
        EXPECT_TRUE(page.showsLidStatus);
        EXPECT_TRUE(page.lidShowsRetry);
        EXPECT_EQ(page.daemonCommand, row.command);
        EXPECT_EQ(page.daemonHint, texts.format(row.key, {std::string(row.command)}));
        EXPECT_EQ(page.daemonHint.find("enable --now"), std::string::npos);
    }
}

// The idle-sleep failure carries what the system said; polkit's refusal also says how to get polkit.
TEST(KeepAwakeSettingsModel, TheIdleFailureSaysWhatTheSystemSaid) {
    const InterfaceTexts texts;
    // This reason counts as polkit's refusal, so the detail has two parts joined by a newline:
    // first the polkit text with its command, then the reason just as the system gave it. The
    // whole string is compared, so their order matters.
    const auto refused = KeepAwakeSettingsModel::page(
        {.state = LidState::failed,
         .failureReason = "org.freedesktop.DBus.Error.AccessDenied: Permission denied"},
        texts);
    EXPECT_TRUE(refused.showsIdleFailure);
    EXPECT_EQ(
        refused.idleFailureDetail,
        texts.format("keepAwake.idleFailure.polkit", {std::string(KeepAwakeSettingsModel::polkitCommand)}) +
            "\n" +
            texts.format("keepAwake.idleFailure.reason",
                         {std::string("org.freedesktop.DBus.Error.AccessDenied: Permission denied")}));
    // Another reason gets the second part only, with no polkit advice and no leading newline.
    const auto other = KeepAwakeSettingsModel::page(
        {.state = LidState::failed, .failureReason = "the system bus cannot be reached"}, texts);
    EXPECT_EQ(other.idleFailureDetail, texts.format("keepAwake.idleFailure.reason",
                                                    {std::string("the system bus cannot be reached")}));
    // Without a reason there is nothing to quote, so the detail is empty and not a sentence with a
    // gap in it.
    EXPECT_EQ(KeepAwakeSettingsModel::page({.state = LidState::failed}, texts).idleFailureDetail, "");
}

// Covers the idle-sleep and screen side of the page, where each block depends on state or on a
// flag of its own. The state field takes the same enum as lidState, so the LidState alias names
// its values here too.
TEST(KeepAwakeSettingsModel, FailureBlocksAndTheBusyStateShowAsTheManagerSays) {
    const InterfaceTexts texts;
    // The states are listed by hand, so a new one has to be added here to be covered.
    for (const auto state : {LidState::off, LidState::enabling, LidState::on, LidState::disabling,
                             LidState::approval, LidState::recovering, LidState::failed}) {
        const auto page = KeepAwakeSettingsModel::page({.state = state}, texts);
        // Two of the seven states give true: failed and recovering. The streamed number is the
        // enum value and tells which pass went wrong.
        EXPECT_EQ(page.showsIdleFailure, state == LidState::failed || state == LidState::recovering)
            << static_cast<int>(state);
    }
    // The three fields are set together to show that none hides another, while state stays at its
    // default.
    const auto both = KeepAwakeSettingsModel::page(
        {.isBusy = true, .isDisplayProtectionSuspended = true, .displayProtectionFailure = LidFailure::power},
        texts);
    EXPECT_TRUE(both.showsSuspended);
    EXPECT_TRUE(both.showsScreenFailure) << "the suspended note and the failure can stand together";
    EXPECT_TRUE(both.busy);
}

}  // namespace
