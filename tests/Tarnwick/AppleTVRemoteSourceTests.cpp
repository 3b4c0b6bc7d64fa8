// How the remote host shares itself out between addresses on virtual time with scripted lanes: a
// newcomer never pushes out a connection that is further along, an address holds only its share
// of unverified connections and of key work, a pair-verify that stalls ends, and an address whose
// frames keep being refused is turned away without ending the user's window.
#include <gtest/gtest.h>

#include <algorithm>

#include "CompanionTestPhone.hpp"
#include "RemoteServerHarness.hpp"
#include "Support/LogCapture.hpp"

namespace {

using tarnwick::AppleTVRemoteServer;
using tarnwick::CompanionFrame;
using tarnwick::Lane;
using tarnwick::RemoteSourceLedger;
using tarnwicktest::pairingBody;

std::vector<std::uint8_t> frameWire(std::uint8_t type, const base::Bytes& body) {
    return CompanionFrame{type, body}.wire();
}

class RemoteSources : public ::testing::Test {
protected:
    void SetUp() override {
        host.store->stored = tarnwick::RemoteTrustSnapshot{phone.identity, {phone.controller}};
        host.startReady();
    }

    std::shared_ptr<platform::ScriptedStreamConnection> connect(const std::string& address,
                                                                Lane lane = Lane::companion) {
        auto connection = host.lane(lane)->connect(address);
        host.settle();
        return connection;
    }

