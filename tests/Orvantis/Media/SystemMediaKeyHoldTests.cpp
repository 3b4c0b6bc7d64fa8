/*
 * Checks how a held media key is leased, pressed, renewed and let go, how its events are laid out,
 * and when a command may go to the process behind the now-playing session. A caller takes a lease
 * with begin and then hands it to handle with a phase; nothing is posted until the begin phase
 * arrives. The fixture's hold posts into a list and runs on a virtual clock, so the tests read the
 * phases back in order and time moves when they advance the loop.
 */
#include <gtest/gtest.h>

#include "Orvantis/Media/SystemMediaKey.hpp"
#include "Orvantis/Media/SystemMediaKeyHold.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;
using Key = SystemAudioKeyEvents::Key;
using AudioKeyPhase = SystemAudioKeyEvents::Phase;
using HoldPhase = MediaKeyRequest::HoldPhase;

// The key number sits in data1 from bit 16 up and the phase bits below it: rewind down is 20 << 16
// = 0x140000 plus 0xA00, giving 0x140A00, and fast forward up is 0x130B00. The lowest bit tells a
// repeat from a first press.
TEST(SystemAudioKeyEventsTest, AuxiliaryButtonLayout) {
    const auto down = SystemAudioKeyEvents::event(Key::rewind, AudioKeyPhase::keyDown);
    EXPECT_EQ(down.modifierFlags, 0xA00u);
    EXPECT_EQ(down.data1, (20 << 16) | 0xA00);
    const auto up = SystemAudioKeyEvents::event(Key::fastForward, AudioKeyPhase::keyUp);
    EXPECT_EQ(up.modifierFlags, 0xB00u);
    EXPECT_EQ(up.data1, (19 << 16) | 0xB00);
    EXPECT_EQ(SystemAudioKeyEvents::event(Key::rewind, AudioKeyPhase::keyRepeat).data1 & 1, 1);
    EXPECT_EQ(SystemAudioKeyEvents::event(Key::mute, AudioKeyPhase::keyDown).data1 >> 16, 7);
    EXPECT_EQ(down.data2, -1);
}

// Members are built in the order they are declared, so the loop must stand before the hold, which
// takes its clock. Being last, the hold is also destroyed first, while the list its callback
// writes to still exists.
class SystemMediaKeyHoldTest : public ::testing::Test {
protected:
    SystemMediaKeyHold::Owner owner(std::string source = "mpv:1:0", base::Uuid connection = phoneA) {
        return {connection, {}, std::move(source), MediaKeyRequest::Key::fastForward};
    }
    std::vector<AudioKeyPhase> phases() const {
        std::vector<AudioKeyPhase> out;
        for (const auto& event : posted) out.push_back(event.phase);
        return out;
    }

    inline static const base::Uuid phoneA = base::Uuid::random();
    inline static const base::Uuid phoneB = base::Uuid::random();
    testsupport::VirtualLoop v;
    std::vector<SystemAudioKeyEvents::Event> posted;
    bool canCreate = true;
    SystemMediaKeyHold hold{v.clock, [this](const auto& event) { posted.push_back(event); },
                            [this] { return canCreate; }};
};

TEST_F(SystemMediaKeyHoldTest, OneHoldAtATimeWithItsKeyUpOnRelease) {
    auto lease = hold.begin(owner());
    ASSERT_TRUE(lease);
    EXPECT_FALSE(hold.begin(owner())) << "even the same owner waits";
    EXPECT_FALSE(hold.begin(owner("other", phoneB)));
    EXPECT_FALSE(hold.isActive(*lease)) << "leased, not yet pressed";

    ASSERT_TRUE(hold.handle(HoldPhase::begin, *lease));
    // A second begin phase on a pressed lease succeeds but posts nothing, so a begin that arrives
    // twice does not press the key twice.
    ASSERT_TRUE(hold.handle(HoldPhase::begin, *lease));
    EXPECT_EQ(phases(), (std::vector<AudioKeyPhase>{AudioKeyPhase::keyDown, AudioKeyPhase::keyRepeat}))
        << "pressed once";
    EXPECT_TRUE(hold.isActive(*lease));
    ASSERT_TRUE(hold.handle(HoldPhase::repeatPress, *lease));

    auto stranger = *lease;
    stranger.id = base::Uuid::random();
    EXPECT_FALSE(hold.handle(HoldPhase::repeatPress, stranger));
    hold.releaseConnection(phoneB);
    EXPECT_TRUE(hold.activeLease());

    // Losing the connection has to lift the key, or it would stay down until the lease ran out.
    hold.releaseConnection(phoneA);
    EXPECT_EQ(phases(), (std::vector<AudioKeyPhase>{AudioKeyPhase::keyDown, AudioKeyPhase::keyRepeat,
                                                    AudioKeyPhase::keyRepeat, AudioKeyPhase::keyUp}));
    EXPECT_EQ(posted.back().key, Key::fastForward);
    EXPECT_FALSE(hold.activeLease());
    hold.release();
    EXPECT_EQ(posted.size(), 4u) << "nothing held, nothing posted";
}

