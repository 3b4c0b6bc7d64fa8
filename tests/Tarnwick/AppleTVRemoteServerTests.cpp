// The remote host's actor on virtual time with scripted lanes: the window, its limits and
// cooldowns, the lanes' traffic, the connection cap, verified sessions and the event limit.
#include <gtest/gtest.h>

#include "CompanionTestPhone.hpp"
#include "RemoteServerHarness.hpp"
#include "Support/LogCapture.hpp"

namespace {

using platform::ListenerState;
using tarnwick::AppleTVRemoteEvent;
using tarnwick::AppleTVRemoteServer;
using tarnwick::CompanionFrame;
using tarnwick::Lane;
using tarnwick::RemoteProtocolError;
using tarnwicktest::pairingBody;

using tarnwicktest::pairSetupStart;

// The type goes in as a raw number. These tests send 3 for a first pair-setup message, 4 for a
// later one, 5 and 6 for the two pair-verify messages and 8 for a sealed session message.
std::vector<std::uint8_t> wire(std::uint8_t type, const base::Bytes& body) {
    return CompanionFrame{type, body}.wire();
}

// The frames a scripted connection was sent, cut at their headers.
std::vector<CompanionFrame> sentFrames(const platform::ScriptedStreamConnection& connection) {
    // One decoder takes the chunks in the order they were sent, so the cut follows the frame
    // headers and not the borders between sends.
    tarnwick::CompanionFrameDecoder decoder;
    std::vector<CompanionFrame> frames;
    for (const auto& chunk : connection.sent) {
        auto decoded = decoder.append(chunk);
        EXPECT_TRUE(decoded.has_value());
        if (decoded) frames.insert(frames.end(), decoded->begin(), decoded->end());
    }
    return frames;
}

// The tests share one rhythm: act on a lane or connection, let the host settle so its queued work
// runs, then read state, events or the scripted connection. Time moves only through host.advance,
// so deadlines can be hit to the half second.
class RemoteServer : public ::testing::Test {
protected:
    tarnwicktest::RemoteServerHarness host;

