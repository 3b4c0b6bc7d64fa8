/*
 * Plays the pointer controller from values the test sets, and logs messages, token binds and ended
 * connections. The action decides whether a message counts as a pointer command, and `reply`, if
 * set, then builds the result. Connection IDs are ignored when the active session is asked for or
 * a token is bound.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Pointer/PointerCommandHandling.hpp"
#include "Orvantis/Wire/PointerCommands.hpp"

namespace orvanta::fakes {

// Handles the pointer actions with a scripted reply; records every call.
class RecordingPointerController final : public PointerCommandHandling {
public:
    PointerMessageDisposition handleMessage(const CommandMessage& command, const InboundCommandContext&,
                                            bool remoteControlEnabled) override {
        // Logged before the action is checked, so `handled` also holds commands that are then
        // turned away as not pointer commands.
        handled.push_back({command.action, remoteControlEnabled});
        if (pointerCommandIndex(command.action) == notAPointerCommandIndex)
            return PointerMessageDisposition::notPointer();
        return PointerMessageDisposition::handledWith(reply ? std::optional(reply(command)) : std::nullopt);
    }
    std::optional<std::uint64_t> activeSessionIDForConnection(const base::Uuid&) const override {
        return activeSession;
    }
    bool bindRealtimeToken(const base::Uuid&, std::string_view token) override {
        // Logged even when `bindSucceeds` is false, so refused tokens show up as well.
        boundTokens.emplace_back(token);
        return bindSucceeds;
    }
    void connectionEnded(const std::optional<base::Uuid>& connectionID) override {
        endedConnections.push_back(connectionID);
    }

    struct Handled {
        std::string action;
        bool remoteControlEnabled;
    };
    // None: handled without a reply.
    std::function<CommandResult(const CommandMessage&)> reply;
    std::optional<std::uint64_t> activeSession;
    bool bindSucceeds = true;
    std::vector<Handled> handled;
    std::vector<std::string> boundTokens;
    std::vector<std::optional<base::Uuid>> endedConnections;
};

}  // namespace orvanta::fakes
