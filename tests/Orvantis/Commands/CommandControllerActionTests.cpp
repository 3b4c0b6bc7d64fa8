// Keys, web pages, lock, sleep and the Bluetooth wake switch; and the TV remote's hooks.
#include "Orvantis/Commands/CommandControllerFixture.hpp"

namespace commandtest {
namespace {

using Event = platform::RecordingKeyEvents::Event;

// Sends values through one controller and compares the recorded key events before and after each.
// An accepted value adds exactly one event, while a refused one adds none and gets its own text
// back in the error.
TEST_F(CommandControllerTest, SendKeyPressesNamedKeysAndTypesOneCharacter) {
    struct Case {
        std::string value;
        std::optional<Event> posted;  // none: refused without touching the keyboard
    };
    // Names match whatever their case, so "eSc" gives the escape key, while a lone letter keeps
    // its case: "a" and "A" are posted as different text. One character means one as the user sees
    // it: the thumb with a skin tone is two code points but goes out as a single event. Two
    // letters, an empty value, a line break and a zero-width space are refused.
    const Case cases[] = {
        {"return", NamedKey::returnKey},
        {"ENTER", NamedKey::returnKey},
        {"eSc", NamedKey::escape},
        {" ", NamedKey::space},
        {"up", NamedKey::up},
        {"Backspace", NamedKey::backspace},
        {"a", std::string("a")},
        {"A", std::string("A")},
        {"\"", std::string("\"")},
        {"\\", std::string("\\")},
        {"é", std::string("é")},
        {"👍🏽", std::string("👍🏽")},
        {"word", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"\u200b", std::nullopt},
        {"ab", std::nullopt},
    };
    for (const auto& c : cases) {
        // The recorder is never emptied between cases, so the count has to be taken afresh for
        // each one.
        const auto before = keys.events().size();
        auto result = run(command("send_key", c.value));
        ASSERT_TRUE(result) << c.value;
        if (c.posted) {
            EXPECT_TRUE(result->ok) << c.value;
            // This has to stop the test on failure, since the next line reads the last event and
            // would have nothing valid to read from an empty list.
            ASSERT_EQ(keys.events().size(), before + 1) << c.value;
            EXPECT_EQ(keys.events().back(), *c.posted) << c.value;
        } else {
            EXPECT_EQ(result->error, "Failed to send key: " + c.value);
            EXPECT_EQ(keys.events().size(), before) << c.value;
        }
    }
    // A keyboard that cannot post at all (no X server, no consent of a Wayland desktop, or one it
    // took back) is a missing permission, as for the volume keys: the phone can tell its user
    // what is missing. A value that names no key stays a bad key.
    keys.setCanPost(false);
    // One typed character and one named key, so that both ways of posting report the missing
    // permission.
    for (const std::string value : {"x", "return"}) {
        auto refused = run(command("send_key", value));
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->ok);
        EXPECT_EQ(refused->error, std::string(PermissionHelper::eventPostingDenied)) << value;
    }
    // The keyboard still cannot post here, yet the answer names the bad key: a value that could
    // never be sent is not blamed on the permission.
    auto word = run(command("send_key", std::string("word")));
    ASSERT_TRUE(word);
    EXPECT_EQ(word->error, "Failed to send key: word");
    // A number is told apart from text that names no key and gets an error without the value in
    // it.
    auto invalid = run(command("send_key", std::int64_t{4}));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->error, "Invalid key value");
}

