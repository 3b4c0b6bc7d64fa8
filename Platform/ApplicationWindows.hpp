#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One top-level window of an application as the accessibility service lists it. `identity` names
// the very window object (its bus name and object path): a window closed and opened again is
// another one. `standard` is a normal application window (not a dialog, panel or menu); none
// when the window's role could not be read as a role.
struct ApplicationWindow {
    std::string identity{};
    std::optional<bool> standard{};
};

struct ApplicationWindowsError {
    enum class Kind { notPermitted, listFailed, malformed, roleFailed };
    Kind kind = Kind::listFailed;
    int code = 0;  // the service's error code, negative
};

// The top-level windows of one process through the accessibility service, each question bounded
// by a short time-out. Blocking: called from the inspector's own worker thread only.
class ApplicationWindows {
public:
    virtual ~ApplicationWindows() = default;
    // At most `limit` windows; more is `malformed`.
    virtual std::expected<std::vector<ApplicationWindow>, ApplicationWindowsError> windows(
        std::int32_t pid, std::size_t limit) = 0;
};

}  // namespace platform