    // A first pair-setup message on a new companion connection.
    std::shared_ptr<platform::ScriptedStreamConnection> startPairSetup() {
        // What comes back depends on the host's state. With a window open the start counts as an
        // attempt; with none open it raises a PairingRequested event and waits; during a cooldown,
        // or while another phone waits, the connection is already cancelled on return. The lanes
        // must be ready first.
        auto connection = host.connect(Lane::companion);
        connection->deliver(wire(3, pairSetupStart));
        host.settle();
        return connection;
    }
    // A connection whose next frame the session refuses: a counted failure while a window is open.
    void failOnce() {
        // The frame is a type 4 message with no type 3 start before it, so it is out of order and
        // never becomes a pairing attempt. The assertion at the end leaves only this helper when
        // it fails; the calling test goes on.
        auto connection = host.connect(Lane::companion);
        connection->deliver(wire(4, pairingBody({{6, {9}}})));
        host.settle();
        ASSERT_TRUE(connection->cancelled);
    }
};

TEST_F(RemoteServer, AnnouncesReadyOnceWhenAllThreeLanesListen) {
    ASSERT_TRUE(host.run(host.server->start("Test Mac", tarnwick::RemoteTrackpadMode::mouse, 1)).has_value());
    host.settle();
    ASSERT_EQ(host.transport->listeners.size(), 3u);
    host.lane(Lane::companion)->report({ListenerState::Kind::ready, std::nullopt});
    host.lane(Lane::mrp)->report({ListenerState::Kind::ready, std::nullopt});
    host.settle();
    // Two ready lanes out of three are not enough, whichever two they are; a phone must not be
    // told of a host that it can reach only in part.
    EXPECT_TRUE(host.take<AppleTVRemoteEvent::Ready>().empty());
    host.lane(Lane::airplay)->report({ListenerState::Kind::ready, std::nullopt});
    // The repeated report checks that readiness is announced on the change and not on each
    // listener report.
    host.lane(Lane::airplay)->report({ListenerState::Kind::ready, std::nullopt});
    host.settle();
    EXPECT_EQ(host.take<AppleTVRemoteEvent::Ready>().size(), 1u);
    EXPECT_TRUE(host.state().announced);
    EXPECT_EQ(host.state().name, "Test Mac");
}

TEST_F(RemoteServer, AWaitingLaneTearsTheHostDownAsAFailure) {
    testsupport::LogCapture log;
    host.startReady();
    host.takeEvents();
    // The open connection is there to show that teardown reaches connections as well as listeners.
    auto connection = host.connect(Lane::mrp);
    host.lane(Lane::mrp)->report({ListenerState::Kind::waiting, platform::TransportError{{}, 1, "no route"}});
    host.settle();
    const auto events = host.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    // Teardown publishes an empty Pairing event although no window was open, and it comes before
    // Failed. The unverified connection gets no Disconnected event, which is why exactly two
    // events are expected.
    EXPECT_EQ(events[0], AppleTVRemoteEvent{AppleTVRemoteEvent::Pairing{}});
    EXPECT_EQ(events[1], AppleTVRemoteEvent{AppleTVRemoteEvent::Failed{"network"}});
    EXPECT_TRUE(connection->cancelled);
    // One lane without a network is enough to stop the others too: the host runs on all three
    // lanes or on none.
    EXPECT_TRUE(host.lane(Lane::companion)->cancelled);
    EXPECT_TRUE(log.hasError("Listener unavailable lane=_mediaremotetv._tcp error=no route"));
}

TEST_F(RemoteServer, AStartWhoseStoreFailsTearsDownTwiceAndReportsStart) {
    host.store->failLoad = true;
    EXPECT_EQ(host.run(host.server->start("Mac", tarnwick::RemoteTrackpadMode::mouse, 1)),
              std::unexpected(RemoteProtocolError::persistence));
    // Each of the two teardowns publishes its own empty Pairing event, and Failed comes last, so a
    // reader sees pairing closed before it learns of the failure.
    const std::vector<AppleTVRemoteEvent> expected{{AppleTVRemoteEvent::Pairing{}},
                                                   {AppleTVRemoteEvent::Pairing{}},
                                                   {AppleTVRemoteEvent::Failed{"start"}}};
    EXPECT_EQ(host.takeEvents(), expected);
    // The trust is loaded before any lane is opened, so a failing store leaves no listener behind.
    EXPECT_TRUE(host.transport->listeners.empty());
}

TEST_F(RemoteServer, ALongNameIsCutOnWholeCharacters) {
    EXPECT_EQ(tarnwick::makeAdvertisedName("Den"), "Orvantis \u00b7 Den");
    // Three-byte characters: the cut never splits one.
    const auto cut = tarnwick::makeAdvertisedName(
        std::string(10, 'a') +
        "\u00e9\u00e9\u2603\u2603\u2603\u2603\u2603\u2603\u2603\u2603\u2603\u2603\u2603\u2603\u2603\u2603");
    // Traced in UTF-8 bytes: the prefix takes 12, the ten letters 10 and the two accented letters
    // 4, which makes 26. Twelve three-byte characters bring it to 62; a thirteenth would make 65,
    // over the limit of 63.
    EXPECT_LT(cut.size(), 64u);
    EXPECT_TRUE(cut.ends_with("\u2603"));
    // The lower bound shows that no more is cut than needed: at 60 bytes or fewer another
    // three-byte character would still have fitted.
    EXPECT_GE(cut.size(), 61u);
}

TEST_F(RemoteServer, TheWindowIsKeptWhileOpenAndExpiresAfterTwoMinutes) {
    testsupport::LogCapture log;
    host.startReady();
    // The events of the start are dropped here so that the counts below cover only the window.
    host.takeEvents();
    const auto first = host.run(host.server->openPairingWindow());
    ASSERT_TRUE(first.has_value());
    // These are string comparisons. They agree with the numeric order only because the PIN has
    // exactly four characters, which is checked two lines on.
    EXPECT_GE(first->pin, "1000");
    EXPECT_LE(first->pin, "9999");
    EXPECT_EQ(first->pin.size(), 4u);
    EXPECT_EQ(host.server->advertisedService(Lane::mrp)->txt.at("AllowPairing"), "YES");
    // A second open returns the same window with the same PIN, so a code already shown to the user
    // stays valid. It publishes no further Pairing event, hence the count of one below.
    EXPECT_EQ(host.run(host.server->openPairingWindow()), first);
    EXPECT_EQ(host.take<AppleTVRemoteEvent::Pairing>().size(), 1u);

    auto pairing = startPairSetup();
    EXPECT_FALSE(pairing->cancelled);
    EXPECT_EQ(host.state().pairingAttempts, 1);
    // No virtual time has passed since the window opened, because settling does not move the
    // clock, so 120 seconds reach its end exactly. The phone's connection goes with the window.
    host.advance(120);
    EXPECT_TRUE(pairing->cancelled);
    EXPECT_FALSE(host.state().pairing);
    EXPECT_TRUE(log.sink().contains("Pairing window closed"));
    EXPECT_EQ(host.server->advertisedService(Lane::mrp)->txt.at("AllowPairing"), "NO");
    // An empty Pairing event is how the reader learns that the window is gone.
    EXPECT_EQ(host.take<AppleTVRemoteEvent::Pairing>(), std::vector{AppleTVRemoteEvent::Pairing{}});
}

TEST_F(RemoteServer, APhonesOwnRequestWaitsForTheAnswerAndCoolsDown) {
    host.startReady();
    host.takeEvents();
    // No window is open, so this start is held back unanswered while the application is asked; it
    // is not yet an attempt.
    auto phone = startPairSetup();
    const auto requests = host.take<AppleTVRemoteEvent::PairingRequested>();
    ASSERT_EQ(requests.size(), 1u);
    // A second phone while the first one waits is refused at once.
    auto other = startPairSetup();
    EXPECT_TRUE(other->cancelled);
    EXPECT_TRUE(host.take<AppleTVRemoteEvent::PairingRequested>().empty());

    // Accepting opens a window; the waiting start is admitted as its first attempt and answered.
    const auto window = host.run(host.server->answerPairingRequest(requests[0].request, true));
    // There are two layers: the outer value says that the answer was accepted, the inner one holds
    // the window, which is present only when the request was granted.
    ASSERT_TRUE(window.has_value() && window->has_value());
    host.settle();
    EXPECT_EQ(host.state().pairingAttempts, 1);
    EXPECT_EQ(sentFrames(*phone).size(), 1u);
    // A request can be answered once. The first answer used it up, so the same identifier now
    // yields an error and opens nothing.
    EXPECT_EQ(host.run(host.server->answerPairingRequest(requests[0].request, true)),
              std::unexpected(RemoteProtocolError::stopped));

    // The window closes; a request 30 s later is refused, one 60 s later is taken.
    host.run(host.server->closePairingWindow());
    EXPECT_TRUE(phone->cancelled);
    host.advance(30);
    EXPECT_TRUE(startPairSetup()->cancelled);
    EXPECT_TRUE(host.take<AppleTVRemoteEvent::PairingRequested>().empty());
    // This is exactly 60 seconds after the close. The start refused at 30 seconds did not push the
    // end of the cooldown back, or this one would be refused as well.
    host.advance(30);
    auto later = startPairSetup();
    const auto again = host.take<AppleTVRemoteEvent::PairingRequested>();
    ASSERT_EQ(again.size(), 1u);
    // Rejecting closes the asking connection and answers none.
    const auto rejected = host.run(host.server->answerPairingRequest(again[0].request, false));
    ASSERT_TRUE(rejected.has_value());
    // A rejection succeeds as a call but carries no window, so only the inner value is empty.
    EXPECT_FALSE(rejected->has_value());
    EXPECT_TRUE(later->cancelled);
}

TEST_F(RemoteServer, TheSixthStartOfAWindowClosesItWithoutCountingAFailure) {
    host.startReady();
    ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
    std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> phones;
    // Five starts are the most a window takes, and they may all be in progress side by side.
    for (int i = 0; i < 5; ++i) phones.push_back(startPairSetup());
    EXPECT_EQ(host.state().pairingAttempts, 5);
    for (const auto& phone : phones) EXPECT_FALSE(phone->cancelled);
    // The start over the limit ends the whole window and not just its own connection: the five
    // phones admitted before it are cut off too.
    auto sixth = startPairSetup();
    EXPECT_TRUE(sixth->cancelled);
    EXPECT_FALSE(host.state().pairing);
    EXPECT_EQ(host.state().pairingFailures, 0);
    for (const auto& phone : phones) EXPECT_TRUE(phone->cancelled);
}

TEST_F(RemoteServer, FailedWindowsGrowTheCooldownUntilTheUserOpensPairing) {
    testsupport::LogCapture log;
    host.startReady();
    // Seconds left until a phone may ask by itself again. The optional is read without a check, so
    // a window must have closed before this is called.
    const auto blockedFor = [&] {
        return *host.state().automaticPairingBlockedUntil - host.loop.clock.monotonicTime();
    };

    // A window without failures closes into the plain minute.
    ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
    host.run(host.server->closePairingWindow());
    EXPECT_DOUBLE_EQ(blockedFor(), 60);

    // Each window that ends with failures doubles the next cooldown, up to an hour.
    std::vector<double> cooldowns;
    for (int window = 0; window < 7; ++window) {
        // The wait is longer than the longest cooldown of 3600 seconds, so the next request is let
        // through each time. The streak does not fade with time, otherwise the values would not
        // keep growing.
        host.advance(4000);
        // The phone's own request opens the window, as the application accepts it by itself.
        startPairSetup();
        const auto request = host.take<AppleTVRemoteEvent::PairingRequested>().at(0).request;
        ASSERT_TRUE(host.run(host.server->answerPairingRequest(request, true)).has_value());
        // Five failures leave the window open, and together they count as one failed window: the
        // first round gives 120 seconds, a single doubling of 60.
        for (int i = 0; i < 5; ++i) failOnce();
        EXPECT_TRUE(host.state().pairing);
        // The window expires at the very end of this step, so the cooldown read right after it is
        // still whole.
        host.advance(AppleTVRemoteServer::pairingDuration);
        EXPECT_FALSE(host.state().pairing);
        cooldowns.push_back(blockedFor());
    }
    // The cooldown is 60 seconds doubled once for each failed window in a row: 60 x 2 = 120 for
    // the first and 60 x 32 = 1920 for the fifth. The sixth would be 3840 and is held at 3600.
    EXPECT_EQ(cooldowns, (std::vector<double>{120, 240, 480, 960, 1920, 3600, 3600}));
    EXPECT_TRUE(log.hasError("Protocol rejected connection="));

    // The user opening pairing forgives the streak.
    ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
    failOnce();
    host.run(host.server->closePairingWindow());
    EXPECT_DOUBLE_EQ(blockedFor(), 120);
}

TEST_F(RemoteServer, TheCooldownOfFailedWindowsOutlivesARestart) {
    testsupport::LogCapture log;
    host.startReady();
    const auto blockedFor = [&] {
        return *host.state().automaticPairingBlockedUntil - host.loop.clock.monotonicTime();
    };
    // One failed window from start to end: a phone asks, the request is granted, one connection
    // fails and the window runs out. It must be called outside a cooldown, since a refused phone
    // raises no request and at(0) would throw.
    const auto failedWindow = [&] {
        startPairSetup();
        const auto request = host.take<AppleTVRemoteEvent::PairingRequested>().at(0).request;
        ASSERT_TRUE(host.run(host.server->answerPairingRequest(request, true)).has_value());
        failOnce();
        host.advance(AppleTVRemoteServer::pairingDuration);
        ASSERT_FALSE(host.state().pairing);
    };
    failedWindow();
    // 200 seconds are enough to outlast the first cooldown of 120, so the second window can be
    // asked for; its failure doubles the block to 240.
    host.advance(200);
    failedWindow();
    EXPECT_DOUBLE_EQ(blockedFor(), 240);
    // The window that no one at the computer asked for is logged where the user can see it.
    const auto records = log.sink().records();
    EXPECT_TRUE(std::ranges::any_of(records, [](const base::LogRecord& record) {
        return record.level == base::LogLevel::notice &&
               record.message.starts_with("Pairing window opened for a phone's request connection=");
    }));
    EXPECT_TRUE(log.sink().contains("Automatic pairing blocked for 240 s after 2 failed pairing windows"));

    // The service restarts 100 s later over the same store: the block and the streak hold.
    host.advance(100);
    // The old server is gone and its queued work has run before the new one is made. Clock, store
    // and transport are carried over, so whatever the new server knows of earlier windows it has
    // read from the store.
    host.server.reset();
    host.settle();
    host.server = AppleTVRemoteServer::make({host.loop.clock, host.store, host.transport, nullptr});
    host.startReady();
    EXPECT_EQ(host.state().failedWindowStreak, 2);
    // Of the 240 seconds, 100 passed before the restart, which leaves 140. The restart neither
    // shortens the block nor begins it anew.
    EXPECT_NEAR(blockedFor(), 140, 1e-6);
    EXPECT_TRUE(startPairSetup()->cancelled);
    EXPECT_TRUE(host.take<AppleTVRemoteEvent::PairingRequested>().empty());

    // This uses up the rest of the block. The third failed window then continues the restored
    // streak: 60 x 8 = 480.
    host.advance(140);
    failedWindow();
    EXPECT_DOUBLE_EQ(blockedFor(), 480);
    EXPECT_EQ(host.store->stored->cooldown.failedWindows, 3);
}

TEST_F(RemoteServer, FailuresCountOnlyForUnverifiedConnectionsWhileAWindowIsOpen) {
    host.startReady();
    // With no window open the connection is still cut, but nothing is counted, so stray traffic
    // cannot lengthen a later cooldown.
    failOnce();
    EXPECT_EQ(host.state().pairingFailures, 0);
    ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
    // A pair-setup message that is out of order is refused without asking anyone, and counts.
    failOnce();
    EXPECT_EQ(host.state().pairingFailures, 1);
    EXPECT_EQ(host.state().pairingAttempts, 0);
    // Other lanes count the same.
    auto airplay = host.connect(Lane::airplay);
    // One byte more than the 4096 that the AirPlay lane accepts. It is closed without a reply, and
    // the failure joins the one from the companion lane in the same counter.
    airplay->deliver(std::vector<std::uint8_t>(4097, 'x'));
    host.settle();
    EXPECT_TRUE(airplay->cancelled);
    EXPECT_TRUE(airplay->sent.empty());
    EXPECT_EQ(host.state().pairingFailures, 2);
}

TEST_F(RemoteServer, StrangersShareASmallBudgetWhereTheOldestMakesRoom) {
    testsupport::LogCapture log;
    host.startReady();
    // The oldest connection has sent one whole media-remote message, which needs no answer and so
    // puts it no further along than the seven others, which have sent nothing.
    auto spoke = host.connect(Lane::mrp);
    // A length prefix of zero is a complete message with an empty body.
    spoke->deliver({0x00});
    host.settle();
    std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> silent;
    // With the one above this makes eight connections, exactly the limit. They alternate between
    // two lanes to show that the budget is shared and not kept per lane.
    for (int i = 0; i < 7; ++i) silent.push_back(host.connect(i % 2 ? Lane::mrp : Lane::companion));
    EXPECT_EQ(host.state().connections, AppleTVRemoteServer::maximumUnverifiedConnections);

    // Each newcomer is let in and the oldest connection goes.
    for (int i = 0; i < 3; ++i) {
        // Three newcomers push out the three oldest: first the one that spoke, then the first two
        // silent ones. The ten entries in the list therefore end with indexes 0 and 1 cancelled
        // and eight alive.
        auto newcomer = host.connect(Lane::companion);
        EXPECT_TRUE(newcomer->started);
        EXPECT_FALSE(newcomer->cancelled);
        silent.push_back(newcomer);
    }
    EXPECT_TRUE(spoke->cancelled);
    for (std::size_t i = 0; i < silent.size(); ++i) EXPECT_EQ(silent[i]->cancelled, i < 2) << i;
    EXPECT_EQ(host.state().connections, AppleTVRemoteServer::maximumUnverifiedConnections);

    // Silence past the deadline ends a connection; each whole frame puts it off again, once.
    const auto talker = silent.back();
    // The clock has not moved since the connections were made, so they all stand half a second
    // before their deadline here.
    host.advance(AppleTVRemoteServer::firstFrameDeadline - 0.5);
    EXPECT_FALSE(talker->cancelled);
    // A whole companion frame with an empty body. It renews the deadline of this connection alone.
    talker->deliver({1, 0, 0, 0});
    host.settle();
    // The original deadline is reached now. The silent connections end, while the talker's new
    // deadline began only half a second ago.
    host.advance(0.5);
    for (const auto& connection : silent) EXPECT_EQ(connection->cancelled, connection != talker);
    host.advance(AppleTVRemoteServer::firstFrameDeadline);
    EXPECT_TRUE(talker->cancelled);
    EXPECT_EQ(host.state().connections, 0u);
}

TEST_F(RemoteServer, AConnectionFromAnEarlierStartIsRefused) {
    host.startReady();
    // The phone connects just as the host restarts: its hand-over arrives for the old listener.
    auto late = host.lane(Lane::companion)->connect();
    ASSERT_TRUE(host.run(host.server->start("Test Mac", tarnwick::RemoteTrackpadMode::mouse, 2)).has_value());
    host.settle();
    EXPECT_TRUE(late->cancelled);
    EXPECT_EQ(host.state().connections, 0u);
}

TEST_F(RemoteServer, TheWatchdogEndsUnverifiedConnectionsAtTheLaterOfTwentySecondsAndTheWindow) {
    host.startReady();
    struct Case {
        std::optional<double> windowLeft;
        double expected;
    };
    for (const auto& [windowLeft, expected] : {Case{std::nullopt, 20}, Case{100, 100}}) {
        if (windowLeft) {
            ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
            // Of the window's 120 seconds, 20 are spent before the phone connects, so 100 are
            // left. That is later than the plain 20 seconds and therefore decides.
            host.advance(120 - *windowLeft);
        }
        auto connection = host.connect(Lane::mrp);
        // Empty media-remote messages, each before the short deadline ends: the connection keeps
        // speaking, so only the watchdog ends it.
        const double step = AppleTVRemoteServer::firstFrameDeadline - 1;
        double elapsed = 0;
        // The loop stops once another full step would pass the point half a second before the
        // expected end, so the remaining wait is never longer than one step.
        for (; elapsed + step < expected - 0.5; elapsed += step) {
            connection->deliver({0x00});
            host.settle();
            host.advance(step);
        }
        // After this message at most one step and half a second go by, which is still half a
        // second short of the silence deadline. The cancellation below can thus come only from the
        // watchdog.
        connection->deliver({0x00});
        host.settle();
        host.advance(expected - 0.5 - elapsed);
        EXPECT_FALSE(connection->cancelled) << expected;
        host.advance(0.5);
        EXPECT_TRUE(connection->cancelled) << expected;
        host.run(host.server->closePairingWindow());
    }
}

TEST_F(RemoteServer, MediaRemoteBytesAreBoundedAndDropped) {
    host.startReady();
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> chunks;
        bool rejected;
    };
    // The prefix carries seven bits a byte, lowest first, and the high bit says that another byte
    // follows. Here 0x40 is 64, shifted by 14 bits: 64 x 16384 = 1048576. Changing the first byte
    // to 0x81 adds one and passes the limit.
    std::vector<std::uint8_t> declaredMaximum{0x80, 0x80, 0x40};  // 1048576
    std::vector<std::uint8_t> declaredTooMuch{0x81, 0x80, 0x40};  // 1048577
    // In the split case 0x81 and 0x01 mean 1 + 128 = 129, which matches the body. In the overlong
    // case the fourth byte still announces another, so the prefix is refused before any length is
    // known. The largest message is accepted on its declared length, long before all of it is
    // there.
    const std::vector<Case> cases{
        {"one whole message", {{0x05, 1, 2, 3, 4, 5}}, false},
        {"prefix split across chunks", {{0x81}, {0x01}, std::vector<std::uint8_t>(129, 7)}, false},
        {"largest message still arriving", {declaredMaximum, std::vector<std::uint8_t>(1000, 1)}, false},
        {"prefix over four bytes", {{0x80, 0x80, 0x80, 0x80}}, true},
        {"message too long", {declaredTooMuch}, true},
    };
    for (const auto& test : cases) {
        auto connection = host.connect(Lane::mrp);
        for (const auto& chunk : test.chunks) {
            ASSERT_TRUE(connection->deliver(chunk)) << test.name;
            host.settle();
        }
        EXPECT_EQ(connection->cancelled, test.rejected) << test.name;
        EXPECT_TRUE(connection->sent.empty()) << test.name;
        // Accepted connections are still open here; closing them keeps each case independent and
        // leaves nothing behind in the shared budget for strangers.
        connection->cancel();
        host.settle();
    }
}