    // A pair-verify that has sent its first message and got the host's answer.
    struct Verifying {
        std::shared_ptr<platform::ScriptedStreamConnection> connection;
        tarnwick::X25519KeyPair ephemeral;
    };
    Verifying beginVerify(const std::string& address) {
        Verifying verifying{connect(address), tarnwick::x25519Generate()};
        verifying.connection->deliver(
            frameWire(5, pairingBody({{6, {1}}, {3, verifying.ephemeral.publicKey}})));
        host.settle();
        return verifying;
    }
    void finishVerify(const Verifying& verifying) {
        tarnwick::CompanionFrameDecoder decoder;
        const auto m2 = decoder.append(verifying.connection->sent.at(0));
        const auto items = tarnwicktest::replyItems(m2->at(0));
        const auto& serverPublic = items.at(3);
        const auto shared = *tarnwick::x25519Agree(verifying.ephemeral.privateKey, serverPublic);
        const auto key =
            tarnwick::deriveKeyHKDF(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
        base::Bytes signedBytes = verifying.ephemeral.publicKey;
        signedBytes.insert(signedBytes.end(), phone.controller.id.begin(), phone.controller.id.end());
        signedBytes.insert(signedBytes.end(), serverPublic.begin(), serverPublic.end());
        const auto signature = *tarnwick::ed25519Sign(phone.longTermKey, signedBytes);
        const auto box = *tarnwick::sealWithLabelNonce(
            tarnwick::encodeTLV8({{1, base::toBytes(phone.controller.id)}, {10, signature}}), key,
            "PV-Msg03");
        verifying.connection->deliver(frameWire(6, pairingBody({{6, {3}}, {5, box}})));
        host.settle();
    }

    tarnwicktest::RemoteServerHarness host;
    tarnwicktest::CompanionTestPhone phone;
};

TEST_F(RemoteSources, NewcomersPushOutTheFloodsOwnConnectionsAndNotAPhonesPairVerify) {
    // Strangers from a few addresses keep opening pair-verifies; beyond the budget each newcomer
    // displaces one of theirs, and once they used up the strangers' key work their starts are
    // answered no more, while the part kept for addresses that asked for none lately still serves
    // the phone.
    std::vector<Verifying> strangers;
    const auto stranger = [&](int i) { return "192.0.2." + std::to_string(20 + i % 8); };
    for (int i = 0; i < 12; ++i) strangers.push_back(beginVerify(stranger(i)));
    EXPECT_LE(host.state().connections, AppleTVRemoteServer::maximumUnverifiedConnections);

    const auto mine = beginVerify("192.0.2.10");
    ASSERT_EQ(mine.connection->sent.size(), 1u);
    for (int i = 12; i < 40; ++i) strangers.push_back(beginVerify(stranger(i)));
    EXPECT_FALSE(mine.connection->cancelled);
    EXPECT_LE(host.state().connections, AppleTVRemoteServer::maximumUnverifiedConnections);
    // Every newcomer was let in, at the cost of an older stranger.
    EXPECT_TRUE(strangers.back().connection->started);
    EXPECT_TRUE(strangers.front().connection->cancelled);
    const auto answered =
        std::ranges::count_if(strangers, [](const Verifying& v) { return !v.connection->sent.empty(); });
    EXPECT_EQ(answered, static_cast<long>(RemoteSourceLedger::strangersKeyWorkBurst -
                                          RemoteSourceLedger::strangersKeyWorkReserve));
    finishVerify(mine);
    EXPECT_EQ(host.take<tarnwick::AppleTVRemoteEvent::Connected>().size(), 1u);
    EXPECT_FALSE(mine.connection->cancelled);
}

// A phone that verified keeps its place: newcomers from strangers never displace its address's
// connections, and while it waits a moment before each message the strangers fill every slot
// they may hold. A stranger's connection the host just answered is left alone too, while any
// other may give way.
TEST_F(RemoteSources, AnAddressThatProvedItsKeyAndAnAnsweredStartKeepTheirPlace) {
    finishVerify(beginVerify("192.0.2.10"));
    ASSERT_EQ(host.take<tarnwick::AppleTVRemoteEvent::Connected>().size(), 1u);
    // Its address once lost a connection, and the strangers each come from a new address.
    connect("192.0.2.10")->deliverEnd();
    host.settle();
    const auto answeredStranger = beginVerify("198.51.100.1");
    ASSERT_EQ(answeredStranger.connection->sent.size(), 1u);
    const auto waiting = connect("192.0.2.10");
    std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> strangers;
    for (int i = 2; i < 40; ++i) strangers.push_back(connect("198.51.100." + std::to_string(i)));
    EXPECT_FALSE(waiting->cancelled);
    EXPECT_FALSE(answeredStranger.connection->cancelled);
    EXPECT_FALSE(strangers.back()->cancelled);
    EXPECT_TRUE(strangers.front()->cancelled);

    // Once the answer is older than a couple of round trips the stalled start may give way.
    host.advance(AppleTVRemoteServer::progressingGrace);
    connect("198.51.100.200");
    EXPECT_TRUE(answeredStranger.connection->cancelled);
    EXPECT_FALSE(waiting->cancelled);
}

// A host that keeps reopening what the host closed, from the phone's own address, turns over its
// own newest connections: the phone's, which came just before them and is about to speak, keeps
// its place. Connections silent for a while go first.
TEST_F(RemoteSources, AnAddressBeyondItsShareTurnsOverItsNewestNotAPhoneAboutToSpeak) {
    std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> idle;
    for (std::size_t i = 0; i < AppleTVRemoteServer::maximumUnverifiedPerSource; ++i)
        idle.push_back(connect("192.0.2.20"));
    host.advance(AppleTVRemoteServer::youngConnectionAge);
    const auto phone = connect("192.0.2.20");
    EXPECT_TRUE(idle.front()->cancelled) << "the oldest silent connection gives way first";
    std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> reopened;
    for (int i = 0; i < 6; ++i) reopened.push_back(connect("192.0.2.20"));
    EXPECT_TRUE(std::ranges::all_of(idle, [](const auto& c) { return c->cancelled; }));
    EXPECT_FALSE(phone->cancelled);
    EXPECT_FALSE(reopened.front()->cancelled);
    EXPECT_TRUE(reopened[1]->cancelled) << "the newest young connection gives way";
    EXPECT_FALSE(reopened.back()->cancelled);
}

// A phone on an IPv6 /64 that a flood from a new address per connection shares does not stand
// out by what its own address lost once: only the /64 as a whole holds more than one.
TEST_F(RemoteSources, APrefixIsCountedAsOneHolder) {
    connect("2001:db8:1:2::99")->deliverEnd();
    host.settle();
    std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> flood;
    for (int i = 0; i < 7; ++i) flood.push_back(connect("2001:db8:1:2::" + std::to_string(0x100 + i)));
    const auto mine = connect("2001:db8:1:2::99");
    // Newcomers from another IPv6 host push out only the /64 that holds the most.
    for (int i = 0; i < 7; ++i) connect("2001:db8:77::" + std::to_string(i + 1));
    EXPECT_FALSE(mine->cancelled) << "the phone's connection is the youngest of its /64";
    EXPECT_TRUE(flood.front()->cancelled);
    EXPECT_EQ(RemoteSourceLedger::prefixOf("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
    EXPECT_EQ(RemoteSourceLedger::prefixOf("fe80::1%eth0"), "fe80::%eth0/64");
    EXPECT_EQ(RemoteSourceLedger::prefixOf("192.0.2.7"), "192.0.2.7");
}

TEST_F(RemoteSources, OneAddressHoldsOnlyItsShareAndStallingInPairVerifyEndsAConnection) {
    std::vector<Verifying> flood;
    for (int i = 0; i < 6; ++i) flood.push_back(beginVerify("192.0.2.66"));
    // Beyond its share an address's newcomer displaces its own oldest connection.
    for (std::size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(flood[i].connection->cancelled, i < 3) << i;
    EXPECT_EQ(host.state().connections, AppleTVRemoteServer::maximumUnverifiedPerSource);
    // The phone on another address is served at once.
    const auto mine = beginVerify("192.0.2.10");
    finishVerify(mine);
    EXPECT_EQ(host.take<tarnwick::AppleTVRemoteEvent::Connected>().size(), 1u);

    // Connections that never send the last pair-verify message end at the deadline.
    host.advance(AppleTVRemoteServer::firstFrameDeadline - 0.5);
    EXPECT_FALSE(flood.back().connection->cancelled);
    host.advance(0.5);
    for (const auto& stalled : flood) EXPECT_TRUE(stalled.connection->cancelled);
    EXPECT_FALSE(mine.connection->cancelled);
}

// Frames that need no answer keep a connection only as long as they keep coming: each starts the
// short deadline again, up to the acceptance watchdog, and they never make a connection further
// along than a newcomer.
TEST_F(RemoteSources, FramesTheHostNeedNotAnswerOnlyPutTheDeadlineOff) {
    struct Shape {
        const char* name;
        Lane lane;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Shape> shapes{{"no-op frame", Lane::companion, {1, 0, 0, 0}},
                                    {"empty media-remote message", Lane::mrp, {0x00}}};
    for (const auto& [name, lane, bytes] : shapes) {
        SCOPED_TRACE(name);
        auto held = connect("192.0.2.66", lane);
        for (int i = 0; i < 3; ++i) {
            host.advance(AppleTVRemoteServer::firstFrameDeadline - 1);
            held->deliver(bytes);
            host.settle();
            EXPECT_FALSE(held->cancelled) << i;
        }
        host.advance(AppleTVRemoteServer::firstFrameDeadline);
        EXPECT_TRUE(held->cancelled);

        // Held by such frames, the strangers' budget still makes room for the phone.
        std::vector<std::shared_ptr<platform::ScriptedStreamConnection>> holders;
        for (int i = 0; i < 8; ++i) {
            holders.push_back(connect("192.0.2." + std::to_string(30 + i % 3), lane));
            holders.back()->deliver(bytes);
            host.settle();
        }
        const auto mine = beginVerify("192.0.2.10");
        EXPECT_FALSE(mine.connection->cancelled);
        EXPECT_EQ(mine.connection->sent.size(), 1u);
        finishVerify(mine);
        EXPECT_EQ(host.take<tarnwick::AppleTVRemoteEvent::Connected>().size(), 1u);
    }
}

// A phone that reconnects twice a second is paid back the key work of every verify it completes,
// so its own earlier connections never use up its address's share; a stranger who runs out is told
// in the log once an interval, with how many starts were refused.
TEST_F(RemoteSources, AVerifiedPhoneIsNeverStarvedOfKeyWorkAndRefusalsAreLogged) {
    testsupport::LogCapture log;
    int verified = 0;
    for (int i = 0; i < 30; ++i) {
        const auto mine = beginVerify("192.0.2.10");
        if (!mine.connection->sent.empty()) finishVerify(mine);
        verified += static_cast<int>(host.take<tarnwick::AppleTVRemoteEvent::Connected>().size());
        host.advance(0.5);
    }
    EXPECT_EQ(verified, 30);

    const auto refusalLines = [&] {
        std::vector<std::string> lines;
        for (const auto& record : log.sink().records())
            if (record.message.find("Key work refused") != std::string::npos) lines.push_back(record.message);
        return lines;
    };
    EXPECT_TRUE(refusalLines().empty());
    const auto attempt = [&] {
        auto verifying = beginVerify("192.0.2.66");
        verifying.connection->deliverEnd();
        host.settle();
    };
    for (int i = 0; i < static_cast<int>(RemoteSourceLedger::keyWorkBurst) + 5; ++i) attempt();
    ASSERT_EQ(refusalLines().size(), 1u);
    EXPECT_NE(refusalLines()[0].find("source=192.0.2.66 starts=1"), std::string::npos) << refusalLines()[0];
    // Within the interval the refusals are only counted, and then reported together.
    host.advance(RemoteSourceLedger::keyWorkRefusalLogInterval);
    for (int i = 0; i < static_cast<int>(RemoteSourceLedger::keyWorkBurst) + 1; ++i) attempt();
    const auto lines = refusalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("starts=5"), std::string::npos) << lines[1];
}

TEST_F(RemoteSources, AnAddressGetsOnlyItsShareOfKeyWork) {
    // Each connection opens a pair-verify and hangs up once answered, so the address never holds
    // more than one connection at a time.
    const auto answeredAttempt = [&](const std::string& address) {
        auto verifying = beginVerify(address);
        const bool answered = !verifying.connection->sent.empty();
        verifying.connection->deliverEnd();
        host.settle();
        return answered;
    };
    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += answeredAttempt("192.0.2.66");
    EXPECT_EQ(answered, static_cast<int>(RemoteSourceLedger::keyWorkBurst));
    EXPECT_TRUE(answeredAttempt("192.0.2.10")) << "another address keeps its own share";
    EXPECT_FALSE(answeredAttempt("192.0.2.66"));
    host.advance(1 / RemoteSourceLedger::keyWorkPerSecond);
    EXPECT_TRUE(answeredAttempt("192.0.2.66"));
    EXPECT_FALSE(answeredAttempt("192.0.2.66"));
}

// A flood of starts from a new address each, at four times what the strangers' share allows, for
// five seconds: the host does key work for no more than that share, and for not much less. An
// address that never proved a key and is refused among the flood gets its start when it comes
// back; from one /64 the flood gets only what one address gets, so an address elsewhere gets its
// start at once; an address that proved a paired key gets its own all along.
TEST(RemoteSourceLedgerKeyWork, AFloodFromFreshAddressesGetsOnlyItsShare) {
    struct Case {
        const char* name;
        std::string (*address)(int);
        double burst;
        double perSecond;
    };
    const Case cases[] = {
        {"IPv4",
         [](int i) {
             return "10." + std::to_string(i >> 16 & 0xFF) + "." + std::to_string(i >> 8 & 0xFF) + "." +
                    std::to_string(i & 0xFF);
         },
         RemoteSourceLedger::strangersKeyWorkBurst, RemoteSourceLedger::strangersKeyWorkPerSecond},
        {"one /64",
         [](int i) { return "fd00:6::1:" + std::to_string(i % 10000) + ":" + std::to_string(i / 10000); },
         RemoteSourceLedger::keyWorkBurst, RemoteSourceLedger::keyWorkPerSecond},
    };
    for (const auto& [name, address, burst, perSecond] : cases) {
        SCOPED_TRACE(name);
        RemoteSourceLedger ledger;
        ledger.countProof("192.0.2.10", 0);
        constexpr double seconds = 5;
        const double floodPerSecond = 4 * RemoteSourceLedger::strangersKeyWorkPerSecond;
        const int starts = static_cast<int>(seconds * floodPerSecond);
        int taken = 0;
        int elsewhere = 0;
        int refusedElsewhere = 0;
        for (int i = 0; i < starts; ++i) {
            const double now = i / floodPerSecond;
            taken += ledger.takeKeyWork(address(i), now) != RemoteSourceLedger::KeyWork::refused;
            if (i % static_cast<int>(floodPerSecond / 2) == 0) {
                const auto phone = ledger.takeKeyWork("192.0.2.10", now);
                EXPECT_EQ(phone, RemoteSourceLedger::KeyWork::own);
                ledger.returnKeyWork("192.0.2.10", phone, now);
                const auto newcomer = "198.51.100." + std::to_string(1 + elsewhere + refusedElsewhere);
                if (ledger.takeKeyWork(newcomer, now) != RemoteSourceLedger::KeyWork::refused) {
                    ++elsewhere;
                } else {
                    // Refused like the flood, it comes back, which the flood never does.
                    ++refusedElsewhere;
                    EXPECT_EQ(ledger.takeKeyWork(newcomer, now + 1), RemoteSourceLedger::KeyWork::returning);
                }
            }
        }
        EXPECT_LE(taken, burst + seconds * perSecond + 1);
        EXPECT_GE(taken, 0.9 * seconds * perSecond);
        if (burst < RemoteSourceLedger::strangersKeyWorkBurst)
            EXPECT_EQ(refusedElsewhere, 0) << "one /64 took all of the strangers' share";
        else
            EXPECT_GT(refusedElsewhere, 0);
    }
}

TEST_F(RemoteSources, AStrangersRefusedFramesTurnItsAddressAwayAndLeaveTheWindowOpen) {
    ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
    const std::string stranger = "192.0.2.66";
    auto held = connect(stranger, Lane::mrp);
    // Junk on every lane: an out-of-order pairing message, a media-remote prefix that runs over,
    // an AirPlay request that is too long.
    struct Junk {
        Lane lane;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Junk> junk{
        {Lane::companion, frameWire(4, pairingBody({{6, {9}}}))},
        {Lane::mrp, {0x80, 0x80, 0x80, 0x80}},
        {Lane::airplay, std::vector<std::uint8_t>(AppleTVRemoteServer::airPlayRequestLimit + 1, 'x')},
        {Lane::companion, {0x03, 0x20, 0x00, 0x00}},
        {Lane::companion, frameWire(6, pairingBody({{6, {3}}}))},
    };
    for (const auto& [lane, bytes] : junk) {
        auto connection = connect(stranger, lane);
        connection->deliver(bytes);
        host.settle();
        EXPECT_TRUE(connection->cancelled);
        EXPECT_TRUE(host.state().pairing) << "a stranger's refused frames must not end the window";
    }
    EXPECT_EQ(host.state().pairingFailures, static_cast<int>(junk.size()));
    // The address is dropped, and turned away for the rest of this window.
    EXPECT_TRUE(held->cancelled);
    EXPECT_TRUE(connect(stranger)->cancelled);
    EXPECT_EQ(host.state().connections, 0u);

    // The user's phone on its own address still pairs in this window.
    auto mine = connect("192.0.2.10");
    mine->deliver(frameWire(3, tarnwicktest::pairSetupStart));
    host.settle();
    EXPECT_FALSE(mine->cancelled);
    EXPECT_EQ(host.state().pairingAttempts, 1);

    // A new window lets the address in again.
    host.run(host.server->closePairingWindow());
    ASSERT_TRUE(host.run(host.server->openPairingWindow()).has_value());
    auto again = connect(stranger);
    EXPECT_TRUE(again->started);
    EXPECT_FALSE(again->cancelled);
}

}  // namespace
