/*
 * Checks how a playback sample is assembled from the process list, the windows, the journal and
 * the catalog, and, apart from that, how the neighbours of the playing episode are picked from a
 * page's list. The World classes are fakes that share one AccessWorld; a test edits that world and
 * AccessRig wires the fakes into a SystemTencentEpisodeAccess with a log kept in memory. The
 * process, window and journal fakes answer within the call. The page fetcher only stores its
 * callbacks, so in these tests a catalog that was asked stays at loading.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Base/Log.hpp"
#include "Orvantis/Adapters/SystemTencentEpisodeAccess.hpp"

namespace orvanta {
namespace {

const std::string accessCid = "mzc00200abcdefg";

// Pads the number to ten digits: 5 becomes "v0000000005". A non-negative int has at most ten
// digits, so the count of zeros cannot drop below zero.
TencentEpisodeID accessID(int number) {
    auto digits = std::to_string(number);
    return {accessCid, "v" + std::string(10 - digits.size(), '0') + digits};
}
// A listedAs of 0 means the episode's own number. Other values build contradictions: (44, 4) is a
// second id listed as episode 4, and (4, 6) puts the id of episode 4 under number 6.
TencentEpisode accessEpisode(int number, int listedAs = 0) {
    return {accessID(number), listedAs ? listedAs : number, "Episode " + std::to_string(number)};
}
TencentPlaybackEntry accessEntry(int number, std::optional<TencentEpisodeID> next) {
    return {accessID(number), number, "0x1", "0xa", 900.0, MediaPlaybackState::playing, std::move(next)};
}

TEST(TencentEpisodeContext, ThePlayingEpisodeSitsBetweenUniqueNeighbours) {
    struct Case {
        const char* why;
        int number;
        std::optional<TencentEpisodeID> announced;
        std::vector<TencentEpisode> episodes;
        bool hasContext, hasPrevious, hasNext;
    };
    // For episode 4 the list alone supplies the previous one, but the next must be both announced
    // and listed: with 9 announced and 5 listed there is none. Doubt about the playing episode
    // itself, two ids for its number or its id under two numbers, gives no context at all.
    const Case cases[] = {
        {"both neighbours",
         4,
         accessID(5),
         {accessEpisode(3), accessEpisode(4), accessEpisode(5)},
         true,
         true,
         true},
        {"no announced next",
         4,
         std::nullopt,
         {accessEpisode(3), accessEpisode(4), accessEpisode(5)},
         true,
         true,
         false},
        {"another announced next", 4, accessID(9), {accessEpisode(4), accessEpisode(5)}, true, false, false},
        {"episode 1", 1, accessID(2), {accessEpisode(1), accessEpisode(2)}, true, false, true},
        {"two ids for N", 4, accessID(5), {accessEpisode(4), accessEpisode(44, 4)}, false, false, false},
        {"its id under another number too",
         4,
         accessID(5),
         {accessEpisode(4), accessEpisode(4, 6)},
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        const auto context =
            makeTencentEpisodeContext(accessEntry(c.number, c.announced), TencentEpisodePage{c.episodes, {}});
        // An assertion and not an expectation, because the lines below read the context. For cases
        // without one, hasPrevious and hasNext are not looked at.
        ASSERT_EQ(context.has_value(), c.hasContext) << c.why;
        if (!context) continue;
        EXPECT_EQ(context->previous.has_value(), c.hasPrevious) << c.why;
        EXPECT_EQ(context->next.has_value(), c.hasNext) << c.why;
        EXPECT_EQ(context->navigationSummary(), std::string("previous=") +
                                                    (c.hasPrevious ? "true" : "false") +
                                                    " next=" + (c.hasNext ? "true" : "false"));
    }
}

// What the fakes answer, shared between them and the test. The defaults let the process and window
// checks pass, but reads starts empty, so a test that expects a sample has to supply evidence.
struct AccessWorld {
    std::vector<std::int32_t> running{42};
    TencentMediaTarget target{"com.tencent.tenvideo", 42, 1000.0, "/apps/e.desktop"};
    std::deque<std::optional<TencentPlaybackEvidence>> reads;
    bool windowsMatch = true;
    std::string captureIssue = "windowsReady";
    // Captures not yet given back: capture() adds one, and matches() or discard() takes one away,
    // so it must be 0 after every sample.
    int held = 0;
    std::deque<std::function<void(std::optional<std::string>)>> fetches;
};

class WorldURLAccess final : public TencentURLAccess {
public:
    explicit WorldURLAccess(std::shared_ptr<AccessWorld> w) : w_(std::move(w)) {}
    std::vector<std::int32_t> runningProcessIDs() override { return w_->running; }
    std::optional<TencentMediaTarget> target(std::int32_t pid) override {
        return pid == w_->target.pid ? std::optional(w_->target) : std::nullopt;
    }
    std::optional<TencentMediaTarget> resolve(const platform::RunningApplication&) override {
        return w_->target;
    }
    void open(const std::string&, const TencentMediaTarget&, std::shared_ptr<TencentURLHandover>,
              std::function<void(TencentURLReply)>) override {}

private:
    std::shared_ptr<AccessWorld> w_;
};

class WorldWindows final : public TencentWindowInspecting {
public:
    explicit WorldWindows(std::shared_ptr<AccessWorld> w) : w_(std::move(w)) {}
    void capture(std::int32_t, std::function<void(TencentWindowCapture)> completion) override {
        // A failed capture hands out no id and is not counted as held, so there is nothing to
        // release afterwards.
        if (w_->captureIssue != "windowsReady") return completion({std::nullopt, 0, w_->captureIssue});
        ++w_->held;
        completion({base::Uuid::random(), 1, "windowsReady"});
    }
    void matches(const base::Uuid&, std::int32_t, std::function<void(bool)> completion) override {
        // Matching uses up the capture whatever the answer, so a later discard is not needed even
        // when the windows differ.
        --w_->held;
        completion(w_->windowsMatch);
    }
    void discard(const base::Uuid&) override { w_->held = std::max(0, w_->held - 1); }

private:
    std::shared_ptr<AccessWorld> w_;
};

class WorldJournal final : public TencentJournalReading {
public:
    explicit WorldJournal(std::shared_ptr<AccessWorld> w) : w_(std::move(w)) {}
    void evidence(const TencentMediaTarget&,
                  std::function<void(std::optional<TencentPlaybackEvidence>)> c) override {
        auto next = w_->reads.empty() ? std::nullopt : w_->reads.front();
        // The last entry is never removed. With two entries A and B the reads give A, B, B and so
        // on, and a single entry serves both reads of a sample; an empty queue reads as no
        // evidence.
        if (!w_->reads.empty() && w_->reads.size() > 1) w_->reads.pop_front();
        c(next);
    }

private:
    std::shared_ptr<AccessWorld> w_;
};

class WorldFetcher final : public TencentPageFetching {
public:
    explicit WorldFetcher(std::shared_ptr<AccessWorld> w) : w_(std::move(w)) {}
    void fetch(const TencentPageRequest&, std::function<void(std::optional<std::string>)> c) override {
        w_->fetches.push_back(std::move(c));
    }

private:
    std::shared_ptr<AccessWorld> w_;
};

// Without a number both the episode's id and its number stay unset, while the announced next
// episode is still there. A different startedAt stands for another playback of the same episode.
TencentPlaybackEvidence accessEvidence(std::optional<std::int64_t> number = 4, double startedAt = 900.0) {
    TencentPlaybackEvidence evidence{"0x1", "0xa", startedAt, MediaPlaybackState::paused, startedAt + 5};
    if (number) {
        evidence.episodeID = accessID(static_cast<int>(*number));
        evidence.episodeNumber = number;
    }
    evidence.next = accessID(5);
    return evidence;
}

struct AccessRig {
    std::shared_ptr<AccessWorld> world = std::make_shared<AccessWorld>();
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
    std::unique_ptr<SystemTencentEpisodeAccess> access;

    AccessRig() {
        world->target.registersControlScheme = true;
        // The log sink is global. The destructor replaces it with a stderr sink, so two rigs alive
        // at once would disturb each other's line counts.
        base::setLogSink(sink);
        access = std::make_unique<SystemTencentEpisodeAccess>(
            std::make_shared<WorldURLAccess>(world), std::make_unique<WorldWindows>(world),
            std::make_unique<WorldJournal>(world),
            std::make_unique<TencentEpisodeCatalog>(
                TencentPageServiceOrigins{"https://p.test", "https://w.test"},
                std::make_unique<WorldFetcher>(world), [] { return 5000.0; }));
    }
    ~AccessRig() { base::setLogSink(std::make_shared<base::StderrLogSink>()); }
    std::optional<TencentEpisodeSample> sample() {
        std::optional<TencentEpisodeSample> answer;
        // The callback writes to a local by reference, so it has to run before this method
        // returns, and the fakes see to that. An empty result covers both an empty answer and no
        // answer.
        access->episodeSample(world->target,
                              [&](std::optional<TencentEpisodeSample> s) { answer = std::move(s); });
        return answer;
    }
    std::size_t lines() const { return sink->records().size(); }
};

TEST(SystemTencentEpisodeAccess, FailedChecksRecordTheirReasonOnce) {
    struct Case {
        const char* diagnostic;
        std::function<void(AccessWorld&)> arrange;
    };
    // Listed in the order in which the checks take effect. The first two cases leave the journal
    // empty and still report the process or the window, so those checks come ahead of the
    // journal's.
    const Case cases[] = {
        {"processChanged",
         [](AccessWorld& w) {
             // The target's process 42 is still running; a second process beside it is enough to
             // fail the check.
             w.running = {42, 43};
         }},
        {"noStandardWindow:2", [](AccessWorld& w) { w.captureIssue = "noStandardWindow:2"; }},
        {"journalUnavailable", [](AccessWorld& w) { w.reads = {std::nullopt}; }},
        {"playbackChanged",
         [](AccessWorld& w) {
             // Both reads name episode 4, but the start moves from 900 to 950, so they do not
             // describe the same playback.
             w.reads = {accessEvidence(), accessEvidence(4, 950.0)};
         }},
        {"windowOrProcessChanged",
         [](AccessWorld& w) {
             // One entry is read twice and agrees with itself, which leaves the window comparison
             // as the only check that can fail.
             w.reads = {accessEvidence()};
             w.windowsMatch = false;
         }},
    };
    for (const auto& c : cases) {
        // A new rig for each case gives an empty log, so the single line expected below belongs to
        // this failure alone.
        AccessRig rig;
        c.arrange(*rig.world);
        EXPECT_FALSE(rig.sample()) << c.diagnostic;
        EXPECT_EQ(rig.access->lastDiagnostic(), c.diagnostic);
        EXPECT_EQ(rig.world->held, 0) << "every capture is dropped: " << c.diagnostic;
        EXPECT_EQ(rig.lines(), 1u);
        EXPECT_TRUE(rig.sink->contains(std::string("inspection=") + c.diagnostic));
    }
}

TEST(SystemTencentEpisodeAccess, SamplesCarryTheEvidenceAndTheCatalogsWord) {
    AccessRig rig;
    // Missing numbers do not fail the sample: it is still delivered, only without a context or a
    // navigation status.
    rig.world->reads = {accessEvidence(std::nullopt)};
    auto sample = rig.sample();
    ASSERT_TRUE(sample);
    EXPECT_FALSE(sample->context);
    EXPECT_FALSE(sample->navigationStatus) << "the catalog was not asked";
    EXPECT_EQ(rig.access->lastDiagnostic(), "state=paused windows=1 noNumberedEpisode");

    // The first read lacks the number, the second has it: the catalog was not asked.
    rig.world->reads = {accessEvidence(std::nullopt), accessEvidence()};
    sample = rig.sample();
    ASSERT_TRUE(sample);
    // The reads agree on the playback but not on the number, so the sample is kept and the
    // difference appears only in the diagnostic.
    EXPECT_EQ(rig.access->lastDiagnostic(), "state=paused windows=1 catalogMismatch");

    // Now both reads carry the number, so the catalog is asked. Its page request stays in the
    // fetcher's queue, hence loading.
    rig.world->reads = {accessEvidence()};
    sample = rig.sample();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->navigationStatus, "loading");
    EXPECT_EQ(rig.access->lastDiagnostic(), "state=paused windows=1 loading");
    // Counted after the first loading sample, so that the repeat below is compared with a log that
    // already holds this outcome.
    const auto lines = rig.lines();
    rig.sample();
    EXPECT_EQ(rig.lines(), lines) << "unchanged outcome, no new line";
}

}  // namespace
}  // namespace orvanta