TEST_F(RemoteServer, AirPlayAnswersItsFirstRequestAndCloses) {
    host.startReady();
    auto connection = host.connect(Lane::airplay);
    // Exactly the largest request that is accepted. The bytes are not valid HTTP, which shows that
    // the fixed reply does not depend on what was asked.
    connection->deliver(std::vector<std::uint8_t>(4096, 'G'));
    host.settle();
    ASSERT_EQ(connection->sent.size(), 1u);
    EXPECT_EQ(connection->sent[0].size(), 59u);
    EXPECT_EQ(base::toString(connection->sent[0]), AppleTVRemoteServer::airPlayReply);
    EXPECT_TRUE(connection->cancelled);
    EXPECT_FALSE(connection->isReceiving());

    // A failed reply send closes the connection just the same.
    auto failing = host.connect(Lane::airplay);
    failing->failSends = true;
    failing->deliver({'G'});
    host.settle();
    EXPECT_TRUE(failing->cancelled);
}

TEST_F(RemoteServer, AnEmptyReceiveAsksAgainAndBytesWithTheEndAreHandledFirst) {
    host.startReady();
    auto connection = host.connect(Lane::airplay);
    // A receive that completes without bytes and without an end is no reason to close. The host
    // has to ask again, or the connection would hear nothing more.
    connection->deliverNothing();
    host.settle();
    EXPECT_TRUE(connection->isReceiving());
    EXPECT_FALSE(connection->cancelled);
    // The flag marks the end of the stream in the same receive as the bytes. The request is
    // answered before the end takes effect; handling the end first would lose it.
    connection->deliver({'G', 'E', 'T'}, true);
    host.settle();
    EXPECT_EQ(connection->sent.size(), 1u);
    EXPECT_TRUE(connection->cancelled);
}

