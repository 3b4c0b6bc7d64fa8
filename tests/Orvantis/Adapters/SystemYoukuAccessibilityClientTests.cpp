// The video player's client on the main loop: one request at a time, the remote-control switch
// asked right before acting, and the capability log written only when something changed.
#include "Orvantis/Adapters/SystemYoukuAccessibilityClient.hpp"

#include <gtest/gtest.h>

#include "Support/LogCapture.hpp"
#include "Support/VirtualLoop.hpp"
#include "YoukuPlayerFixture.hpp"

namespace youkutest {
namespace {

// Jobs wait until the test runs them, as a busy worker would.
class HeldJobs final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override { held.push_back(std::move(work)); }
    void runAll() {
        // The list is moved out before it is walked, so a job that submits another appends to the
        // emptied list and not to the vector being iterated. The new job then waits for the next
        // runAll.
        auto pending = std::move(held);
        held.clear();
        for (auto& work : pending) work();
    }
    std::vector<std::function<void()>> held;
};

// The queue belongs to the client once it is handed over, so `jobs` is a plain pointer that is
// good only while the client lives. The client is declared after the loop and is therefore
// destroyed before it.
class YoukuClientTest : public YoukuPlayerTest {
protected:
    YoukuClientTest() {
        auto queue = std::make_unique<HeldJobs>();
        jobs = queue.get();
        client = std::make_unique<SystemYoukuAccessibilityClient>(loop.loop, std::move(queue), desktop);
    }
    // The worker's jobs run inside a turn of the loop, where the main loop's questions are
    // answered at once.
    void finish() {
        // The first poll runs the held jobs; the second gives a turn to whatever those jobs posted
        // back to the loop.
        loop.loop.post([this] { jobs->runAll(); });
        loop.poll();
        loop.poll();
    }
    // Returns a copy, so a test can change its own application without touching the fixture's
    // list. That list must not be empty.
    platform::RunningApplication application() const { return applications.running.front(); }

    testsupport::VirtualLoop loop;
    HeldJobs* jobs = nullptr;
    std::unique_ptr<SystemYoukuAccessibilityClient> client;
};

TEST_F(YoukuClientTest, AnInspectionReportsTheControlsOnTheMainLoop) {
    std::optional<YoukuWindowInfo> info;
    client->inspect(application(), [&](YoukuWindowInfo answer) { info = answer; });
    // Until finish() runs the held job the request counts as running, and the caller has heard
    // nothing.
    EXPECT_TRUE(client->busy());
    EXPECT_FALSE(info);
    finish();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, youkuTitle);
    EXPECT_EQ(info->nativeActions,
              (std::vector<MediaAction>{MediaAction::toggle, MediaAction::previous, MediaAction::next}));
    EXPECT_FALSE(client->busy());
}

TEST_F(YoukuClientTest, ARequestThatFindsAnotherRunningIsAnsweredAtOnce) {
    // This inspection is never finished, so the client is still busy for both requests below. A
    // refused inspection comes back as an empty report with a diagnostic, a refused control as a
    // rejection.
    client->inspect(application(), [](YoukuWindowInfo) {});
    std::optional<YoukuWindowInfo> second;
    client->inspect(application(), [&](YoukuWindowInfo answer) { second = answer; });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->diagnostic, MediaDiagnostic::readTimeout);
    EXPECT_TRUE(second->nativeActions.empty());
    std::optional<YoukuControlResult> control;
    client->control(
        application(), youkuTitle, YoukuAXAction::next, [] { return true; },
        [&](YoukuControlResult result) { control = result; });
    EXPECT_EQ(control, YoukuControlResult::rejected("MEDIA_BUSY"));
    // The one job is the first inspection's; the two refused requests queued none.
    EXPECT_EQ(jobs->held.size(), 1u);
}

