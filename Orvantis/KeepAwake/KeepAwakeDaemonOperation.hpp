/*
 * Translates the application's own numbering of the daemon calls into the protocol's enumeration,
 * usable in constant expressions.
 */
#pragma once

#include "Sentrel/KeepAwakeXPCProtocol.hpp"

namespace orvanta {

// The daemon's four calls as the application numbers them.
enum class KeepAwakeDaemonOperation { activate = 0, deactivate = 1, renew = 2, status = 3 };

constexpr sentrel::KeepAwakeCall daemonCall(KeepAwakeDaemonOperation operation) {
    switch (operation) {
        case KeepAwakeDaemonOperation::activate: return sentrel::KeepAwakeCall::activate;
        case KeepAwakeDaemonOperation::deactivate: return sentrel::KeepAwakeCall::deactivate;
        case KeepAwakeDaemonOperation::renew: return sentrel::KeepAwakeCall::renew;
        case KeepAwakeDaemonOperation::status: return sentrel::KeepAwakeCall::status;
    }
    // Reached only by a value cast from outside the four enumerators, such as 7, which is then
    // treated as a status call.
    return sentrel::KeepAwakeCall::status;
}

}  // namespace orvanta
