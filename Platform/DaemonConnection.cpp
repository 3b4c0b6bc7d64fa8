/*
 * Turns connection failures into standard error codes: the enum value travels as an int beside one
 * shared category, which casts it back to choose the text.
 */
#include "Platform/DaemonConnection.hpp"

namespace platform {
namespace {

class DaemonConnectionCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "daemon connection"; }
    std::string message(int value) const override {
        switch (static_cast<DaemonConnectionError>(value)) {
            case DaemonConnectionError::socketMissing: return "the daemon's socket is missing";
            case DaemonConnectionError::notListening: return "nothing listens on the daemon's socket";
            case DaemonConnectionError::notPermitted:
                return "the daemon's socket does not admit this account";
            case DaemonConnectionError::untrusted: return "the socket is not the system daemon's";
            case DaemonConnectionError::refusedByDaemon: return "the daemon refused this client";
        }
        // Reached for a number outside the enum, such as 0, since the values start at 1.
        return "unknown daemon connection error";
    }
};

}  // namespace

const std::error_category& daemonConnectionCategory() {
    // Error codes compare categories by address, so all of them must share this one instance,
    // built on first use.
    static const DaemonConnectionCategory category;
    return category;
}

// Argument-dependent lookup finds this when an enumerator converts to std::error_code.
std::error_code make_error_code(DaemonConnectionError error) {
    return {static_cast<int>(error), daemonConnectionCategory()};
}

}  // namespace platform
