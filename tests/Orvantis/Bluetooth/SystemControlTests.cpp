#include "Orvantis/Bluetooth/BluetoothFixture.hpp"

#include <thread>

#include "Support/PollUntil.hpp"

namespace bluetoothtests {
namespace {

using platform::LockScreenKey;
using PostKind = platform::SimulatedLockScreen::Post::Kind;
using Entry = SystemControl::PasswordEntry;

struct SystemControlTest : ::testing::Test {
    testsupport::VirtualLoop loop;
    platform::SimulatedLockScreen screen;
    platform::ScriptedProcessExecutor runner;
    SystemControl system{SystemControl::Collaborators{
        .loop = loop.loop,
        .screen = screen,
        .runner = runner,
        .worker = std::make_shared<base::InlineWork>(),
        .displaySleep = {.executable = "/usr/bin/xset", .arguments = {"dpms", "force", "off"}},
    }};

    // The answers come back on the loop.
    Entry type(SystemControl& control, std::string text) {
        std::optional<Entry> entry;
        control.typeText(std::move(text), {}, [&](Entry answer) { entry = answer; });
        loop.poll();
        return entry.value();
    }
    bool pressReturn(SystemControl& control) {
        std::optional<bool> pressed;
        control.pressReturn([&](bool answer) { pressed = answer; });
        loop.poll();
        return pressed.value();
    }

    std::vector<std::size_t> chunkSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& post : screen.posts)
            if (post.kind == PostKind::text) sizes.push_back(post.text.size());
        return sizes;
    }
};

TEST_F(SystemControlTest, TextIsTypedInChunksOfTwentyUnitsNeverSplittingAPair) {
    EXPECT_EQ(type(system, std::string(45, 'a')), Entry::complete);
    EXPECT_EQ(chunkSizes(), (std::vector<std::size_t>{20, 20, 5}));

    screen.posts.clear();
    // Units 20 and 21 are one emoji: the first event carries 19 units.
    EXPECT_EQ(type(system, std::string(19, 'b') + "\xF0\x9F\x98\x80" + "cd"), Entry::complete);
    ASSERT_EQ(chunkSizes(), (std::vector<std::size_t>{19, 4}));
    EXPECT_EQ(screen.posts[1].text.substr(0, 2), u"\U0001F600");

    EXPECT_EQ(type(system, ""), Entry::none);
}

TEST_F(SystemControlTest, APasswordTheLayoutCannotTypeIsRefusedBeforeItsFirstKey) {
    // The character without a key is in the third chunk: nothing of the first two goes out.
    screen.untypeable = u"^";
    EXPECT_EQ(type(system, std::string(45, 'a') + "^"), Entry::none);
    EXPECT_TRUE(chunkSizes().empty());
    EXPECT_EQ(type(system, std::string(45, 'a')), Entry::complete);
}

TEST_F(SystemControlTest, TypingStopsWhenTheScreenUnlocksOrPostingIsNotAllowed) {
    screen.unlockAfterPosts = 1;
    EXPECT_EQ(type(system, std::string(45, 'a')), Entry::partial);
    EXPECT_EQ(chunkSizes().size(), 1u);

    const std::pair<const char*, std::function<void(platform::SimulatedLockScreen&)>> refusals[] = {
        {"unlocked", [](auto& s) { s.locked = false; }},
        {"not on the console", [](auto& s) { s.locked.reset(); }},
        {"display asleep", [](auto& s) { s.displayAwake = false; }},
        {"no permission to post", [](auto& s) { s.mayPost = false; }},
    };
    for (const auto& [name, refuse] : refusals) {
        platform::SimulatedLockScreen fresh;
        refuse(fresh);
        SystemControl control{{.loop = loop.loop,
                               .screen = fresh,
                               .runner = runner,
                               .worker = std::make_shared<base::InlineWork>(),
                               .displaySleep = {}}};
        EXPECT_EQ(type(control, "pw"), Entry::none) << name;
        EXPECT_FALSE(pressReturn(control)) << name;
        control.prepareLoginWindow(false);
        EXPECT_TRUE(fresh.posts.empty()) << name;
    }
}

