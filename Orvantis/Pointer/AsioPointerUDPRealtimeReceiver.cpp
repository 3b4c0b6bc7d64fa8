#include "Orvantis/Pointer/AsioPointerUDPRealtimeReceiver.hpp"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"
#include "Orvantis/Pointer/PointerTrace.hpp"

namespace orvanta {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// Motion packets waiting for the main loop. Filled on the socket thread, drained on the main loop.
struct AsioPointerUDPRealtimeReceiver::Gate {
    struct Item {
        base::Bytes packet;
        std::uint64_t receivedAtMicros = 0;
    };
    std::mutex lock;
    std::deque<Item> pending;
    bool isScheduled = false;
    bool isCancelled = false;
};

// Everything the socket thread touches. Only that thread reads or writes it, except the gate.
struct AsioPointerUDPRealtimeReceiver::Worker {
    // An endpoint that sent a datagram whose seal held.
    struct Activity {
        double authenticatedAt = 0;  // the last accepted datagram
        double windowStart = 0;
        std::size_t packetCount = 0;
    };

    std::uint64_t sessionID = 0;
    std::uint32_t noncePrefix = 0;
    RealtimeKey motionKey{};
    RealtimeKey cadenceProbeKey{};
    PointerRealtimeReplayGuard motionReplayGuard;
    PointerRealtimeReplayGuard cadenceProbeReplayGuard;
    bool isCancelled = false;
    std::function<double()> uptime;

    asio::io_context context;
    std::optional<udp::socket> socket;
    udp::endpoint sender;
    std::array<std::uint8_t, 2048> buffer{};
    std::map<udp::endpoint, Activity> peers;

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Posts a drain or a probe notice to the main loop.
    std::function<void()> scheduleDrain;
    std::function<void()> noteProbe;

    void receive() {
        socket->async_receive_from(
            asio::buffer(buffer), sender, [this](boost::system::error_code error, std::size_t size) {
                if (error == asio::error::operation_aborted || isCancelled || !socket) return;
                if (!error && size > 0) {
                    const auto stamp = pointerBenchmarkMicros(uptime());
                    handleDatagram(sender, std::span<const std::uint8_t>(buffer.data(), size), stamp);
                }
                // A UDP receive error (an ICMP report, a truncated read) ends that peer only.
                if (error) peers.erase(sender);
                receive();
            });
    }

    // The endpoint of a datagram whose seal held, made a peer if it is not one yet; when all places
    // are taken, the peer that proved itself least recently gives way.
    Activity& admit(const udp::endpoint& from, double now) {
        if (auto found = peers.find(from); found != peers.end()) return found->second;
        if (peers.size() >= maximumPeers) {
            auto oldest = std::ranges::min_element(
                peers, {}, [](const auto& entry) { return entry.second.authenticatedAt; });
            peers.erase(oldest);
        }
        return peers.emplace(from, Activity{.authenticatedAt = now, .windowStart = now, .packetCount = 0})
            .first->second;
    }

    // The seal is checked before an endpoint is remembered or charged: a datagram's source is
    // whatever its sender wrote there. An unproven datagram that made a peer of its endpoint would
    // let anyone who names the phone's own address and port, once and early, have every later
    // datagram of the phone dropped as coming from a stranger that never proved itself; charged
    // to it, a flood of them would spend the phone's budget. So only a key holder's datagrams
    // make a peer and count against its rate, and a stranger's cost one header check and at
    // most one seal check each.
    void handleDatagram(const udp::endpoint& from, std::span<const std::uint8_t> datagram,
                        std::uint64_t stamp) {
        if (isCancelled) return;
        const double now = uptime();
        const auto header = parseRealtimeDatagramHeader(datagram);
        if (!header || header->sessionID != sessionID) return;
        const bool motion = header->kind == RealtimeDatagramKind::motion;
        auto opened =
            motion ? openMotionDatagram(*header, datagram) : openCadenceProbeDatagram(*header, datagram);
        if (!opened) return;

        Activity& activity = admit(from, now);
        if (now - activity.windowStart >= 1.0) {
            activity.windowStart = now;
            activity.packetCount = 0;
        } else if (activity.packetCount >= datagramsPerSecond) {
            return;
        }
        ++activity.packetCount;
        activity.authenticatedAt = now;
        if (motion) {
            motionReplayGuard.record(header->packetNumber);
            enqueue(std::move(*opened), stamp);
        } else {
            cadenceProbeReplayGuard.record(header->packetNumber);
            noteProbe();
        }
    }