// Both refusals arrive without finish(), which shows that they are decided before a job is queued.
TEST_F(YoukuClientTest, AControlNeedsTheRunningPlayerAndTheTitleTheCallerSaw) {
    std::optional<YoukuControlResult> result;
    client->control(
        application(), std::nullopt, YoukuAXAction::toggle, [] { return true; },
        [&](YoukuControlResult answer) { result = answer; });
    EXPECT_EQ(result, YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
    // Same process and title, but another bundle identifier.
    auto other = application();
    other.bundleIdentifier = "org.example.player";
    client->control(
        other, youkuTitle, YoukuAXAction::toggle, [] { return true; },
        [&](YoukuControlResult answer) { result = answer; });
    EXPECT_EQ(result, YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
    EXPECT_TRUE(jobs->held.empty());
    EXPECT_TRUE(tree.timeouts.empty()) << "no accessibility call was made";
}

TEST_F(YoukuClientTest, TheSwitchIsAskedAfterLocatingAndBeforeActing) {
    // The switch starts off and the callback reads it by reference, so what counts is its value
    // when the client asks, not when the control was requested.
    bool allowed = false;
    int asked = 0;
    std::optional<YoukuControlResult> result;
    client->control(
        application(), youkuTitle, YoukuAXAction::next,
        [&] {
            ++asked;
            return allowed;
        },
        [&](YoukuControlResult answer) { result = answer; });
    finish();
    // The target was found, the switch was asked once, and its "no" stopped the press.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(result, YoukuControlResult::rejected("Remote control is disabled"));
    EXPECT_TRUE(tree.pressed.empty());
    allowed = true;
    client->control(
        application(), youkuTitle, YoukuAXAction::next, [&] { return allowed; },
        [&](YoukuControlResult answer) { result = answer; });
    finish();
    ASSERT_TRUE(result);
    // Only the kind is compared here, because a sent result also carries a time.
    EXPECT_EQ(result->kind, YoukuControlResult::Kind::sent);
    EXPECT_EQ(tree.pressed, std::vector<std::string>{"ep4"});
    // The page's refusal reaches the caller as its code.
    client->control(
        application(), "远山 第9集-远山-视频在线观看-优酷", YoukuAXAction::toggle, [] { return true; },
        [&](YoukuControlResult answer) { result = answer; });
    // A title was given and the player runs, so this request passes the early checks and is
    // refused only once its job has run.
    finish();
    EXPECT_EQ(result, YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
}

TEST_F(YoukuClientTest, APlayerRestartedDuringAnInspectionIsReportedAsChanged) {
    std::optional<YoukuWindowInfo> info;
    client->inspect(application(), [&](YoukuWindowInfo answer) { info = answer; });
    // The hook changes the launch date when the inspection asks about node r6, partway through its
    // walk. The process number stays the same, so the launch date alone gives the restart away.
    tree.beforeQuestion = [this](const std::string& path) {
        if (path == "r6") applications.running[0].launchDate = youkuLaunch + 9;
    };
    finish();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->controlIssue, "MEDIA_TARGET_CHANGED");
}

TEST_F(YoukuClientTest, AnUnchangedPlayerIsLoggedOnce) {
    testsupport::LogCapture log;
    // Counts only the capability lines, so other records in the log do not disturb the test.
    auto lines = [&] {
        int count = 0;
        for (const auto& record : log.sink().records())
            if (record.message.find("youku capabilities") != std::string::npos) ++count;
        return count;
    };
    // Two inspections with the same outcome: the second finds the same signature and writes
    // nothing.
    for (int i = 0; i < 2; ++i) {
        client->inspect(application(), [](YoukuWindowInfo) {});
        finish();
    }
    EXPECT_EQ(lines(), 1);
    tree.applications[youkuPid].focusedWindow = "elsewhere";  // toggle goes away
    client->inspect(application(), [](YoukuWindowInfo) {});
    finish();
    EXPECT_EQ(lines(), 2);
    // The signature joins process, launch time and actions with colons, and the actions with
    // commas. The last three parts read "none" because this inspection sets nothing but its
    // actions.
    EXPECT_EQ(SystemYoukuAccessibilityClient::capabilitySignature(
                  {youkuPid, 1.5}, YoukuAXInspection{.actions = {MediaAction::toggle, MediaAction::next}}),
              std::to_string(youkuPid) + ":1.5:toggle,next:none:none:none");
}

}  // namespace
}  // namespace youkutest