// The watcher's last reading keeps saying "locked" throughout; only a fresh reading sees the
// user unlock by hand.
TEST_F(SystemControlTest, TheLockIsReadAfreshBeforeEveryChunkAndBeforeReturn) {
    using Reading = platform::LockScreen::LockReading;
    const auto unlockedOncePosted = [&](std::size_t posts) {
        return [&screen = screen, posts] {
            return screen.posts.size() >= posts ? Reading{false, false} : Reading{true, false};
        };
    };

    // Unlocked between the first and the second chunk: the rest is never typed.
    screen.liveLock = unlockedOncePosted(1);
    EXPECT_EQ(type(system, std::string(45, 'a')), Entry::partial);
    EXPECT_EQ(chunkSizes(), std::vector<std::size_t>{20});
    EXPECT_FALSE(pressReturn(system));
    EXPECT_EQ(screen.posts.size(), 1u);

    // Unlocked after the last chunk: all of it went in, but Return is not pressed.
    screen.posts.clear();
    screen.liveLock = unlockedOncePosted(3);
    EXPECT_EQ(type(system, std::string(45, 'a')), Entry::complete);
    EXPECT_FALSE(pressReturn(system));
    EXPECT_EQ(screen.posts.size(), 3u);

    const std::pair<const char*, Reading> refusals[] = {
        {"unlocked", {false, false}},
        {"not on the console", {std::nullopt, false}},
        {"the screen saver covers the login window", {true, true}},
        // Where keys reach whatever has the focus (a Wayland desktop's keyboard), only the lock
        // screen's own password field may get the password.
        {"the lock screen's password field lacks the focus", {true, false, false}},
    };
    for (const auto& [name, reading] : refusals) {
        screen.posts.clear();
        screen.liveLock = [reading] { return reading; };
        EXPECT_EQ(type(system, "pw"), Entry::none) << name;
        EXPECT_FALSE(pressReturn(system)) << name;
        EXPECT_TRUE(screen.posts.empty()) << name;
    }
    // A screen saver over the login window still takes the Escape that brings the window up.
    system.prepareLoginWindow(true);
    ASSERT_EQ(screen.posts.size(), 1u);
    EXPECT_EQ(screen.posts[0].key, LockScreenKey::escape);
}

// On a thread of its own, as in the application: the checks and posts run there, the answer comes
// back on the loop, and a stop asked for while typing keeps the rest of the text back.
TEST_F(SystemControlTest, OnItsOwnThreadTypingStopsBetweenPiecesOnceCalledOff) {
    SystemControl threaded{{.loop = loop.loop,
                            .screen = screen,
                            .runner = runner,
                            .worker = std::make_shared<base::WorkerThread>(),
                            .displaySleep = {}}};
    std::stop_source stop;
    std::vector<std::thread::id> checkedOn;
    screen.liveLock = [&] {
        checkedOn.push_back(std::this_thread::get_id());
        // The owner calls the attempt off while the first piece is going out.
        if (screen.posts.size() == 1) stop.request_stop();
        return platform::LockScreen::LockReading{true, false};
    };
    std::optional<Entry> entry;
    std::thread::id answeredOn;
    threaded.typeText(std::string(45, 'a'), stop.get_token(), [&](Entry answer) {
        answeredOn = std::this_thread::get_id();
        entry = answer;
    });
    ASSERT_TRUE(testsupport::pollUntil([&] {
        loop.poll();
        return entry.has_value();
    }));
    EXPECT_EQ(*entry, Entry::partial);
    EXPECT_EQ(chunkSizes(), std::vector<std::size_t>{20});
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    ASSERT_FALSE(checkedOn.empty());
    EXPECT_NE(checkedOn.front(), std::this_thread::get_id()) << "the lock is read on the worker";

    // Called off before it starts: nothing at all.
    screen.posts.clear();
    screen.liveLock = nullptr;
    entry.reset();
    threaded.typeText("pw", stop.get_token(), [&](Entry answer) { entry = answer; });
    ASSERT_TRUE(testsupport::pollUntil([&] {
        loop.poll();
        return entry.has_value();
    }));
    EXPECT_EQ(*entry, Entry::none);
    EXPECT_TRUE(screen.posts.empty());
}

