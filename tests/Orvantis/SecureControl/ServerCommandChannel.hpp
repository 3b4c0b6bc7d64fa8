/*
 * Adapts a SecureControlServer to the CommandChannel interface for tests: results are forwarded to
 * the server, readiness is looked up in its client table, and a realtime pointer request is
 * answered with no parameters. The server is held by reference and must outlive the channel.
 */
#pragma once

#include "Orvantis/SecureControl/CommandChannel.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"

namespace testsupport {

// What the application's facade does with the server, reduced to the channel the pipeline needs.
class ServerCommandChannel final : public orvanta::CommandChannel {
public:
    explicit ServerCommandChannel(orvanta::SecureControlServer& server) : server_(server) {}
    bool sendResult(const orvanta::CommandResult& result, const base::Uuid& connectionID,
                    std::string_view deviceID) override {
        return server_.sendResult(result, connectionID, deviceID);
    }
    bool hasReadyConnection(const orvanta::InboundCommandContext& context) const override {
        auto found = server_.clients().find(context.connectionID);
        // The find result is tested before it is dereferenced; a connection that is ready but
        // belongs to another device does not count.
        return found != server_.clients().end() &&
               found->second->state.kind == orvanta::ConnectionRouteState::Kind::ready &&
               found->second->deviceID == context.deviceID;
    }
    void startPointerRealtimeTransport(
        std::uint64_t, const orvanta::InboundCommandContext&,
        std::function<void(std::optional<orvanta::PointerSessionParameters>)> completion) override {
        // Runs before this call returns, so the caller must tolerate a synchronous completion.
        completion(std::nullopt);
    }

private:
    orvanta::SecureControlServer& server_;
};

}  // namespace testsupport
