#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What an installed application's desktop entry declares for handing it URLs.
struct DesktopEntryFacts {
    std::vector<std::string> mimeTypes{};      // "x-scheme-handler/qqlive" and the like
    std::optional<std::string> version{};      // X-AppVersion
    std::optional<std::string> build{};        // Version
    std::vector<std::string> execArguments{};  // the Exec line's words before its field codes
};

// Handing a URL to exactly one running copy of a desktop application, in the background and
// without asking the user, and finding its running copies. Every call may block on the session
// bus, /proc or a short-lived child: call it off the main loop, except where a caller accepts
// the bounded cost.
class ApplicationUrlDelivery {
public:
    virtual ~ApplicationUrlDelivery() = default;

    virtual std::optional<DesktopEntryFacts> entryFacts(const std::filesystem::path& entry) = 0;
    // The running processes of an application: the owner of its desktop id on the session bus,
    // and the processes started from its entry's Exec line; ascending, each once.
    virtual std::vector<std::int32_t> runningProcesses(const std::string& desktopId,
                                                       const std::filesystem::path& entry) = 0;
    // When the process started (wall-clock seconds); none when it is gone.
    virtual std::optional<double> processStart(std::int32_t pid) = 0;
    // Opens `url` in the running copy: org.freedesktop.Application.Open on the desktop id's bus
    // name with no activation token (so nothing is raised); where nobody owns the name, the
    // entry's own Exec line with the URL, which a single-instance application forwards to its
    // running copy. The answer is the process that took the URL; none on any failure.
    virtual std::optional<std::int32_t> open(const std::string& desktopId, const std::filesystem::path& entry,
                                             const std::string& url) = 0;
};

}  // namespace platform
