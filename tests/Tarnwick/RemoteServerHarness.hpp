/*
 * Runs a remote server in tests without real time, sockets or storage. The harness builds the
 * server on a virtual loop, a scripted transport and a trust store in memory, and tests then act
 * on it through coroutines, simulated connections and steps of virtual time. Work queued on the
 * loop makes progress only when it is polled, so the helpers that change something settle the loop
 * before they return. A test normally calls startReady first, because the lane helpers index the
 * listeners which that start opened.
 */
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Simulated/ScriptedStreamTransport.hpp"
#include "Support/VirtualLoop.hpp"
#include "Tarnwick/AppleTVRemoteServer.hpp"
#include "Tarnwick/CompanionCrypto.hpp"

namespace tarnwicktest {

// A trust store in memory that can be told to fail.
class MemoryTrustStore final : public tarnwick::RemoteTrustPersistence {
public:
    // The attempt is counted even when it fails. The first successful load on an empty store
    // creates an identity and keeps it, so later loads return the same one.
    tarnwick::RemoteResult<tarnwick::RemoteTrustSnapshot> load() override {
        ++loads;
        if (failLoad) return tarnwick::failure(tarnwick::RemoteProtocolError::persistence);
        if (!stored) stored = tarnwick::RemoteTrustSnapshot{tarnwick::makeRemoteIdentity(), {}};
        return *stored;
    }
    // A failed save leaves the stored snapshot as it was, so a test can check what survives the
    // failure.
    tarnwick::RemoteResult<void> save(const tarnwick::RemoteTrustSnapshot& snapshot) override {
        ++saves;
        if (failSave) return tarnwick::failure(tarnwick::RemoteProtocolError::persistence);
        stored = snapshot;
        return {};
    }

    std::optional<tarnwick::RemoteTrustSnapshot> stored;
    bool failLoad = false;
    bool failSave = false;
    int loads = 0;
    int saves = 0;
};

// The server on a virtual loop with scripted lanes.
struct RemoteServerHarness {
    testsupport::VirtualLoop loop;
    std::shared_ptr<platform::ScriptedStreamTransport> transport =
        std::make_shared<platform::ScriptedStreamTransport>();
    std::shared_ptr<MemoryTrustStore> store = std::make_shared<MemoryTrustStore>();
    // Declared last because its initializer uses the loop, the store and the transport, and
    // members are built in order of declaration.
    std::shared_ptr<tarnwick::AppleTVRemoteServer> server =
        tarnwick::AppleTVRemoteServer::make({loop.clock, store, transport, nullptr});

    // The server goes first and the loop is polled once more, so that handlers queued by its
    // teardown run while the loop and the transport still exist.
    ~RemoteServerHarness() {
        server.reset();
        loop.poll();
    }

    // Runs one operation to its end on the virtual loop.
    template <typename T>
    T run(base::Awaitable<T> operation) {
        std::optional<T> result;
        // The handler writes into a local by reference, which works because this function keeps
        // polling until the value arrives.
        boost::asio::co_spawn(loop.loop.executor(), std::move(operation),
                              [&result](std::exception_ptr, T value) { result = std::move(value); });
        for (int i = 0; i < 1000 && !result; ++i) loop.poll();
        EXPECT_TRUE(result.has_value()) << "operation did not finish";
        return std::move(*result);
    }
    void run(base::Awaitable<void> operation) {
        bool done = false;
        boost::asio::co_spawn(loop.loop.executor(), std::move(operation),
                              [&done](std::exception_ptr) { done = true; });
        // The bound turns an operation that never ends into a failed expectation instead of a
        // hanging test.
        for (int i = 0; i < 1000 && !done; ++i) loop.poll();
        EXPECT_TRUE(done) << "operation did not finish";
    }

    // Starts the host and reports every lane ready.
    void startReady(std::string name = "Test Mac") {
        ASSERT_TRUE(run(server->start(std::move(name), tarnwick::RemoteTrackpadMode::mouse, 1)).has_value());
        settle();
        // One start opens three listeners and older ones stay in the list, so after a second start
        // the current ones are at indexes 3 to 5.
        for (std::size_t i = transport->listeners.size() - 3; i < transport->listeners.size(); ++i) {
            transport->listeners[i]->report({platform::ListenerState::Kind::ready, std::nullopt});
        }
        settle();
    }

    // The numeric value of the lane is its offset within the newest three listeners: with six
    // listeners, value 1 picks index 4.
    std::shared_ptr<platform::ScriptedStreamListener> lane(tarnwick::Lane lane) {
        return transport->listeners.at(transport->listeners.size() - 3 + static_cast<std::size_t>(lane));
    }
    std::shared_ptr<platform::ScriptedStreamConnection> connect(tarnwick::Lane which) {
        auto connection = lane(which)->connect();
        settle();
        return connection;
    }

    // One handler may queue another, so a single poll is not enough to let a chain of them finish.
    void settle() {
        for (int i = 0; i < 20; ++i) loop.poll();
    }
    void advance(double seconds) {
        loop.advance(seconds);
        settle();
    }

    std::vector<tarnwick::AppleTVRemoteEvent> takeEvents() {
        std::vector<tarnwick::AppleTVRemoteEvent> events;
        while (auto event = server->events()->tryTake()) events.push_back(std::move(*event));
        return events;
    }
    // This drains the whole queue and drops events of other types. To check two types from the
    // same step, call takeEvents once and sort them there.
    template <typename E>
    std::vector<E> take() {
        std::vector<E> matching;
        for (auto& event : takeEvents()) {
            if (auto* value = std::get_if<E>(&event.value)) matching.push_back(*value);
        }
        return matching;
    }

    tarnwick::AppleTVRemoteServer::Snapshot state() const { return server->snapshot(); }
};

}  // namespace tarnwicktest
