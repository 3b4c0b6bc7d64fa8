/*
 * Drives the client that controls the player by opening qqlive URLs, on a virtual clock and a
 * scripted desktop. A command passes a target check, goes out as a URL, waits for the delivery
 * reply and a second target check, and ends as sent, rejected or uncertain. Next and previous also
 * need an episode context, which an earlier refreshing inspection must have remembered. The rig
 * shares the desktop and episode scripts with the fakes that the client owns, so a test can change
 * the world between two steps and even after the client is gone.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "Orvantis/Adapters/TencentMediaClient.hpp"

namespace orvanta {
namespace {

// Three neighbours in one show, told apart by their video id: 4 is playing, 5 comes next and 3
// came before.
const TencentEpisodeID clientEpisode4{"mzc00200abcdefg", "v0000000004"};
const TencentEpisodeID clientEpisode5{"mzc00200abcdefg", "v0000000005"};
const TencentEpisodeID clientEpisode3{"mzc00200abcdefg", "v0000000003"};

// Process number and launch time together identify an instance. Tests make another one by changing
// 1000 to 1001 under the same process number.
TencentMediaTarget clientTarget(std::int32_t pid = 42) {
    TencentMediaTarget target{"com.tencent.tenvideo", pid, 1000.0, "/apps/com.tencent.tenvideo.desktop"};
    target.registersControlScheme = true;
    return target;
}

// The desktop as the test sets it: which processes run, what each resolves to, and the opens.
struct ScriptedDesktop {
    // Running processes and resolved targets are set apart, so a test can list process 43 as
    // running without giving it a target.
    std::vector<std::int32_t> running{42};
    std::map<std::int32_t, TencentMediaTarget> targets{{42, clientTarget()}};
    struct Open {
        std::string url;
        // Kept until the test calls it, which stands for the moment the desktop reports the
        // delivery.
        std::function<void(TencentURLReply)> reply;
    };
    std::deque<Open> opens;
    // Target checks wait for the test, as they would for the access's thread.
    bool deferChecks = false;
    std::deque<std::pair<std::int32_t, std::function<void(TencentTargetCheck)>>> checks;
};

// Holds no state of its own: everything is in the shared desktop, which outlives the client that
// owns this object.
class ScriptedURLAccess final : public TencentURLAccess {
public:
    explicit ScriptedURLAccess(std::shared_ptr<ScriptedDesktop> desktop) : desktop_(std::move(desktop)) {}
    std::vector<std::int32_t> runningProcessIDs() override { return desktop_->running; }
    std::optional<TencentMediaTarget> target(std::int32_t pid) override {
        const auto found = desktop_->targets.find(pid);
        return found == desktop_->targets.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<TencentMediaTarget> resolve(const platform::RunningApplication& application) override {
        return target(application.processIdentifier);
    }
    // The desktop takes each URL as it is opened, unless an earlier answer already expired it.
    void open(const std::string& url, const TencentMediaTarget&, std::shared_ptr<TencentURLHandover> handover,
              std::function<void(TencentURLReply)> c) override {
        // When the handover can no longer be taken, the URL is not recorded and its reply is never
        // called, so the test sees no open.
        if (handover->take()) desktop_->opens.push_back({url, std::move(c)});
    }
    void checkTarget(std::int32_t pid, std::function<void(TencentTargetCheck)> completion) override {
        // Without deferral the base class's check runs at once over the desktop's current lists.
        if (!desktop_->deferChecks) return TencentURLAccess::checkTarget(pid, std::move(completion));
        desktop_->checks.emplace_back(pid, std::move(completion));
    }
    // Reads the desktop as it is now for the oldest waiting check and answers it.
    void answerCheck() {
        // The check leaves the queue before it is answered. One must be waiting, since front() of
        // an empty deque is undefined.
        auto [pid, completion] = std::move(desktop_->checks.front());
        desktop_->checks.pop_front();
        TencentURLAccess::checkTarget(pid, std::move(completion));
    }

private:
    std::shared_ptr<ScriptedDesktop> desktop_;
};

// Answers each question at once with what the test put in.
struct ScriptedEpisodes {
    std::optional<TencentEpisodeSample> sample;
    std::optional<TencentPlaybackEvidence> evidence;
    int samples = 0;
};
// Completes before returning, so a test that only inspects episodes needs no turn of the loop.
class ScriptedEpisodeAccess final : public TencentEpisodeAccess {
public:
    explicit ScriptedEpisodeAccess(std::shared_ptr<ScriptedEpisodes> script) : script_(std::move(script)) {}
    void episodeSample(const TencentMediaTarget&,
                       std::function<void(std::optional<TencentEpisodeSample>)> c) override {
        ++script_->samples;
        c(script_->sample);
    }
    void verifiedEvidence(const TencentMediaTarget&,
                          std::function<void(std::optional<TencentPlaybackEvidence>)> c) override {
        c(script_->evidence);
    }

private:
    std::shared_ptr<ScriptedEpisodes> script_;
};

// The start time is what sets one playback apart from another here: 900 and 950 are two playbacks
// of the same episode with the same addresses. `next` is the episode that the log announces.
TencentPlaybackEvidence clientEvidence(double startedAt = 900.0,
                                       std::optional<TencentEpisodeID> next = clientEpisode5) {
    return {"0x1", "0xa", startedAt, MediaPlaybackState::playing, startedAt, clientEpisode4, 4, next};
}

TencentEpisodeSample clientSample(double startedAt = 900.0) {
    const auto evidence = clientEvidence(startedAt);
    // The evidence must yield an entry, because the optional is dereferenced unchecked. The
    // context always names 3 and 5 as neighbours, whatever the evidence announces.
    TencentEpisodeContext context{*TencentPlaybackEntry::fromEvidence(evidence),
                                  {clientEpisode4, 4, "Four"},
                                  TencentEpisode{clientEpisode3, 3, "Three"},
                                  TencentEpisode{clientEpisode5, 5, "Five"}};
    return {evidence, context, std::nullopt};
}

// The client is declared after the loop and destroyed before it. `access` points into the client
// and is good only while the client lives.
struct ClientRig {
    std::shared_ptr<base::VirtualTimeSource> time = std::make_shared<base::VirtualTimeSource>();
    base::MainLoop loop{time};
    std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
    std::shared_ptr<ScriptedEpisodes> episodes = std::make_shared<ScriptedEpisodes>();
    bool remoteControl = true;
    std::unique_ptr<TencentMediaClient> client;
    ScriptedURLAccess* access = nullptr;

    // Without episodes the client gets no episode access at all, which differs from an access that
    // answers with nothing.
    explicit ClientRig(bool withEpisodes = true) {
        auto scripted = std::make_unique<ScriptedURLAccess>(desktop);
        access = scripted.get();
        client = std::make_unique<TencentMediaClient>(TencentMediaClient::Dependencies{
            loop, std::move(scripted),
            withEpisodes ? std::make_unique<ScriptedEpisodeAccess>(episodes) : nullptr,
            [this] { return time->wall(); }, [this] { return remoteControl; }});
    }
    // Returns the results that have arrived by the end of one poll. An empty list means that the
    // command was not refused and is still on its way; lastResults() shows what came later.
    std::vector<YoukuControlResult> send(MediaAction action,
                                         const TencentMediaTarget& target = clientTarget()) {
        // Shared with the callback, because the result may arrive long after this method has
        // returned. A list rather than one value lets a test notice a second answer.
        auto results = std::make_shared<std::vector<YoukuControlResult>>();
        client->sendControl(action, target, [results](YoukuControlResult r, bool) { results->push_back(r); });
        loop.poll();
        sent_.push_back(results);
        return *results;
    }
    const std::vector<YoukuControlResult>& lastResults() const { return *sent_.back(); }
    // Answers the oldest open. Nothing means that the delivery failed; a target names the instance
    // that received the URL.
    void reply(std::optional<TencentMediaTarget> delivered) {
        auto open = std::move(desktop->opens.front());
        desktop->opens.pop_front();
        open.reply(TencentURLReply{std::move(delivered)});
        loop.poll();
    }
    TencentPlaybackInspection inspect(bool refresh,
                                      const std::optional<TencentMediaTarget>& target = clientTarget()) {
        TencentPlaybackInspection answer;
        // The callback writes to a local variable, so the answer has to come before this method
        // returns. Tests therefore call it with deferChecks off.
        client->inspectEpisodes(target, refresh, [&](TencentPlaybackInspection i) { answer = std::move(i); });
        return answer;
    }

    // The client goes while the one waiting check is still out; then the check answers that the
    // target is still the player.
    void dropClientThenAnswerCheck() {
        // The check is taken from the desktop and not through `access`, which dies with the
        // client. Its answer says that 42 is running and unchanged, so only the missing client can
        // keep the URL from being opened.
        auto [pid, late] = std::move(desktop->checks.front());
        desktop->checks.pop_front();
        client.reset();
        late(TencentTargetCheck{{pid}, clientTarget()});
        loop.poll();
    }

private:
    std::vector<std::shared_ptr<std::vector<YoukuControlResult>>> sent_;
};

TEST(TencentMediaClient, PlayPauseAndToggleOpenTheirURLsAndAreSentOnDelivery) {
    ClientRig rig;
    const std::pair<MediaAction, std::string> cases[] = {{MediaAction::toggle, "qqlive://toggle/"},
                                                         {MediaAction::play, "qqlive://resume/"},
                                                         {MediaAction::pause, "qqlive://pause/"}};
    for (const auto& [action, url] : cases) {
        // Opening the URL is not yet success: no result comes until the delivery is reported.
        EXPECT_TRUE(rig.send(action).empty());
        ASSERT_EQ(rig.desktop->opens.size(), 1u);
        EXPECT_EQ(rig.desktop->opens.front().url, url);
        rig.reply(clientTarget());
        // The virtual clock has not moved, so the time of sending equals the time now.
        EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::sent(rig.time->wall())}));
    }
}

TEST(TencentMediaClient, RefusalsComeAtOnceInTheirOrder) {
    struct Case {
        const char* why;
        std::function<void(ClientRig&)> arrange;
        std::string code;
    };
    const Case cases[] = {
        {"switch off", [](ClientRig& r) { r.remoteControl = false; }, "Remote control is disabled"},
        {"relaunched, switch off",
         [](ClientRig& r) {
             // Both reasons to refuse apply at once. The changed target is the one reported, which
             // shows that the target is judged before the switch.
             r.remoteControl = false;
             r.desktop->targets[42].launchedAt = 1001;
         },
         "MEDIA_TARGET_CHANGED"},
        {"a second instance",
         [](ClientRig& r) {
             // Process 42 itself is unchanged; the second running process alone is enough to
             // refuse.
             r.desktop->running = {42, 43};
         },
         "MEDIA_TARGET_CHANGED"},
        {"not running", [](ClientRig& r) { r.desktop->running = {}; }, "MEDIA_TARGET_CHANGED"},
        {"updated", [](ClientRig& r) { r.desktop->targets[42].version = "2.0"; }, "MEDIA_TARGET_CHANGED"},
        {"no qqlive scheme", [](ClientRig& r) { r.desktop->targets[42].registersControlScheme = false; },
         "MEDIA_TENCENT_UNSUPPORTED"},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        c.arrange(rig);
        auto target = clientTarget();
        // The caller's target must lack the scheme as the desktop's does. Otherwise the two would
        // differ and the refusal would be for a changed target.
        if (c.code == "MEDIA_TENCENT_UNSUPPORTED") target.registersControlScheme = false;
        EXPECT_EQ(rig.send(MediaAction::play, target), (std::vector{YoukuControlResult::rejected(c.code)}))
            << c.why;
        EXPECT_TRUE(rig.desktop->opens.empty()) << c.why;
    }
}

TEST(TencentMediaClient, RepliesMapToTheirResultsAndATimeOutIsUncertainOnce) {
    ClientRig rig;
    rig.send(MediaAction::pause);
    // No target in the reply: the desktop could not deliver the URL.
    rig.reply(std::nullopt);
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::rejected("MEDIA_SEND_FAILED")}));

    rig.send(MediaAction::pause);
    auto other = clientTarget();
    // The URL reached an instance launched at 1002, not the one the command was meant for.
    other.launchedAt = 1002;
    rig.reply(other);
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::rejected("MEDIA_TARGET_CHANGED")}));

    rig.send(MediaAction::pause);
    rig.desktop->running = {};  // quit between the send and the reply
    rig.reply(clientTarget());
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::rejected("MEDIA_TARGET_CHANGED")}));
    rig.desktop->running = {42};

    const double sentAt = rig.time->wall();
    rig.send(MediaAction::toggle);
    // The limit is three seconds: nothing at 2.999 s, the answer at 3.000 s. It carries the time
    // of sending, not the time at which the wait ended.
    rig.loop.advance(2.999);
    EXPECT_TRUE(rig.lastResults().empty());
    rig.loop.advance(0.001);
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::uncertain(sentAt)}));
    rig.loop.advance(0.5);
    // The open is still queued on the scripted desktop, so its reply can arrive after the caller
    // has already been answered.
    rig.reply(clientTarget());
    EXPECT_EQ(rig.lastResults().size(), 1u) << "a late reply changes nothing";
}

TEST(TencentMediaClient, EpisodeInspectionsRememberTheContextAndPlayback) {
    ClientRig rig;
    // Without a refresh the client reports what it remembers, which is nothing so far.
    auto quick = rig.inspect(false);
    EXPECT_FALSE(quick.episodeContext);
    EXPECT_FALSE(quick.playback);
    EXPECT_FALSE(quick.navigationPending);
    std::optional<TencentPlaybackInspection> basic;
    // With no target there is nothing to compare, and the answer is the same issue as for a
    // changed player.
    rig.client->basicInspection(std::nullopt, [&](TencentPlaybackInspection i) { basic = i; });
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->issue, TencentControlIssue::targetChanged);

    rig.episodes->sample = clientSample();
    rig.remoteControl = false;  // an inspection never reports the switch
    auto inspection = rig.inspect(true);
    EXPECT_FALSE(inspection.issue);
    ASSERT_TRUE(inspection.episodeContext);
    EXPECT_TRUE(rig.inspect(false).episodeContext) << "remembered for the same target";
    auto relaunched = clientTarget();
    relaunched.launchedAt = 1001;
    // The desktop now shows a launch at 1001 while inspect() still passes 1000. The mismatch is
    // reported, and the remembered context and evidence are both dropped.
    rig.desktop->targets[42] = relaunched;
    EXPECT_EQ(rig.inspect(true).issue, TencentControlIssue::targetChanged);
    EXPECT_FALSE(rig.client->resolved());
    EXPECT_FALSE(rig.client->observed());
}

TEST(TencentMediaClient, NextOpensTheNeighboursPlayAddressAndStaysPendingUntilThePlaybackMoves) {
    ClientRig rig;
    rig.episodes->sample = clientSample();
    rig.episodes->evidence = clientEvidence();
    // The sample is ready, but no inspection has fetched it yet, and the command does not fetch
    // one itself.
    EXPECT_EQ(rig.send(MediaAction::next), (std::vector{YoukuControlResult::rejected("MEDIA_UNSUPPORTED")}))
        << "no context yet";
    rig.inspect(true);
    EXPECT_TRUE(rig.send(MediaAction::next).empty());
    ASSERT_EQ(rig.desktop->opens.size(), 1u);
    // Built from the context's next neighbour, episode 5: its show id and its video id.
    EXPECT_EQ(rig.desktop->opens.front().url,
              "qqlive://com.tencent.tenvideo.play/"
              "vod?cid=mzc00200abcdefg&vid=v0000000005&startat=0&forbidNewTab=1");
    const double sentAt = rig.time->wall();
    rig.reply(clientTarget());
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::sent(sentAt)}));
    // Delivery alone does not finish an episode change. Until the playback moves, a further
    // episode command is refused as busy.
    EXPECT_EQ(rig.send(MediaAction::previous), (std::vector{YoukuControlResult::rejected("MEDIA_BUSY")}));

    // Still the old playback: pending until 8 s have passed.
    rig.time->advanceAwake(7.9);
    EXPECT_TRUE(rig.inspect(true).navigationPending);
    // At 8.1 s the wait is given up although the sample still shows the old playback.
    rig.time->advanceAwake(0.2);
    EXPECT_FALSE(rig.inspect(true).navigationPending);

    // A pause forgets the last episode command but not a pending one.
    rig.inspect(true);
    rig.send(MediaAction::next);
    rig.reply(clientTarget());
    EXPECT_TRUE(rig.client->lastEpisode());
    rig.send(MediaAction::pause);
    EXPECT_FALSE(rig.client->lastEpisode());
    EXPECT_TRUE(rig.client->pendingEpisode());
    // Another start time is another playback: cleared at once.
    rig.episodes->sample = clientSample(950.0);
    // The new sample has the same episode but started at 950 instead of 900, which is enough to
    // end the wait.
    EXPECT_FALSE(rig.inspect(true).navigationPending);
}

TEST(TencentMediaClient, NavigationRechecksTheLogAndAFailedDeliveryFreesTheNextCommand) {
    ClientRig rig;
    rig.episodes->sample = clientSample();
    rig.inspect(true);
    // The remembered context has 5 as the next episode and the fresh evidence has 3. The conflict
    // refuses the command and drops the context, so the test inspects again before it goes on.
    rig.episodes->evidence = clientEvidence(900.0, clientEpisode3);  // the log now announces another next
    EXPECT_EQ(rig.send(MediaAction::next),
              (std::vector{YoukuControlResult::rejected("MEDIA_TARGET_CHANGED")}));
    EXPECT_FALSE(rig.client->resolved());

    rig.inspect(true);
    EXPECT_TRUE(rig.send(MediaAction::previous).empty()) << "previous does not depend on the announced next";
    rig.reply(std::nullopt);
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::rejected("MEDIA_SEND_FAILED")}));
    // If the failed command stayed pending, the next one would be refused as busy until the eight
    // seconds were over.
    EXPECT_FALSE(rig.client->pendingEpisode());
    rig.episodes->evidence = clientEvidence();
    EXPECT_TRUE(rig.send(MediaAction::previous).empty()) << "not refused as busy";

    ClientRig first;
    first.episodes->sample = clientSample();
    first.inspect(true);
    // Shapes the sample like a show's first episode. The second inspection is needed because the
    // client goes by the context it remembered, not by the script.
    first.episodes->sample->context->previous.reset();
    first.inspect(true);
    EXPECT_EQ(first.send(MediaAction::previous),
              (std::vector{YoukuControlResult::rejected("MEDIA_UNSUPPORTED")}));
    EXPECT_TRUE(first.desktop->opens.empty());
}

TEST(TencentMediaClient, WithoutEpisodeAccessInspectionsForgetAndNavigationIsUnsupported) {
    ClientRig rig(false);
    const auto inspection = rig.inspect(true);
    // The target is still checked and found unchanged; only the episode part is absent.
    EXPECT_FALSE(inspection.issue);
    EXPECT_FALSE(inspection.playback);
    EXPECT_EQ(rig.send(MediaAction::next), (std::vector{YoukuControlResult::rejected("MEDIA_UNSUPPORTED")}));
}

TEST(TencentMediaClient, AccessorsAnswerOnlyForTheSameInstance) {
    ClientRig rig;
    rig.episodes->sample = clientSample();
    rig.inspect(true);
    // Only the process number is filled in, so the launch time has to come from resolving the
    // application on the desktop.
    const platform::RunningApplication application{.processIdentifier = 42};
    EXPECT_TRUE(rig.client->observedEvidence(application));
    EXPECT_TRUE(rig.client->currentPlaybackEntry(application));
    // Same process number, later launch: the evidence belonged to the earlier instance and is no
    // longer given out.
    rig.desktop->targets[42].launchedAt = 1001;
    EXPECT_FALSE(rig.client->observedEvidence(application));
}

TEST(TencentMediaClient, ChecksMadeOffTheLoopAreJudgedAsTheDesktopIsWhenTheyRead) {
    ClientRig rig;
    rig.desktop->deferChecks = true;
    // Two commands overlap: each waits for its own check, and they open in the order sent.
    rig.send(MediaAction::play);
    rig.send(MediaAction::pause);
    EXPECT_TRUE(rig.desktop->opens.empty());
    ASSERT_EQ(rig.desktop->checks.size(), 2u);
    // Each answer lets the oldest waiting command go on, so play is opened before pause.
    rig.access->answerCheck();
    rig.access->answerCheck();
    ASSERT_EQ(rig.desktop->opens.size(), 2u);
    EXPECT_EQ(rig.desktop->opens.front().url, "qqlive://resume/");
    EXPECT_EQ(rig.desktop->opens.back().url, "qqlive://pause/");

    // The reply is checked again; the player quits before that check reads the desktop.
    rig.reply(clientTarget());
    ASSERT_EQ(rig.desktop->checks.size(), 1u);
    // The delivery was reported for the right instance, but the check reads the desktop only now,
    // after the player has gone.
    rig.desktop->running = {};
    rig.access->answerCheck();
    rig.loop.poll();
    // Back before the second reply's check reads, so pause ends as sent. The results looked at
    // below are those of pause, the last command sent.
    rig.desktop->running = {42};
    rig.reply(clientTarget());
    rig.access->answerCheck();
    rig.loop.poll();
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::sent(rig.time->wall())}));

    // The time-out comes while the reply's check waits: the late check changes nothing.
    rig.send(MediaAction::toggle);
    // This is the check before sending; it lets the URL out. The reply then starts a second one,
    // which is still waiting when the time runs out.
    rig.access->answerCheck();
    rig.reply(clientTarget());
    rig.loop.advance(TencentMediaClient::timeout);
    rig.access->answerCheck();
    rig.loop.poll();
    EXPECT_EQ(rig.lastResults().size(), 1u);
    // The URL had gone out, so the client can claim neither success nor failure.
    EXPECT_EQ(rig.lastResults().front().kind, YoukuControlResult::Kind::uncertain);

    // The client goes while a check waits: its answer finds nobody and nothing is opened, and
    // the phone still hears once, at its time-out, that nothing was sent.
    rig.send(MediaAction::play);
    ASSERT_EQ(rig.desktop->checks.size(), 1u);
    rig.dropClientThenAnswerCheck();
    EXPECT_TRUE(rig.desktop->opens.empty());
    EXPECT_TRUE(rig.lastResults().empty());
    rig.loop.advance(TencentMediaClient::timeout);
    // The answer is a rejection and not uncertain, because no URL was opened. It comes from the
    // loop, which outlives the client.
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::rejected("MEDIA_SEND_FAILED")}));
}

// A check that answers after the phone's time-out sends nothing: the phone was told the control
// failed, and a repeated toggle must not make two.
TEST(TencentMediaClient, AControlWhoseTimeRanOutBeforeItsCheckAnsweredIsDropped) {
    ClientRig rig;
    rig.desktop->deferChecks = true;
    rig.send(MediaAction::toggle);
    // The check has not answered yet, so the time runs out with nothing sent, and a plain failure
    // can be reported.
    rig.loop.advance(TencentMediaClient::timeout);
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::rejected("MEDIA_SEND_FAILED")}));
    // The check itself passes, but the command has already expired and must not reach the desktop.
    rig.access->answerCheck();
    rig.loop.poll();
    EXPECT_TRUE(rig.desktop->opens.empty());
    EXPECT_EQ(rig.lastResults().size(), 1u);

    // The check passes in time and the open is handed over: the time-out is uncertain, under the
    // time the URL went out.
    rig.send(MediaAction::toggle);
    // The check takes one second, so the URL goes out at 1 s on this command's clock.
    rig.loop.advance(1.0);
    rig.access->answerCheck();
    rig.loop.poll();
    ASSERT_EQ(rig.desktop->opens.size(), 1u);
    rig.loop.advance(TencentMediaClient::timeout);
    // The clock stands at 4 s, so three seconds back is the moment of opening, not the moment the
    // command was given.
    EXPECT_EQ(rig.lastResults(), (std::vector{YoukuControlResult::uncertain(rig.time->wall() - 3.0)}));
}

// The media status asks only whether the target is still the one player; that check reads the
// process table off the loop too, and an issue found there forgets nothing the episode
// inspections remembered.
TEST(TencentMediaClient, TheBasicInspectionWaitsForItsCheckAndKeepsWhatWasRemembered) {
    ClientRig rig;
    rig.episodes->sample = clientSample();
    ASSERT_TRUE(rig.inspect(true).episodeContext);
    rig.desktop->deferChecks = true;
    // The answer sits in shared storage because it may come after the lambda has returned, or not
    // at all. An empty optional means that no answer has come.
    const auto basic = [&] {
        auto answer = std::make_shared<std::optional<TencentPlaybackInspection>>();
        rig.client->basicInspection(clientTarget(), [answer](TencentPlaybackInspection i) { *answer = i; });
        return answer;
    };

    auto still = basic();
    EXPECT_FALSE(*still) << "answered before the process table was read";
    rig.access->answerCheck();
    rig.loop.poll();
    ASSERT_TRUE(*still);
    EXPECT_FALSE((*still)->issue);

    // A second instance starts before the check reads the table.
    auto crowded = basic();
    // The request was made while 42 ran alone. What decides is the list at the time of the check.
    rig.desktop->running = {42, 43};
    rig.access->answerCheck();
    rig.loop.poll();
    ASSERT_TRUE(*crowded);
    EXPECT_EQ((*crowded)->issue, TencentControlIssue::targetChanged);
    rig.desktop->running = {42};
    // inspect() needs its answer at once, so deferral goes off. It asks without a refresh, so a
    // context can only be the remembered one.
    rig.desktop->deferChecks = false;
    EXPECT_TRUE(rig.inspect(false).episodeContext) << "the basic inspection's issue cleared nothing";

    // The client goes while a check waits: the answer finds nobody.
    rig.desktop->deferChecks = true;
    auto orphan = basic();
    ASSERT_EQ(rig.desktop->checks.size(), 1u);
    rig.dropClientThenAnswerCheck();
    // A basic inspection, unlike a command, has no time-out answer here: once the client is gone,
    // the caller hears nothing from the late check.
    EXPECT_FALSE(*orphan);
}

}  // namespace
}  // namespace orvanta