    // The motion packet a datagram carries when its seal holds and its number is new.
    std::optional<base::Bytes> openMotionDatagram(const RealtimeDatagramHeader& header,
                                                  std::span<const std::uint8_t> datagram) {
        if (header.packetNumber == 0 || !motionReplayGuard.admits(header.packetNumber)) return std::nullopt;
        if (datagram.size() != realtimeMotionDatagramSize) return std::nullopt;
        auto opened =
            openRealtimeDatagram(datagram, sessionID, RealtimeDatagramKind::motion, noncePrefix, motionKey);
        if (!opened || opened->plaintext.size() != motionPacketSize || !isMotionPacket(opened->plaintext))
            return std::nullopt;
        return std::move(opened->plaintext);
    }

    // The probe's body when its seal holds and its number is new.
    std::optional<base::Bytes> openCadenceProbeDatagram(const RealtimeDatagramHeader& header,
                                                        std::span<const std::uint8_t> datagram) {
        if (header.packetNumber == 0 || !cadenceProbeReplayGuard.admits(header.packetNumber))
            return std::nullopt;
        if (datagram.size() != realtimeProbeDatagramSize) return std::nullopt;
        auto opened = openRealtimeDatagram(datagram, sessionID, RealtimeDatagramKind::cadenceProbe,
                                           noncePrefix, cadenceProbeKey);
        if (!opened || !parseCadenceProbePayload(opened->plaintext)) return std::nullopt;
        return std::move(opened->plaintext);
    }

    void enqueue(base::Bytes packet, std::uint64_t stamp) {
        bool schedule = false;
        {
            std::lock_guard held(gate->lock);
            if (gate->isCancelled) return;
            while (gate->pending.size() >= gateCapacity) gate->pending.pop_front();
            gate->pending.push_back({std::move(packet), stamp});
            schedule = !std::exchange(gate->isScheduled, true);
        }
        if (schedule) scheduleDrain();
    }

    void cancel() {
        isCancelled = true;
        motionReplayGuard.reset();
        cadenceProbeReplayGuard.reset();
        peers.clear();
        if (socket) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    }
};

namespace {

void markInteractive(udp::socket& socket, bool v6) {
    // Expedited forwarding (DSCP 46); a system that refuses it keeps best effort.
    const int trafficClass = 46 << 2;
    if (v6)
        ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_TCLASS, &trafficClass, sizeof trafficClass);
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_TOS, &trafficClass, sizeof trafficClass);
}

}  // namespace

PointerUDPRealtimeReceiver::Made AsioPointerUDPRealtimeReceiver::make(Inputs inputs, base::MainLoop& loop,
                                                                      Settings settings) {
    if (auto usable = checkInputs(inputs); !usable) return std::unexpected(usable.error());
    auto motionKey = deriveRealtimeKey(inputs.keyMaterial, inputs.sessionID, motionKeyInfo);
    auto probeKey = deriveRealtimeKey(inputs.keyMaterial, inputs.sessionID, cadenceProbeKeyInfo);
    if (!motionKey || !probeKey) return std::unexpected(CreationError::invalidKeyMaterial);
    auto worker = std::make_shared<Worker>();
    worker->sessionID = inputs.sessionID;
    worker->noncePrefix = inputs.noncePrefix;
    worker->motionKey = *motionKey;
    worker->cadenceProbeKey = *probeKey;
    if (!settings.uptime) {
        auto clock = base::SystemTimeSource::shared();
        settings.uptime = [clock] { return clock->uptime(); };
    }
    worker->uptime = settings.uptime;
    return std::make_shared<AsioPointerUDPRealtimeReceiver>(std::move(inputs), loop, std::move(settings),
                                                            std::move(worker));
}

PointerUDPRealtimeReceiver::Factory AsioPointerUDPRealtimeReceiver::factory(
    base::MainLoop& loop, std::function<Settings()> settings) {
    return [&loop, settings = std::move(settings)](Inputs inputs) {
        return make(std::move(inputs), loop, settings());
    };
}

