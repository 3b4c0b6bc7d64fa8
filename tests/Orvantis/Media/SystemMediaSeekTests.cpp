/*
 * Checks a ten-second seek in the system's media session, first the timeline's arithmetic and then
 * the whole exchange. A seek starts from an earlier reading, takes a fresh one, sends the target
 * position and reads again until the new position is confirmed, something has changed or the
 * readings give no proof. SeekRig scripts those readings and records the seeks, the number of
 * reads and the outcomes. Its callbacks run at once, so the exchange is over when
 * performSystemSeek returns.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Orvantis/Media/SystemMediaSeek.hpp"

namespace {

using namespace orvanta;
using namespace SystemMediaSeekOutcome;

// A playing timeline gets rate 1 and a paused one rate 0, so a paused position stays put however
// much later it is looked at.
SystemMediaSeekTimeline seekTimeline(double position, bool playing, double observedAt = 0,
                                     double duration = 200) {
    return SystemMediaSeekTimeline{
        "content:/track/1",        position, duration, playing, playing ? 1.0 : 0.0, observedAt,
        R"(["Song","Band","",""])"};
}

TEST(SystemMediaSeekTimelineTest, ValidityTargetsAndSameItem) {
    EXPECT_TRUE(seekTimeline(201, false).isValid()) << "within 2 s past the end";
    EXPECT_FALSE(seekTimeline(203, false).isValid());
    auto backwards = seekTimeline(10, true);
    backwards.rate = -1;
    EXPECT_FALSE(backwards.isValid());

    // The target is the position plus rate times elapsed time plus the offset, held between 0 and
    // the duration. The paused 5 is still 5 after 100 s, and 5 - 10 is raised to 0; further down,
    // two seconds at rate 1.5 turn 10 into 13, and the offset makes it 23.
    EXPECT_EQ(seekTimeline(5, false).seekTarget(-10, 100), 0.0);
    EXPECT_EQ(seekTimeline(195, true, 0).seekTarget(10, 1), 200.0)
        << "projected 196, clamped to the duration";
    auto fast = seekTimeline(10, true, 0);
    fast.rate = 1.5;
    EXPECT_EQ(fast.seekTarget(10, 2), 23.0);
    // An offset has to be ten seconds in size, either way; 5 and -10.5 give no target.
    EXPECT_FALSE(seekTimeline(10, false).seekTarget(5, 0));
    EXPECT_FALSE(seekTimeline(10, false).seekTarget(-10.5, 0));

    // A duration off by 0.02 s already makes another item, while a changed content identity does
    // not as long as the metadata is equal.
    auto other = seekTimeline(10, false);
    other.duration = 200.02;
    EXPECT_FALSE(seekTimeline(10, false).sameItem(other));
    auto renamed = seekTimeline(10, false);
    renamed.identity = "content:/track/other";
    EXPECT_TRUE(seekTimeline(10, false).sameItem(renamed)) << "content identities with equal metadata";
    renamed.metadataIdentity = R"(["Other","","",""])";
    EXPECT_FALSE(seekTimeline(10, false).sameItem(renamed));
}

// With a target of 70, a reading of 69.5 is half a second off and has moved 9.5 s from 60, so it
// confirms; 60.4 has hardly moved and is 9.6 s short.
TEST(SystemMediaSeekTimelineTest, ConfirmationNeedsThePositionAndTheMovement) {
    const auto before = seekTimeline(60, false, 0);
    EXPECT_TRUE(seekTimeline(69.5, false, 1).confirms(before, 70, 0));
    EXPECT_FALSE(seekTimeline(60.4, false, 1).confirms(before, 70, 0));
    // At the end there is nothing to move: being near the end is enough.
    const auto atEnd = seekTimeline(200, false, 0);
    EXPECT_TRUE(seekTimeline(199, false, 1).confirms(atEnd, 200, 0));
}

// Scripted readings and sends; the schedule runs at once, advancing a clock.
struct SeekRig {
    std::deque<std::optional<MediaRemoteNowPlayingInfo>> readings;
    std::vector<double> seeks;
    bool seekSent = true;
    bool authorized = true;
    bool matches = true;
    double clock = 0;
    int reads = 0;
    std::vector<SystemMediaSeekResult> outcomes;

    SystemMediaSeekCollaborators collaborators() {
        return {
            .isAuthorized = [this] { return authorized; },
            .matchesTarget = [this](const MediaRemoteNowPlayingInfo&) { return matches; },
            .read =
                [this](auto continuation) {
                    ++reads;
                    auto next = readings.empty() ? std::nullopt : readings.front();
                    if (!readings.empty()) readings.pop_front();
                    continuation(next);
                },
            .now = [this] { return clock; },
            .seek =
                [this](double position, std::function<void(bool)> sent) {
                    seeks.push_back(position);
                    sent(seekSent);
                },
            .schedule =
                [this](double delay, std::function<void()> work) {
                    // The clock moves before the work runs, so the work sees the time it would see
                    // after a real wait.
                    clock += delay;
                    work();
                },
            .completion = [this](SystemMediaSeekResult outcome) { outcomes.push_back(std::move(outcome)); },
        };
    }
};

MediaRemoteNowPlayingInfo seekReading(std::optional<SystemMediaSeekTimeline> seekTimeline) {
    MediaRemoteNowPlayingInfo info;
    info.isSystemSession = true;
    info.seekTimeline = std::move(seekTimeline);
    return info;
}

TEST(PerformSystemSeekTest, OutcomesOfTheSteps) {
    const auto paused = seekReading(seekTimeline(60, false));
    struct Case {
        std::string name;
        std::vector<std::optional<MediaRemoteNowPlayingInfo>> readings;  // fresh, then confirmations
        double offset = 10;
        bool seekSent = true;
        SystemMediaSeekResult outcome;
        std::size_t seeks;
        int reads;
    };
    // The metadata stays equal, so sameItem would accept this pair; before the send a different
    // identity is still enough to reject, which makes that check the stricter one.
    auto changed = seekTimeline(60, false);
    changed.identity = "content:/track/2";
    // The read counts include the fresh reading before the send. Four reads without a match mean
    // three tries at confirmation before Unconfirmed, while an absent confirmation ends the seek
    // at the second read. The offset of 5 is refused after the fresh reading, with no seek sent.
    const Case cases[] = {
        {"confirmed on the first re-read",
         {paused, seekReading(seekTimeline(69.5, false))},
         10,
         true,
         Confirmed{},
         1,
         2},
        {"never seen there",
         {paused, seekReading(seekTimeline(60.4, false)), seekReading(seekTimeline(60.4, false)),
          seekReading(seekTimeline(60.4, false))},
         10,
         true,
         Unconfirmed{},
         1,
         4},
        {"an offset other than ten", {paused}, 5, true, Rejected{"MEDIA_SEEK_UNAVAILABLE"}, 0, 1},
        {"the item changed before the send",
         {seekReading(changed)},
         10,
         true,
         Rejected{"MEDIA_TARGET_CHANGED"},
         0,
         1},
        {"paused became playing before the send",
         {seekReading(seekTimeline(60, true))},
         10,
         true,
         Rejected{"MEDIA_TARGET_CHANGED"},
         0,
         1},
        {"the send failed", {paused}, 10, false, Rejected{"MEDIA_SEND_FAILED"}, 1, 1},
        {"no confirmation reading", {paused, std::nullopt}, 10, true, Unconfirmed{}, 1, 2},
        {"another item after the send",
         {paused, seekReading(seekTimeline(70, false, 0, 100))},
         10,
         true,
         Rejected{"MEDIA_TARGET_CHANGED"},
         1,
         2},
    };
    for (const auto& c : cases) {
        SeekRig rig;
        rig.readings.assign(c.readings.begin(), c.readings.end());
        rig.seekSent = c.seekSent;
        performSystemSeek(paused, c.offset, rig.collaborators());
        // The completion has to run exactly once, and the test must stop here if it did not, since
        // front() on an empty list is undefined.
        ASSERT_EQ(rig.outcomes.size(), 1u) << c.name;
        EXPECT_EQ(rig.outcomes.front(), c.outcome) << c.name << ": " << describe(rig.outcomes.front());
        EXPECT_EQ(rig.seeks.size(), c.seeks) << c.name;
        EXPECT_EQ(rig.reads, c.reads) << c.name;
    }
}

TEST(PerformSystemSeekTest, AdmissionAndAuthorization) {
    SeekRig noTimeline;
    performSystemSeek(seekReading(std::nullopt), 10, noTimeline.collaborators());
    EXPECT_EQ(noTimeline.outcomes, (std::vector<SystemMediaSeekResult>{Rejected{"MEDIA_SEEK_UNAVAILABLE"}}));
    // Without a timeline there is nothing to seek from, so the refusal comes before a fresh
    // reading is taken.
    EXPECT_EQ(noTimeline.reads, 0);

    SeekRig foreign;
    foreign.matches = false;
    performSystemSeek(seekReading(seekTimeline(60, false)), 10, foreign.collaborators());
    EXPECT_EQ(foreign.outcomes, (std::vector<SystemMediaSeekResult>{Rejected{"MEDIA_SEEK_UNAVAILABLE"}}));

    // Authorization withdrawn while the seek waits for a confirmation: no further reading.
    SeekRig withdrawn;
    withdrawn.readings = {seekReading(seekTimeline(60, false)), seekReading(seekTimeline(60.4, false))};
    // Just the schedule is replaced; the other callbacks still point at the rig, which has to
    // outlive the seek.
    auto collaborators = withdrawn.collaborators();
    collaborators.schedule = [&](double, std::function<void()> work) {
        withdrawn.authorized = false;
        work();
    };
    performSystemSeek(seekReading(seekTimeline(60, false)), 10, collaborators);
    EXPECT_EQ(withdrawn.outcomes,
              (std::vector<SystemMediaSeekResult>{Rejected{"Remote control is disabled"}}));
    EXPECT_EQ(withdrawn.reads, 2);
    EXPECT_EQ(describe(Rejected{"MEDIA_SEND_FAILED"}), R"(rejected("MEDIA_SEND_FAILED"))");
}

}  // namespace