// A phone trusted beforehand verifies through the host and drives it.
class VerifiedRemote : public RemoteServer {
protected:
    void SetUp() override {
        // The trust has to be in the store before the start, because the host reads it while
        // starting. The events of the start are dropped so that each test sees only its own.
        host.store->stored = tarnwick::RemoteTrustSnapshot{phone.identity, {phone.controller}};
        host.startReady();
        host.takeEvents();
    }

    // Pair-verify over a scripted connection; returns it verified.
    std::shared_ptr<platform::ScriptedStreamConnection> verify() {
        // This plays the phone's half of pair-verify: it sends a fresh public key, reads the
        // host's key from the reply, proves its identity with a signature sealed under the shared
        // secret, and then derives the session keys. Each call uses a new key pair, so two
        // connections never share keys.
        auto connection = host.connect(Lane::companion);
        const auto ephemeral = tarnwick::x25519Generate();
        connection->deliver(wire(5, pairingBody({{6, {1}}, {3, ephemeral.publicKey}})));
        host.settle();
        const auto m2 = sentFrames(*connection);
        // A fatal assertion is not possible in a function that returns a value; a missing reply
        // makes at(0) throw instead.
        EXPECT_EQ(m2.size(), 1u);
        const auto items = tarnwicktest::replyItems(m2.at(0));
        const auto& serverPublic = items.at(3);
        const auto shared = *tarnwick::x25519Agree(ephemeral.privateKey, serverPublic);
        const auto key =
            tarnwick::deriveKeyHKDF(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
        // The signature covers the phone's ephemeral key, its identifier and the host's ephemeral
        // key, in this order. The host checks the same sequence, so a changed order would make
        // verification fail.
        base::Bytes signedBytes = ephemeral.publicKey;
        signedBytes.insert(signedBytes.end(), phone.controller.id.begin(), phone.controller.id.end());
        signedBytes.insert(signedBytes.end(), serverPublic.begin(), serverPublic.end());
        const auto signature = *tarnwick::ed25519Sign(phone.longTermKey, signedBytes);
        const auto box = *tarnwick::sealWithLabelNonce(
            tarnwick::encodeTLV8({{1, base::toBytes(phone.controller.id)}, {10, signature}}), key,
            "PV-Msg03");
        connection->deliver(wire(6, pairingBody({{6, {3}}, {5, box}})));
        host.settle();
        // One key for each direction. Every verification overwrites them, so the test phone can
        // talk only over the connection it verified last.
        phone.cipher = {tarnwick::deriveKeyHKDF(shared, "", "ClientEncrypt-main"),
                        tarnwick::deriveKeyHKDF(shared, "", "ServerEncrypt-main")};
        return connection;
    }

    // The message is sealed with the keys of the latest verify(), so that call must come first and
    // on this same connection.
    void send(platform::ScriptedStreamConnection& connection, const tarnwick::OPACK& message) {
        connection.deliver(wire(8, phone.sealed(message)));
        host.settle();
    }

    // Builds the envelope the session expects: name, kind, content and a number that is the same
    // in every message here. These tests use kind 2 for the session start and kind 1 for a button.
    static tarnwick::OPACK message(
        std::string id, std::int64_t type,
        std::initializer_list<std::pair<const std::string, tarnwick::OPACK>> content) {
        return tarnwicktest::opackDictionary({{"_i", tarnwick::OPACK::string(std::move(id))},
                                              {"_t", tarnwick::OPACK::integer(type)},
                                              {"_c", tarnwicktest::opackDictionary(content)},
                                              {"_x", tarnwick::OPACK::integer(1)}});
    }

    tarnwicktest::CompanionTestPhone phone;
};

TEST_F(VerifiedRemote, AVerifiedPhoneIsConnectedAndItsInputsBecomeEvents) {
    auto connection = verify();
    const auto connected = host.take<AppleTVRemoteEvent::Connected>();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].session.controllerID, "phone-1");
    // Verified connections outlive the watchdog.
    host.advance(60);
    EXPECT_FALSE(connection->cancelled);

    send(*connection, message("_sessionStart", 2, {}));
    // The pair of button code 6 and state 2 becomes one select input; the session start before it
    // produces no input event.
    send(*connection,
         message("_hidC", 1,
                 {{"_hidC", tarnwick::OPACK::integer(6)}, {"_hBtS", tarnwick::OPACK::integer(2)}}));
    const auto inputs = host.take<AppleTVRemoteEvent::Input>();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].input, tarnwick::RemoteInput::button(tarnwick::RemoteButton::select));
    EXPECT_EQ(inputs[0].modeRevision, 1u);

    // An audio change reaches the started session at once (status and player flags); the same
    // values again send nothing.
    const auto before = connection->sent.size();
    host.run(host.server->setAudioState(1.5, true));
    EXPECT_EQ(connection->sent.size(), before + 2);
    // The volume of 1.5 was taken as 1.0, the top of the range, so 1.0 is no change and no frame
    // goes out.
    host.run(host.server->setAudioState(1.0, true));
    EXPECT_EQ(connection->sent.size(), before + 2);

    // A second connection of the same phone replaces the first.
    auto second = verify();
    EXPECT_TRUE(connection->cancelled);
    EXPECT_EQ(host.take<AppleTVRemoteEvent::Disconnected>().size(), 1u);
    EXPECT_FALSE(second->cancelled);
}

