#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/IntervalTally.hpp"
#include "Base/Log.hpp"
#include "Base/OneShotSignal.hpp"
#include "Base/Task.hpp"
#include "Platform/BonjourPublisher.hpp"
#include "Platform/StreamTransport.hpp"
#include "Tarnwick/AppleTVRemoteServing.hpp"
#include "Tarnwick/CompanionFrame.hpp"
#include "Tarnwick/CompanionSession.hpp"
#include "Tarnwick/RemoteAdvertisement.hpp"
#include "Tarnwick/RemoteSourceLedger.hpp"
#include "Tarnwick/RemoteTrustStore.hpp"

namespace tarnwick {

// The TV-remote host: poses as a TV box on three lanes, runs one companion session per
// connection, owns the PIN pairing window and the trusted phones, and reports everything as one
// stream of events. All its state lives on its own loop (`clock.loop()`), one step at a time;
// steps that wait let others run, and every continuation re-checks the generation it began under.
class AppleTVRemoteServer final : public AppleTVRemoteServing,
                                  public std::enable_shared_from_this<AppleTVRemoteServer> {
public:
    struct Collaborators {
        // The host's loop and clocks.
        base::ControlTimeSource& clock;
        std::shared_ptr<RemoteTrustPersistence> store;
        // Plain TCP on the host's loop.
        std::shared_ptr<platform::StreamTransport> transport;
        // None: the lanes listen but are not advertised.
        std::shared_ptr<platform::BonjourPublisher> publisher;
        // Held until the server has been released on its loop: whatever keeps that loop running.
        std::shared_ptr<void> keepAlive{};
    };

    static constexpr double pairingDuration = 120;
    static constexpr double automaticPairingCooldown = 60;
    // After a window that closed with failed attempts the cooldown doubles, up to an hour, so a
    // host on the network cannot try every PIN window after window.
    static constexpr double maximumPairingCooldown = 3600;
    static constexpr std::size_t maximumConnections = 16;
    // Connections that have not proven a key share a smaller budget of their own, and each address
    // a smaller one still. When it is full a newcomer displaces the oldest unverified connection
    // of the /64 (or IPv4 address) that holds the most, then of its address that holds the most,
    // preferring one the host never answered: a host that holds connections open from many
    // addresses only ever pushes out its own, and a phone that connects now and then finds room.
    // What an address or /64 lost lately only decides between holders of more than one. Never
    // displaced: verified phones, a pair-setup the window admitted (a phone whose user is typing
    // the PIN), and a connection the host answered within `progressingGrace`, while anything else
    // may give way. Connections from an address that proved a paired key lately are outside the
    // strangers' budget, and strangers never displace them.
    static constexpr std::size_t maximumUnverifiedConnections = 8;
    static constexpr std::size_t maximumUnverifiedPerSource = 3;
    // An unverified connection that sends nothing more for this long is closed, counted from its
    // acceptance and again from each whole frame (or media-remote message): phones speak as soon
    // as they connect and answer the host at once. Frames keep a connection open no longer than
    // its acceptance watchdog.
    static constexpr double firstFrameDeadline = 5;
    // A couple of round trips of a phone on a busy network: how long after the host answered an
    // exchange step the connection's next message is due.
    static constexpr double progressingGrace = 0.5;
    // How long a new unverified connection counts as young: a phone sends its first message at
    // once, so one silent longer than this is stalled and gives way first within its address.
    static constexpr double youngConnectionAge = 0.25;
    static constexpr std::size_t receiveSize = 65536;
    static constexpr double acceptanceWatchdog = 20;
    // Lines about connections that have not proven a key: any host can open connections as fast
    // as it likes, so only this many are written an interval and the rest are summed up at its
    // end. A phone pairing or connecting writes far fewer; a verified remote's lines are all told.
    static constexpr double strangerLogInterval = 60;
    static constexpr int strangerLinesPerInterval = 60;
    static constexpr int maximumPairingAttempts = 5;
    static constexpr std::size_t airPlayRequestLimit = 4096;
    static constexpr std::size_t mrpBufferLimit = 0x110000;
    static constexpr std::size_t mrpMessageLimit = 0x100000;
    static constexpr std::string_view airPlayReply =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";

    // The server is released on its own loop, whichever thread drops the last reference.
    static std::shared_ptr<AppleTVRemoteServer> make(Collaborators collaborators);

    ~AppleTVRemoteServer() override;

    std::shared_ptr<RemoteEventStream> events() const override { return events_; }
    base::Awaitable<RemoteResult<void>> start(std::string name, RemoteTrackpadMode mode,
                                              std::uint64_t modeRevision) override;
    base::Awaitable<void> stop() override;
    base::Awaitable<RemoteResult<std::vector<PairedRemoteController>>> controllers() override;
    base::Awaitable<RemoteResult<RemotePairingWindow>> openPairingWindow() override;
    base::Awaitable<RemoteResult<std::optional<RemotePairingWindow>>> answerPairingRequest(
        base::Uuid request, bool accept) override;
    base::Awaitable<void> closePairingWindow() override;
    base::Awaitable<void> setTrackpadMode(RemoteTrackpadMode mode, std::uint64_t revision) override;
    base::Awaitable<void> setAudioState(double volume, bool muted) override;
    base::Awaitable<RemoteResult<void>> revoke(std::string controllerID) override;
    base::Awaitable<RemoteResult<void>> revokeAll() override;

    // Read on the host's loop, for tests and diagnostics.
    struct Snapshot {
        std::uint64_t generation = 0;
        std::string name;
        std::optional<RemotePairingWindow> pairing;
        int pairingAttempts = 0;
        int pairingFailures = 0;
        std::optional<double> automaticPairingBlockedUntil;
        int failedWindowStreak = 0;
        std::size_t connections = 0;
        bool announced = false;
        std::map<Lane, std::uint16_t> ports;
        std::optional<RemoteTrustSnapshot> trust;
    };
    Snapshot snapshot() const;
    // The service each lane advertises now (none before the trust is loaded).
    std::optional<AdvertisedService> advertisedService(Lane lane) const;

private:
    struct Peer {
        std::shared_ptr<platform::StreamConnection> connection;
        Lane lane = Lane::companion;
        double accepted = 0;
        // When it was admitted (uptime), for its age.
        double admittedAt = 0;
        CompanionFrameDecoder decoder;
        CompanionSession session;
        base::Task watchdog;
        // Ends the connection when it stays silent at a step where a phone speaks at once.
        base::Task progressWatch;
        // The peer's address, whose share of the budgets this connection uses.
        std::string source;
        // Admission order, to find the oldest connection.
        std::uint64_t order = 0;
        // Whole frames, messages or requests heard so far.
        std::uint64_t progress = 0;
        // Exchange steps the host answered: how far along the connection is. Frames that need no
        // answer (a no-op, a media-remote message) do not count.
        std::uint64_t answered = 0;
        // When the host last answered an exchange step (uptime).
        double answeredAt = 0;
        // Whose shares of key work the connection's last start was taken from.
        RemoteSourceLedger::KeyWork keyWork = RemoteSourceLedger::KeyWork::refused;
        bool processing = false;
        bool pendingAudioFeedback = false;
        base::Bytes mrpBuffer;
    };
    struct PendingPairing {
        base::Uuid id;
        base::Uuid connectionID;
        std::shared_ptr<base::OneShotSignal> answer;
    };
    struct LaneListener {
        std::shared_ptr<platform::StreamListener> listener;
        std::unique_ptr<platform::BonjourRegistration> registration;
    };
    // What a batch of bytes found when it arrived.
    struct Arrival {
        base::Uuid id;
        Lane lane = Lane::companion;
        std::string source;
        bool verified = false;
        std::uint64_t generation = 0;
        RemoteIdentity identity;
    };

    explicit AppleTVRemoteServer(Collaborators collaborators);

    base::MainLoop& loop() const { return clock_.loop(); }
    // Runs `body` on the host's loop and resumes the caller on its own.
    template <typename T>
    base::Awaitable<T> onActor(base::Awaitable<T> body);

    // Lifecycle (AppleTVRemoteServer.cpp).
    void emit(AppleTVRemoteEvent::Value event);
    void shutDownAfterOverflow();
    void stopListeners();
    void cancelListeners();
    base::Awaitable<RemoteResult<void>> startOnActor(std::string name, RemoteTrackpadMode mode,
                                                     std::uint64_t revision);
    RemoteResult<void> failStart(std::uint64_t generation, RemoteProtocolError error);
    base::Awaitable<void> stopOnActor();
    base::Awaitable<RemoteResult<std::vector<PairedRemoteController>>> controllersOnActor();
    base::Awaitable<void> setTrackpadModeOnActor(RemoteTrackpadMode mode, std::uint64_t revision);
    base::Awaitable<void> setAudioStateOnActor(double volume, bool muted);
    base::Awaitable<RemoteResult<void>> revokeOnActor(std::set<std::string> identifiers,
                                                      bool everyController);
    base::Awaitable<void> awaitTrustWrite();
    base::Awaitable<RemoteResult<void>> writeTrust(RemoteTrustSnapshot snapshot);
    RemoteResult<void> saveTrust(RemoteTrustSnapshot snapshot);

    // Lanes and advertising (AppleTVRemoteServerLanes.cpp).
    RemoteResult<void> createListener(Lane lane, std::uint64_t generation);
    void handleListenerState(Lane lane, const platform::ListenerState& state, std::uint64_t generation);
    void publishLane(Lane lane);
    void updateAdvertisedServices();

    // The pairing window (AppleTVRemoteServerPairing.cpp).
    RemoteResult<RemotePairingWindow> openPairingWindowOnActor(bool byUser);
    void expirePairingWindow(base::Uuid window);
    void closePairingWindowOnActor();
    base::Awaitable<RemoteResult<RemotePairingWindow>> openPairingWindowTask();
    base::Awaitable<void> closePairingWindowTask();
    base::Awaitable<RemoteResult<std::optional<RemotePairingWindow>>> answerOnActor(base::Uuid request,
                                                                                    bool accept);
    base::Awaitable<RemoteResult<void>> requestAutomaticPairing(base::Uuid connection);
    double nextFailedWindowCooldown();
    // The cooldown as it would be stored now, and taking over a stored one at load.
    RemotePairingCooldown currentCooldown() const;
    void adoptStoredTrust(const RemoteTrustSnapshot& loaded);
    // Writes the cooldown into the trust item when it changed since it was last kept.
    void keepPairingCooldown();

    // Connections (AppleTVRemoteServerConnections.cpp).
    void acceptConnection(std::shared_ptr<platform::StreamConnection> connection, Lane lane,
                          std::uint64_t generation);
    bool makeRoomForNewcomer(const std::string& source);
    // Whether a newcomer may displace the connection, and the short deadline end it: not while
    // its pairing request waits for the user, nor while a pair-setup the window admitted waits
    // for the PIN.
    bool isDisplaceable(base::Uuid id, const Peer& peer) const;
    // A whole frame or message arrived: the short deadline starts again.
    void markHeard(base::Uuid id);
    // Closes the connection unless it has been heard again or verified within the deadline.
    void watchProgress(base::Uuid id);
    // Closes every unverified connection from the address.
    void dropSource(const std::string& source);
    void startWatchdog(base::Uuid id, double delay);
    void expireConnection(base::Uuid id);
    void receiveLoop(base::Uuid id);
    base::Awaitable<void> handleIncomingData(base::Uuid id, std::optional<base::Bytes> bytes, bool complete,
                                             bool failed);
    RemoteResult<bool> handleMediaRemote(Peer& peer, std::span<const std::uint8_t> bytes);
    RemoteResult<bool> handleAirPlay(base::Uuid id, std::span<const std::uint8_t> bytes);
    void sendFrame(base::Uuid id, const CompanionFrame& frame);
    void flushPendingAudioFeedback(base::Uuid id);
    std::optional<RemoteSession> remoteSession(base::Uuid id) const;
    void closeConnection(base::Uuid id);
    bool isCurrent(const Arrival& arrival) const;

    // Companion authentication (AppleTVRemoteServerAuthentication.cpp). Each returns false when
    // the batch must end silently (the run or the connection changed while it waited).
    enum class FrameOutcome { next, silent };
    base::Awaitable<RemoteResult<FrameOutcome>> handleCompanionFrame(const Arrival& arrival,
                                                                     const CompanionFrame& frame);
    base::Awaitable<RemoteResult<void>> admitPairSetupStart(const Arrival& arrival,
                                                            const CompanionFrame& frame);
    base::Awaitable<RemoteResult<FrameOutcome>> completePairSetup(const Arrival& arrival,
                                                                  const PairedRemoteController& paired);
    void logFrame(base::Uuid id, const CompanionFrame& frame) const;
    void reject(const Arrival& arrival, RemoteProtocolError error);

    // Lines about connections that have not proven a key (AppleTVRemoteServerStrangerLog.cpp).
    // A connection's own lines, the reports per address and the lines of addresses that lately
    // proved a key draw on budgets of their own, so a flood of connections never hides which
    // addresses were turned away, nor a phone's own connections.
    enum class StrangerLine { connection, address, phone };
    // Counts a line about a connection from `source`; true when it is to be written.
    bool tellsStranger(const std::string& source, StrangerLine kind = StrangerLine::connection);
    void summariseStrangers(StrangerLine kind, int leftOut);

    base::ControlTimeSource& clock_;
    base::Logger logger_{"org.velmark.Orvanta.AppleTVRemote", "Companion"};
    struct StrangerBudget {
        base::IntervalTally tally{strangerLogInterval, strangerLinesPerInterval};
        base::Task summary;
    };
    std::array<StrangerBudget, 3> strangerLines_;
    // Connections whose acceptance was left out of the log since the last summary.
    int untoldStrangers_ = 0;
    std::shared_ptr<RemoteEventStream> events_ = std::make_shared<RemoteEventStream>();
    std::shared_ptr<RemoteTrustPersistence> store_;
    std::shared_ptr<platform::StreamTransport> transport_;
    std::shared_ptr<platform::BonjourPublisher> publisher_;

    std::optional<RemoteTrustSnapshot> trust_;
    bool trustChanging_ = false;
    std::shared_ptr<base::OneShotSignal> trustWrite_;
    std::set<std::string> revoked_;
    std::uint64_t generation_ = 0;
    std::string name_ = "Orvantis";
    RemoteTrackpadMode mode_ = RemoteTrackpadMode::mouse;
    std::uint64_t modeRevision_ = 0;
    std::optional<RemotePairingWindow> pairing_;
    int pairingFailures_ = 0;
    int pairingAttempts_ = 0;
    base::Task pairingTask_;
    std::optional<PendingPairing> pendingPairing_;
    std::optional<double> automaticPairingBlockedUntil_;
    // Windows in a row that closed with failed attempts; grows the cooldown after the next one.
    int failedWindowStreak_ = 0;
    // What the store holds as far as this host knows (the last load or successful write), and the
    // cooldown written with it.
    std::optional<RemoteTrustSnapshot> storedTrust_;
    int keptStreak_ = 0;
    std::optional<double> keptBlockedUntil_;
    std::map<Lane, LaneListener> listeners_;
    std::set<Lane> ready_;
    bool announced_ = false;
    std::map<base::Uuid, Peer> connections_;
    std::uint64_t admissions_ = 0;
    RemoteSourceLedger sources_;
    double volume_ = 0.5;
    bool muted_ = false;
};

}  // namespace tarnwick