AsioPointerUDPRealtimeReceiver::AsioPointerUDPRealtimeReceiver(Inputs inputs, base::MainLoop& loop,
                                                               Settings settings,
                                                               std::shared_ptr<Worker> worker)
    : PointerUDPRealtimeReceiver(inputs.context),
      loop_(loop),
      settings_(std::move(settings)),
      context_(std::move(inputs.context)),
      delivery_(std::move(inputs.delivery)),
      worker_(std::move(worker)) {
    // Drains hold the receiver only weakly: one that arrives after the receiver is gone does nothing.
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Gate> weakGate = worker_->gate;
    auto* self = this;
    auto drain = std::make_shared<std::function<void()>>();
    *drain = [alive, weakGate, self, &loop, weakDrain = std::weak_ptr(drain)] {
        auto gate = weakGate.lock();
        if (alive.expired() || !gate) return;
        for (std::size_t delivered = 0; delivered < drainBatch; ++delivered) {
            Gate::Item item;
            {
                std::lock_guard held(gate->lock);
                if (gate->isCancelled || gate->pending.empty()) {
                    gate->pending.clear();
                    gate->isScheduled = false;
                    return;
                }
                item = std::move(gate->pending.front());
                gate->pending.pop_front();
            }
            self->deliver(std::move(item.packet), item.receivedAtMicros);
            if (alive.expired()) return;
        }
        std::lock_guard held(gate->lock);
        if (gate->isCancelled) gate->pending.clear();
        if (gate->isCancelled || gate->pending.empty()) {
            gate->isScheduled = false;
            return;
        }
        if (auto again = weakDrain.lock()) loop.post([again] { (*again)(); });
    };
    worker_->scheduleDrain = [&loop, drain] { loop.post([drain] { (*drain)(); }); };
    worker_->noteProbe = [&loop] { loop.post([] { PointerBenchmarkRecorder::shared(); }); };
}

AsioPointerUDPRealtimeReceiver::~AsioPointerUDPRealtimeReceiver() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

void AsioPointerUDPRealtimeReceiver::start(StartCompletion completion) {
    if (started_ || cancelled_) {
        completion(std::unexpected(SecureControlError::pointerTransportUnavailable()));
        return;
    }
    started_ = true;
    auto& worker = *worker_;
    boost::system::error_code error;
    bool v6 = true;
    udp::socket socket(worker.context);
    socket.open(udp::v6(), error);
    if (!error) socket.set_option(asio::ip::v6_only(false), error);
    if (!error) socket.bind(udp::endpoint(udp::v6(), 0), error);
    if (error) {
        // A system without IPv6 still serves IPv4 phones.
        v6 = false;
        boost::system::error_code closing;
        socket.close(closing);
        error.clear();
        socket.open(udp::v4(), error);
        if (!error) socket.bind(udp::endpoint(udp::v4(), 0), error);
    }
    if (error) {
        completion(std::unexpected(platform::TransportError{platform::TransportError::Domain::posix,
                                                            error.value(), error.message()}));
        return;
    }
    if (settings_.interactiveTrafficClass) markInteractive(socket, v6);
    const auto port = socket.local_endpoint(error).port();
    worker.socket.emplace(std::move(socket));
    startCompletion_ = std::move(completion);
    thread_ = std::thread([worker = worker_] {
        worker->receive();
        worker->context.run();
    });
    // The socket is bound, so the listener is ready; the report still comes on a later loop turn,
    // as a listener's would, and a cancel before it answers the start instead.
    std::weak_ptr<bool> alive = alive_;
    loop_.post([alive, this, port] {
        if (alive.expired() || cancelled_ || !startCompletion_) return;
        auto completion = std::exchange(startCompletion_, nullptr);
        if (port == 0)
            completion(std::unexpected(SecureControlError::pointerTransportUnavailable()));
        else
            completion(port);
    });
}

void AsioPointerUDPRealtimeReceiver::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    {
        std::lock_guard held(worker_->gate->lock);
        worker_->gate->isCancelled = true;
        worker_->gate->pending.clear();
    }
    if (auto completion = std::exchange(startCompletion_, nullptr))
        completion(std::unexpected(SecureControlError::disconnected()));
    // The socket thread holds the worker until it ends, and the receiver joins that thread, so the
    // worker outlives this handler; capturing it strongly would tie it to its own context.
    asio::post(worker_->context, [worker = worker_.get()] {
        worker->cancel();
        worker->context.stop();
    });
}

void AsioPointerUDPRealtimeReceiver::deliver(base::Bytes packet, std::uint64_t receivedAtMicros) {
    if (cancelled_ || !delivery_) return;
    InboundCommandContext context = context_;
    context.routeKind = ConnectionRouteKind::udpRealtime;
    context.socketReceivedAtMicros = receivedAtMicros;
    context.requiresBoundCommandSignature = false;
    context.isWithinCommandWindow = true;
    delivery_(packet, context);
}

}  // namespace orvanta