TEST_F(VerifiedRemote, StrangersNeverEvictAVerifiedPhone) {
    auto connection = verify();
    std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> strangers;
    // More strangers than the host has places in total. They push out only one another: their own
    // limit is kept, and the verified phone is counted on top of it.
    for (std::size_t i = 0; i < AppleTVRemoteServer::maximumConnections + 4; ++i)
        strangers.push_back(host.connect(Lane::companion));
    EXPECT_FALSE(connection->cancelled);
    EXPECT_EQ(host.state().connections, AppleTVRemoteServer::maximumUnverifiedConnections + 1);
    EXPECT_FALSE(strangers.back()->cancelled);
    EXPECT_TRUE(strangers.front()->cancelled);
}

TEST_F(VerifiedRemote, RevokingAPhoneClosesItsConnectionAndRewritesTheTrust) {
    auto connection = verify();
    host.takeEvents();
    ASSERT_TRUE(host.run(host.server->revoke("phone-1")).has_value());
    EXPECT_TRUE(connection->cancelled);
    const auto events = host.takeEvents();
    ASSERT_EQ(events.size(), 3u);
    // The order is fixed: pairing is closed first, then the phone's connection ends, and the
    // shorter list of controllers is published last, here an empty one.
    EXPECT_EQ(events[0], AppleTVRemoteEvent{AppleTVRemoteEvent::Pairing{}});
    EXPECT_TRUE(std::holds_alternative<AppleTVRemoteEvent::Disconnected>(events[1].value));
    EXPECT_EQ(events[2], AppleTVRemoteEvent{AppleTVRemoteEvent::Controllers{}});
    EXPECT_TRUE(host.store->stored->controllers.empty());
}

