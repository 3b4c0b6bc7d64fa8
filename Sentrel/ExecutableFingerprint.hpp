#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sentrel {

// The file status of the program at `path` (following links) as "device:inode:size:seconds:
// nanoseconds" of its modification time; absent when it cannot be read.
std::optional<std::string> executableFingerprint(const std::filesystem::path& path);

// Notices that the program file a process started from was replaced or changed on disk.
class ExecutableFingerprint {
public:
    explicit ExecutableFingerprint(std::filesystem::path path)
        : path_(std::move(path)), atStart_(executableFingerprint(path_)) {}

    // A file that could not be examined at start but can now counts as changed.
    bool changed() const { return executableFingerprint(path_) != atStart_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> atStart_;
};

}  // namespace sentrel
