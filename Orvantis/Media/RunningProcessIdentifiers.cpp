/*
 * Finds the current user's processes that run a named application by scanning a process table laid
 * out like /proc. One form fixes the root, another does the scan, and the form that takes the
 * application list scans again under the program name from the desktop entry and merges both
 * results. The identifiers come back in ascending order, and a root that cannot be opened gives an
 * empty list instead of an error.
 */
#include "Orvantis/Media/RunningProcessIdentifiers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace orvanta {

std::vector<std::int32_t> runningProcessIdentifiers(std::string_view bundleIdentifier) {
    return runningProcessIdentifiers(bundleIdentifier, "/proc");
}

std::vector<std::int32_t> runningProcessIdentifiers(std::string_view bundleIdentifier,
                                                    const std::filesystem::path& procRoot) {
    std::vector<std::int32_t> found;
    // A name that could reach outside one path component never matches anything.
    if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string_view::npos) return found;
    std::error_code error;
    const auto user = ::getuid();
    for (const auto& entry : std::filesystem::directory_iterator(procRoot, error)) {
        const auto name = entry.path().filename().string();
        std::int32_t pid = 0;
        const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name has to be a positive number: "self" does not parse, and "12ab" stops at
        // the letter before the end, so both are skipped.
        if (parsed != std::errc{} || end != name.data() + name.size() || pid <= 0) continue;
        struct stat status {};
        // A process may exit during the scan, so a failed stat skips the entry and the scan goes
        // on.
        if (::stat(entry.path().c_str(), &status) != 0 || status.st_uid != user) continue;
        std::error_code linkError;
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        std::string command;
        std::ifstream commFile(entry.path() / "comm");
        std::getline(commFile, command);
        // Either name is enough, since the exe link may be unreadable. Linux cuts comm to 15
        // characters, so a longer name matches through the executable alone.
        if ((!linkError && executable.filename() == bundleIdentifier) || command == bundleIdentifier)
            found.push_back(pid);
    }
    std::ranges::sort(found);
    return found;
}

std::vector<std::int32_t> runningProcessIdentifiers(std::string_view bundleIdentifier,
                                                    const platform::DesktopApplications& applications,
                                                    const std::filesystem::path& procRoot) {
    auto found = runningProcessIdentifiers(bundleIdentifier, procRoot);
    if (bundleIdentifier.empty()) return found;
    const auto entry = applications.locateApplication(std::string(bundleIdentifier));
    if (!entry) return found;
    const auto info = applications.bundleInfo(*entry);
    // A program named like the identifier was covered by the first scan.
    if (!info || !info->programName || *info->programName == bundleIdentifier) return found;
    for (const auto pid : runningProcessIdentifiers(*info->programName, procRoot)) {
        // One process can match under both names, by executable and by command name, and is listed
        // once.
        if (std::ranges::find(found, pid) == found.end()) found.push_back(pid);
    }
    std::ranges::sort(found);
    return found;
}

}  // namespace orvanta