// An owner that goes away mid-attempt never clears what it typed; a password left in the login
// window's field would unlock the session for whoever presses Return.
TEST_F(SystemControlTest, TypingNeitherSubmittedNorClearedIsClearedWhenTheOwnerGoes) {
    const auto escapes = [](const platform::SimulatedLockScreen& lockScreen) {
        return std::ranges::count_if(lockScreen.posts, [](const auto& post) {
            return post.kind == PostKind::key && post.key == LockScreenKey::escape;
        });
    };
    const std::pair<const char*, std::function<void(SystemControl&)>> cases[] = {
        {"nothing typed", [](SystemControl&) {}},
        {"typed", [&](SystemControl& control) { type(control, "secret"); }},
        {"typed, then submitted",
         [&](SystemControl& control) {
             type(control, "secret");
             pressReturn(control);
         }},
        {"typed, then cleared",
         [&](SystemControl& control) {
             type(control, "secret");
             control.pressEscape([](bool) {});
             loop.poll();
         }},
    };
    for (const auto& [name, steps] : cases) {
        const bool leftInTheField = std::string_view(name) == "typed";
        for (const bool byDestruction : {false, true}) {
            platform::SimulatedLockScreen fresh;
            auto control = std::make_unique<SystemControl>(
                SystemControl::Collaborators{.loop = loop.loop,
                                             .screen = fresh,
                                             .runner = runner,
                                             .worker = std::make_shared<base::InlineWork>(),
                                             .displaySleep = {}});
            steps(*control);
            const auto before = escapes(fresh);
            if (byDestruction) {
                control.reset();
            } else {
                control->clearUnsubmittedTyping();
                // Cleared once: a second owner leaving adds nothing.
                control->clearUnsubmittedTyping();
            }
            EXPECT_EQ(escapes(fresh) - before, leftInTheField ? 1 : 0)
                << name << (byDestruction ? ", destroyed" : "");
            if (leftInTheField) {
                EXPECT_EQ(fresh.posts.back().kind, PostKind::key) << name;
            }
        }
    }

    // Not into a screen that was unlocked meanwhile.
    type(system, "secret");
    screen.locked = false;
    const auto posted = screen.posts.size();
    system.clearUnsubmittedTyping();
    EXPECT_EQ(screen.posts.size(), posted);
}

TEST_F(SystemControlTest, PreparingTheLoginWindowNudgesAwayFromTheEdgeThenTapsShift) {
    const std::pair<double, double> cases[] = {{100, 6}, {1914, -6}, {1913.5, 6}};
    for (const auto& [x, delta] : cases) {
        screen.posts.clear();
        screen.pointer = platform::ScreenPoint{x, 50};
        system.prepareLoginWindow(false);
        ASSERT_EQ(screen.posts.size(), 2u) << x;
        EXPECT_EQ(screen.posts[0].kind, PostKind::pointer);
        EXPECT_DOUBLE_EQ(screen.posts[0].deltaX, delta) << x;
        EXPECT_DOUBLE_EQ(screen.posts[0].point.x, x + delta);
        EXPECT_EQ(screen.posts[1].key, LockScreenKey::shift);
        EXPECT_TRUE(screen.posts[1].withShift);
    }
    // While the screen saver runs only Escape is sent.
    screen.posts.clear();
    system.prepareLoginWindow(true);
    ASSERT_EQ(screen.posts.size(), 1u);
    EXPECT_EQ(screen.posts[0].key, LockScreenKey::escape);
    EXPECT_GE(screen.userActivity, 4);
}

TEST_F(SystemControlTest, TheDisplaySleepFallbackRunsBoundedAndReportsTheExitStatus) {
    runner.answer(platform::BoundedProcessOutput{"", "", 1});
    runner.answerSuccess();
    std::vector<bool> results;
    system.lockScreenFallback([&](bool slept) { results.push_back(slept); });
    system.lockScreenFallback([&](bool slept) { results.push_back(slept); });
    loop.poll();
    EXPECT_EQ(results, (std::vector{false, true}));
    const auto runs = runner.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].request.arguments, (std::vector<std::string>{"dpms", "force", "off"}));
    EXPECT_DOUBLE_EQ(runs[0].request.timeout, SystemControl::displaySleepTimeout);

    // The session lock comes first; the tool only when it is refused.
    screen.locksSession = true;
    system.lockScreen([&](bool locked) { results.push_back(locked); });
    loop.poll();
    EXPECT_EQ(runner.runs().size(), 2u);
    EXPECT_TRUE(results.back());
}

}  // namespace
}  // namespace bluetoothtests