TEST_F(VerifiedRemote, AFailedRevocationWriteTearsDownAndReportsStorage) {
    host.store->failSave = true;
    EXPECT_EQ(host.run(host.server->revokeAll()), std::unexpected(RemoteProtocolError::persistence));
    EXPECT_EQ(host.take<AppleTVRemoteEvent::Failed>(), std::vector{AppleTVRemoteEvent::Failed{"storage"}});
    // The phone stays in the trust held in memory because the store still has it. Dropping it here
    // would make the two disagree, and the phone would be trusted again after the next start.
    EXPECT_EQ(host.state().trust->controllers.size(), 1u);
    EXPECT_FALSE(host.state().announced);
}

TEST(RemoteServerEvents, AFullEventBufferShutsTheHostDownAndEndsTheStream) {
    tarnwicktest::RemoteServerHarness host;
    host.startReady();
    auto connection = host.connect(Lane::companion);
    // Nobody reads: open and close windows until the buffer is full.
    while (host.server->events()->bufferedCount() < tarnwick::RemoteEventStream::capacity) {
        host.run(host.server->closePairingWindow());
    }
    // A buffer that is exactly full is still accepted; it is the next event that stops the host.
    // The log capture begins after this point so that it covers just that event.
    EXPECT_FALSE(host.server->events()->isFinished());
    testsupport::LogCapture log;
    host.run(host.server->closePairingWindow());
    EXPECT_TRUE(host.server->events()->isFinished());
    // No event can say so any more; the log is where a host that stopped this way shows.
    EXPECT_TRUE(log.hasError("Event stream full, host stopped events=512"));
    EXPECT_TRUE(connection->cancelled);
    EXPECT_TRUE(host.lane(Lane::companion)->cancelled);
    // The event that found no room is not stored and no older one is dropped for it, so a late
    // reader still gets the first 512 in order.
    EXPECT_EQ(host.server->events()->bufferedCount(), tarnwick::RemoteEventStream::capacity);
    EXPECT_EQ(host.state().connections, 0u);
}