TEST_F(CommandControllerTest, OpenURLTakesOnlyWebAddressesWithAHost) {
    struct Case {
        std::string value;
        bool valid;
    };
    const Case cases[] = {
        {"https://example.org/a?b#c", true},
        {"HTTP://Example.org", true},
        {"http://user@host:8080/x", true},
        {"https://[::1]:8443/", true},
        {"ftp://example.org", false},
        {"mailto:someone@example.org", false},
        {"https:///path", false},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"https://exa mple.org", false},
        {"-https://x", false},
        {"https://host:port/", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Only the valid addresses are made known to the browser, which has to handle an address
        // for the command to succeed.
        if (c.valid) browser.handledAddresses.insert(c.value);
        const auto opened = browser.opened.size();
        auto result = run(command("open_url", c.value));
        ASSERT_TRUE(result) << c.value;
        if (c.valid) {
            EXPECT_TRUE(result->ok) << c.value;
            ASSERT_EQ(browser.opened.size(), opened + 1) << c.value;
            EXPECT_EQ(browser.opened.back(), c.value);
        } else {
            EXPECT_EQ(result->error, "Invalid URL format") << c.value;
            EXPECT_EQ(browser.opened.size(), opened) << c.value;
        }
    }
    EXPECT_TRUE(runner.runs().empty()) << "the desktop takes the page, no tool is run and waited for";
    // With no address handled any more, a well-formed one fails with a different error from a
    // malformed one.
    browser.handledAddresses.clear();
    auto refused = run(command("open_url", std::string("https://example.org")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "Failed to open URL");
    auto notText = run(command("open_url", true));
    ASSERT_TRUE(notText);
    EXPECT_EQ(notText->error, "Invalid URL format");
}

// The answer follows what the session reports, not the mere fact that a lock was requested.
TEST_F(CommandControllerTest, LockSucceedsOnlyWhenTheSessionLocked) {
    auto locked = run(command("lock"));
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->ok);
    EXPECT_FALSE(locked->data);
    session.locks = false;
    auto failed = run(command("lock"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "Failed to lock screen - check accessibility permissions");
    // One call for each command: the failed lock is not tried again.
    EXPECT_EQ(session.lockCalls(), 2);
}

// Three runs on the same session: the suspend works, the suspend fails, and keep-awake refuses to
// prepare. The suspend count is cumulative, so it goes 1, 2 and stays at 2, because the third run
// ends before the session is asked.
TEST_F(CommandControllerTest, SleepPreparesKeepAwakeAndPutsItBackWhenSleepFails) {
    keepAwakeManager.enabled = true;
    auto slept = run(command("sleep"));
    ASSERT_TRUE(slept);
    EXPECT_TRUE(slept->ok);
    EXPECT_EQ(session.suspendCalls(), 1);
    EXPECT_FALSE(keepAwakeManager.enabled);

    keepAwakeManager.enabled = true;
    session.suspends = false;
    auto failed = run(command("sleep"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "Failed to put system to sleep");
    EXPECT_TRUE(keepAwakeManager.enabled) << "the machine stayed awake, so keep-awake is back";

    keepAwakeManager.prepares = false;
    auto refused = run(command("sleep"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, sleepFailedText);
    EXPECT_EQ(session.suspendCalls(), 2);
}

// Authorization is asked for again during the command, not just at its start. Counting the checks
// lets the test withdraw it at a chosen step.
TEST_F(CommandControllerTest, SleepStopsWhenAuthorizationEndsWhilePreparing) {
    keepAwakeManager.enabled = true;
    int checks = 0;
    std::optional<CommandResult> answer;
    // The first check passes the gate; the phone is gone by the time keep-awake is ready.
    executeByOwner(
        v.clock, *controller, command("sleep"), InboundCommandContext{}, [&] { return ++checks == 1; },
        [&](CommandResult result) { answer = std::move(result); });
    v.advance(1);
    ASSERT_TRUE(answer);
    // Check 1 passes and check 2 fails, so the command ends as disabled, with keep-awake on again
    // and no suspend requested.
    EXPECT_EQ(answer->error, "Remote control is disabled");
    EXPECT_EQ(session.suspendCalls(), 0);
    EXPECT_TRUE(keepAwakeManager.enabled);

    // Withdrawn just before the request would go out: nothing is sent.
    checks = 0;
    // Without the reset, the first run's answer would satisfy the assertion below even if the
    // second run never answered.
    answer.reset();
    executeByOwner(
        v.clock, *controller, command("sleep"), InboundCommandContext{}, [&] { return ++checks <= 2; },
        [&](CommandResult result) { answer = std::move(result); });
    v.advance(1);
    ASSERT_TRUE(answer);
    // Checks 1 and 2 pass and the third fails. A refusal this late is reported as a failed sleep
    // rather than as disabled remote control.
    EXPECT_EQ(answer->error, "Failed to put system to sleep");
    EXPECT_EQ(session.suspendCalls(), 0);
}

// The text "true" is not converted to a boolean, and the setter count shows that it never reached
// the switch.
TEST_F(CommandControllerTest, BluetoothWakeNeedsABoolean) {
    auto invalid = run(command("bluetooth_wake", std::string("true")));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->error, "Invalid bluetooth_wake value");
    EXPECT_EQ(bluetooth.sets, 0);
    auto enabled = run(command("bluetooth_wake", true));
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(enabled->ok);
    EXPECT_TRUE(bluetooth.enabled);
}

TEST_F(CommandControllerTest, RemoteHooks) {
    bool allowed = false;
    // Captures the flag by reference, so the same check starts to pass once the flag is set
    // further down.
    auto isAuthorized = [&] { return allowed; };
    // One button for each route: a key press, the media adapter and the system actions.
    for (auto button : {RemoteButton::select, RemoteButton::playPause, RemoteButton::volumeUp}) {
        controller->handleRemoteButton(button, isAuthorized);
    }
    controller->handleRemoteMediaAction(RemoteMediaAction::next, isAuthorized);
    v.poll();
    EXPECT_TRUE(keys.events().empty());
    EXPECT_TRUE(adapterCommands().empty());
    EXPECT_EQ(appleTVActionsMade, 0);

    allowed = true;
    // Play/pause and the media action each read the player's state before sending. Both reads go
    // out before either send, so the two state answers are queued first and the two plain
    // successes after them.
    for (int i = 0; i < 2; ++i) adapter.answer(adapterPrints(mpvPlaying));
    for (int i = 0; i < 2; ++i) adapter.answerSuccess("");
    for (auto button :
         {RemoteButton::select, RemoteButton::back, RemoteButton::up, RemoteButton::siri,
          RemoteButton::playPause, RemoteButton::home, RemoteButton::power, RemoteButton::volumeUp}) {
        controller->handleRemoteButton(button, isAuthorized);
    }
    controller->handleRemoteMediaAction(RemoteMediaAction::previous, isAuthorized);
    v.poll();
    // Of the eight buttons only these three post a named key; the others must leave nothing in
    // this list.
    EXPECT_EQ(keys.events(), (std::vector<Event>{NamedKey::returnKey, NamedKey::escape, NamedKey::up}));
    EXPECT_EQ(adapterCommands(), (std::vector<std::vector<std::string>>{
                                     {"get", "--now"}, {"get", "--now"}, {"send", "2"}, {"send", "5"}}));
    EXPECT_EQ(appleTVActionsMade, 1) << "the system actions are made once and kept";
    EXPECT_EQ(&controller->appleTVSystemActions(), &controller->appleTVSystemActions());

    std::optional<std::pair<double, bool>> state;
    controller->readRemoteAudioState([&](double volume, bool muted) { state = {volume, muted}; });
    v.poll();
    ASSERT_TRUE(state);
    EXPECT_DOUBLE_EQ(state->first, 0.3);
    EXPECT_FALSE(state->second);

    // With the reader full, the remote's read is dropped and never answered.
    for (std::size_t i = 0; i < SystemAudioStateReader::maximumOutstanding; ++i) {
        // The loop is not run between these reads and the remote's own, so they are all still
        // outstanding when it asks.
        controller->systemController().audioStateReader().read([](auto) {});
    }
    bool called = false;
    controller->readRemoteAudioState([&](double, bool) { called = true; });
    v.poll();
    EXPECT_FALSE(called);

    // The system buttons reached the remote's own actions: the volume key through the controller's
    // key events, the desktop and the display through the driver.
    v.advance(3);
    // The single authorized volume press gives a key down followed by a key up. The press refused
    // at the start would show here as an extra pair.
    EXPECT_EQ(keys.systemEvents(), (std::vector<platform::RecordingKeyEvents::SystemEvent>{
                                       {platform::SystemKey::volumeUp, platform::SystemKeyPhase::keyDown},
                                       {platform::SystemKey::volumeUp, platform::SystemKeyPhase::keyUp}}));
    EXPECT_EQ(systemActionDriver->calls, (std::vector<std::string>{"desktop", "sleep"}));
}

}  // namespace
}  // namespace commandtest
