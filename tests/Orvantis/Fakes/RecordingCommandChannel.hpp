/*
 * Stands in for the command channel and keeps its traffic in memory. Results are logged and
 * reported as sent even while `ready` is false, since that flag feeds the connection query alone.
 * A negotiation stays open until the test calls its stored completion, with parameters or with
 * nullopt.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/SecureControl/CommandChannel.hpp"

namespace orvanta::fakes {

// Records every result sent and every realtime negotiation started; a test finishes a
// negotiation by calling its completion.
class RecordingCommandChannel final : public CommandChannel {
public:
    struct Sent {
        CommandResult result;
        base::Uuid connectionID;
        std::string deviceID;
    };
    struct Negotiation {
        std::uint64_t sessionID;
        InboundCommandContext context;
        std::function<void(std::optional<PointerSessionParameters>)> completion;
    };

    bool sendResult(const CommandResult& result, const base::Uuid& connectionID,
                    std::string_view deviceID) override {
        sent.push_back({result, connectionID, std::string(deviceID)});
        return true;
    }
    bool hasReadyConnection(const InboundCommandContext&) const override { return ready; }
    void startPointerRealtimeTransport(
        std::uint64_t sessionID, const InboundCommandContext& context,
        std::function<void(std::optional<PointerSessionParameters>)> completion) override {
        // Nothing is called back from here, so the caller has to cope with a negotiation that is
        // still pending when this returns.
        negotiations.push_back({sessionID, context, std::move(completion)});
    }

    bool ready = true;
    std::vector<Sent> sent;
    std::vector<Negotiation> negotiations;
};

}  // namespace orvanta::fakes