TEST(RemoteAdvertisement, RecordsReadLikeATVBox) {
    const tarnwick::RemoteIdentity identity{"0123456789ABCDEF0123456789ABCDEF",
                                            tarnwick::ed25519GeneratePrivateKey()};
    const auto companion = tarnwick::makeAdvertisedService(Lane::companion, identity, "Den", false);
    const auto airplay = tarnwick::makeAdvertisedService(Lane::airplay, identity, "Den", false);
    const auto mrp = tarnwick::makeAdvertisedService(Lane::mrp, identity, "Den", true);
    EXPECT_EQ(companion.type, "_companion-link._tcp");
    EXPECT_EQ(companion.domain, "local.");
    std::vector<std::string> keys;
    // A TXT record is a row of entries, each with one length byte in front that does not count
    // itself. The text therefore begins one byte on, and the next entry lies 1 + length further.
    for (std::size_t at = 0; at < companion.txtRecord.size();) {
        const auto length = companion.txtRecord[at];
        const std::string entry(companion.txtRecord.begin() + at + 1,
                                companion.txtRecord.begin() + at + 1 + length);
        keys.push_back(entry.substr(0, entry.find('=')));
        if (keys.back() == "rpMac") {
            // The name and its equals sign take six bytes, which leaves one character for the
            // value.
            EXPECT_EQ(length, 7);
        }
        at += 1 + length;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"rpAD", "rpBA", "rpFl", "rpHA", "rpHI", "rpHN", "rpMac", "rpMd",
                                              "rpVr"}));
    // The same address is published twice, once with colons and once without; taking the colons
    // out must give the other form.
    auto bare = companion.txt.at("rpBA");
    std::erase(bare, ':');
    EXPECT_EQ(companion.txt.at("rpHA"), bare);
    EXPECT_EQ(airplay.txt.at("deviceid"), companion.txt.at("rpBA"));
    EXPECT_NE(companion.txt.at("rpHI"), companion.txt.at("rpHN"));
    EXPECT_EQ(companion.txt.at("rpHI").size(), 12u);
    EXPECT_EQ(mrp.txt.at("LocalAirPlayReceiverPairingIdentity").size(), 16u);
    EXPECT_EQ(mrp.txt.at("AllowPairing"), "YES");
    EXPECT_EQ(airplay.txt.at("pk"), base::hexEncode(*tarnwick::ed25519PublicKey(identity.signingKey)));
    // The public key has 32 bytes, and each becomes two hex digits.
    EXPECT_EQ(airplay.txt.at("pk").size(), 64u);
    // Three bytes are no usable signing key, so no public key can be derived. The record is still
    // built, with an empty value in place of the key.
    const tarnwick::RemoteIdentity broken{"X", {1, 2, 3}};
    EXPECT_EQ(tarnwick::makeAdvertisedService(Lane::airplay, broken, "Den", false).txt.at("pk"), "");
    // An entry over 255 bytes is left out.
    EXPECT_TRUE(tarnwick::encodeTXTRecord({{"k", std::string(300, 'v')}}).empty());
}

}  // namespace