TEST_F(SystemMediaKeyHoldTest, ALeaseRunsOutWithoutRenewal) {
    auto lease = hold.begin(owner());
    ASSERT_TRUE(hold.handle(HoldPhase::begin, *lease));
    // The repeat at 1.0 s starts the lease anew: it still stands at 2.2 s and is gone by 2.3 s, so
    // it lasts more than 1.2 s and at most 1.3 s from its renewal. Counted from the begin phase,
    // it would have ended before 2.2 s.
    v.advance(1.0);
    ASSERT_TRUE(hold.handle(HoldPhase::repeatPress, *lease));
    v.advance(1.2);
    EXPECT_TRUE(hold.activeLease()) << "renewed by the repeat";
    v.advance(0.1);
    EXPECT_FALSE(hold.activeLease());
    EXPECT_EQ(phases(), (std::vector<AudioKeyPhase>{AudioKeyPhase::keyDown, AudioKeyPhase::keyRepeat,
                                                    AudioKeyPhase::keyRepeat, AudioKeyPhase::keyUp}));

    // A lease never pressed ends without events, by its end phase or by running out.
    posted.clear();
    auto unpressed = hold.begin(owner());
    ASSERT_TRUE(hold.handle(HoldPhase::end, *unpressed));
    EXPECT_FALSE(hold.activeLease());
    hold.begin(owner());
    v.advance(2);
    EXPECT_FALSE(hold.activeLease());
    EXPECT_TRUE(posted.empty());

    // Events that cannot be made leave the lease as it was.
    canCreate = false;
    // A lease can be taken even when events cannot be made; the refusal comes with the begin
    // phase, and the caller has to release the lease or let it run out.
    auto refused = hold.begin(owner());
    EXPECT_FALSE(hold.handle(HoldPhase::begin, *refused));
    EXPECT_TRUE(hold.activeLease());
    EXPECT_TRUE(posted.empty());
}

// A known pid must be among the running ones; without a pid the app must have exactly one usable
// instance. Pids of zero or less do not count, so {0, -3, 9} leaves just 9 and the command goes
// out, while a session pid of 0 finds no source even when the lookup lists 0.
TEST(SendToVerifiedNowPlayingProcessTest, OnlyARunningOwnerGetsTheCommand) {
    struct Case {
        std::string name;
        std::optional<std::int32_t> pid;
        std::vector<std::int32_t> running;
        std::optional<std::string> bundle = "mpv";
        bool isSystemSession = true;
        SystemMediaCommandOutcome outcome;
    };
    const Case cases[] = {
        {"its process runs", 42, {7, 42}, "mpv", true, SystemMediaCommandOutcome::sent},
        {"another process of the app", 42, {7}, "mpv", true, SystemMediaCommandOutcome::noSource},
        {"no pid and one instance", std::nullopt, {7}, "mpv", true, SystemMediaCommandOutcome::sent},
        {"no pid and two instances", std::nullopt, {7, 8}, "mpv", true, SystemMediaCommandOutcome::noSource},
        {"no pid and a bogus instance",
         std::nullopt,
         {0, -3, 9},
         "mpv",
         true,
         SystemMediaCommandOutcome::sent},
        {"pid 0 in the lookup", 0, {0}, "mpv", true, SystemMediaCommandOutcome::noSource},
        {"no bundle", 42, {42}, "", true, SystemMediaCommandOutcome::noSource},
        {"nothing playing", 42, {42}, "mpv", false, SystemMediaCommandOutcome::noSource},
    };
    for (const auto& c : cases) {
        MediaRemoteNowPlayingInfo reading;
        reading.isSystemSession = c.isSystemSession;
        reading.bundleIdentifier = c.bundle;
        reading.processIdentifier = c.pid;
        std::vector<MediaAction> sent;
        std::optional<SystemMediaCommandOutcome> outcome;
        sendToVerifiedNowPlayingProcess(
            reading, [&](SystemMediaCommandOutcome o) { outcome = o; },
            [&](std::string_view) { return c.running; },
            [&](MediaAction action, std::function<void(bool)> done) {
                sent.push_back(action);
                done(true);
            },
            MediaAction::next);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(sent.size(), c.outcome == SystemMediaCommandOutcome::sent ? 1u : 0u) << c.name;
    }
    std::optional<SystemMediaCommandOutcome> failed;
    MediaRemoteNowPlayingInfo reading{
        .bundleIdentifier = "mpv", .processIdentifier = 5, .isSystemSession = true};
    sendToVerifiedNowPlayingProcess(
        reading, [&](SystemMediaCommandOutcome o) { failed = o; },
        [](std::string_view) { return std::vector{5}; },
        [](MediaAction, std::function<void(bool)> done) { done(false); }, MediaAction::play);
    EXPECT_EQ(failed, SystemMediaCommandOutcome::failed);
    // The variable still holds failed from the call before, so noSource here shows that the
    // completion ran again for an absent reading.
    sendToVerifiedNowPlayingProcess(
        std::nullopt, [&](SystemMediaCommandOutcome o) { failed = o; },
        [](std::string_view) { return std::vector{5}; },
        [](MediaAction, std::function<void(bool)> done) { done(true); }, MediaAction::play);
    EXPECT_EQ(failed, SystemMediaCommandOutcome::noSource);
}

}  // namespace
