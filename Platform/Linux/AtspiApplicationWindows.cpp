/*
 * Finds the application owned by a process ID among the children of the AT-SPI desktop and returns
 * one entry for each of its children. A call first asks the shared service whether accessibility
 * is usable, then holds one library turn for the whole walk. Failures come back as an error kind
 * with a code, and no partial list is returned.
 */
#include "Platform/Linux/AtspiApplicationWindows.hpp"

#include <atspi/atspi.h>

namespace platform {
namespace {

// Desktop children from index 512 on are not examined, so a process found only there is reported
// as listFailed.
constexpr int atspiWindowsMaximumApplications = 512;

struct AtspiWindowsRef {
    AtspiAccessible* object = nullptr;
    ~AtspiWindowsRef() {
        if (object) g_object_unref(object);
    }
};

// Consumes the error, so the caller must not touch it afterwards. The result is always negative:
// code 5 gives -5, while code 0 or no error gives -1.
int atspiWindowsErrorCode(GError* error) {
    const int code = error ? -(error->code == 0 ? 1 : std::abs(error->code)) : -1;
    if (error) g_error_free(error);
    return code;
}

// Joins bus name and object path, so ":1.42" and "/a/7" give ":1.42:/a/7"; a missing part becomes
// empty text.
std::string atspiWindowIdentity(AtspiAccessible* window) {
    auto* object = ATSPI_OBJECT(window);
    const char* bus = object->app && object->app->bus_name ? object->app->bus_name : "";
    const char* path = object->path ? object->path : "";
    return std::string(bus) + ":" + path;
}

}  // namespace

// A null service is accepted here and makes windows() answer notPermitted.
AtspiApplicationWindows::AtspiApplicationWindows(std::shared_ptr<AtspiAccessibleText> service)
    : service_(std::move(service)) {}

std::expected<std::vector<ApplicationWindow>, ApplicationWindowsError> AtspiApplicationWindows::windows(
    std::int32_t pid, std::size_t limit) {
    using Kind = ApplicationWindowsError::Kind;
    if (!service_ || !service_->isAvailable() || !service_->isTrusted()) {
        return std::unexpected(ApplicationWindowsError{Kind::notPermitted, 0});
    }
    // The library is shared with the other accessibility users of the process, on other threads.
    AtspiAccessibleText::LibraryTurn turn;
    // Declared after the turn, so this reference and the later ones are released while the turn is
    // still held.
    AtspiWindowsRef desktop{atspi_get_desktop(0)};
    if (!desktop.object) return std::unexpected(ApplicationWindowsError{Kind::listFailed, -1});
    GError* error = nullptr;
    const int applications = atspi_accessible_get_child_count(desktop.object, &error);
    if (error)
        return std::unexpected(ApplicationWindowsError{Kind::listFailed, atspiWindowsErrorCode(error)});
    AtspiWindowsRef application;
    for (int i = 0; i < std::min(applications, atspiWindowsMaximumApplications) && !application.object; ++i) {
        AtspiWindowsRef candidate{atspi_accessible_get_child_at_index(desktop.object, i, &error)};
        if (error) {
            // GLib calls need a null error on entry, so it is cleared before the next candidate;
            // one unresponsive application does not end the search.
            g_clear_error(&error);
            continue;
        }
        if (!candidate.object) continue;
        const auto owner = atspi_accessible_get_process_id(candidate.object, &error);
        if (error) {
            g_clear_error(&error);
            continue;
        }
        // The swap hands over the reference: the candidate is left with null and releases nothing,
        // and the filled application ends the loop.
        if (static_cast<std::int32_t>(owner) == pid) std::swap(application.object, candidate.object);
    }
    // An application that is not on the accessibility bus shows no windows to read.
    if (!application.object) return std::unexpected(ApplicationWindowsError{Kind::listFailed, -25204});
    const int count = atspi_accessible_get_child_count(application.object, &error);
    if (error)
        return std::unexpected(ApplicationWindowsError{Kind::listFailed, atspiWindowsErrorCode(error)});
    // Exceeding the limit fails instead of truncating: with a limit of 4, four children pass and
    // five are malformed.
    if (count < 0 || static_cast<std::size_t>(count) > limit) {
        return std::unexpected(ApplicationWindowsError{Kind::malformed, 0});
    }
    std::vector<ApplicationWindow> windows;
    for (int i = 0; i < count; ++i) {
        AtspiWindowsRef window{atspi_accessible_get_child_at_index(application.object, i, &error)};
        if (error || !window.object) return std::unexpected(ApplicationWindowsError{Kind::malformed, 0});
        const auto role = atspi_accessible_get_role(window.object, &error);
        if (error)
            return std::unexpected(ApplicationWindowsError{Kind::roleFailed, atspiWindowsErrorCode(error)});
        windows.push_back({atspiWindowIdentity(window.object), role == ATSPI_ROLE_FRAME});
    }
    return windows;
}

}  // namespace platform
