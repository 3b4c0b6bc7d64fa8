#pragma once

#include <string_view>

namespace orvanta {

// What a refused pointer command answers, in the phone's own texts.
struct PointerError {
    static constexpr std::string_view invalidPayload = "POINTER_INVALID_PAYLOAD";
    static constexpr std::string_view protocolUnsupported = "POINTER_PROTOCOL_UNSUPPORTED";
    static constexpr std::string_view sessionBusy = "POINTER_SESSION_BUSY";
    static constexpr std::string_view invalidSession = "POINTER_INVALID_SESSION";
    static constexpr std::string_view actionExpired = "POINTER_ACTION_EXPIRED";
    static constexpr std::string_view actionFailed = "POINTER_ACTION_FAILED";
    static constexpr std::string_view transportRequired = "POINTER_TRANSPORT_REQUIRED";
    static constexpr std::string_view benchmarkDisabled = "POINTER_BENCHMARK_DISABLED";
    static constexpr std::string_view permissionRequired = "PERMISSION_REQUIRED: PostEvent access required";
    static constexpr std::string_view remoteControlDisabled = "Remote control is disabled";
};

// Why a session ended or its held input was let go; recorded as the detail of the release event.
struct PointerReleaseReason {
    static constexpr std::string_view sessionReplaced = "session-replaced";
    static constexpr std::string_view sessionEnded = "session-ended";
    static constexpr std::string_view connectionEnded = "connection-ended";
    static constexpr std::string_view remoteControlDisabled = "remote-control-disabled";
    static constexpr std::string_view cleanup = "cleanup";
    static constexpr std::string_view watchdogInputRelease = "watchdog-input-release";
};

}  // namespace orvanta
