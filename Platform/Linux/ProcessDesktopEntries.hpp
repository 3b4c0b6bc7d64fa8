#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The installed desktop entry a running process belongs to, never taken from what its windows
// call themselves. In order:
// - a process the desktop started from an entry carries that entry's file in its environment
//   (GIO_LAUNCHED_DESKTOP_FILE), counted only for the very process it was launched as
//   (GIO_LAUNCHED_DESKTOP_FILE_PID), since its children inherit it;
// - a sandboxed application carries its identifier (FLATPAK_ID);
// - otherwise the one entry whose Exec program is the process's executable file; none when no
//   entry or several name it.
// Answers are kept per process (identifier and start), so the entry folders are read again only
// for a process not seen before.
class ProcessDesktopEntries {
public:
    struct Options {
        std::filesystem::path procRoot = "/proc";
        // The folders that hold "applications/"; empty: the XDG data folders.
        std::vector<std::filesystem::path> dataFolders{};
        // Where a program named without a path is looked up; empty: $PATH.
        std::vector<std::filesystem::path> searchPath{};
    };

    struct Entry {
        std::string identifier;
        std::filesystem::path file;
        std::optional<std::string> name{};
        bool operator==(const Entry&) const = default;
    };

    explicit ProcessDesktopEntries(Options options);

    // `start` tells a process from a later one under the same identifier.
    std::optional<Entry> entryOf(std::int32_t processIdentifier, double start) const;

private:
    std::optional<Entry> fromEnvironment(std::int32_t processIdentifier) const;
    std::optional<Entry> fromExecutable(std::int32_t processIdentifier) const;
    std::optional<Entry> entryFile(const std::string& identifier) const;
    std::optional<std::filesystem::path> resolveProgram(const std::string& program) const;

    Options options_;
    mutable std::mutex lock_;
    mutable std::map<std::pair<std::int32_t, double>, std::optional<Entry>> known_;
};

}  // namespace platform
