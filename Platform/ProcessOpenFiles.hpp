#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One descriptor another process holds open, as the kernel reports it under /proc/<pid>: the
// path it was opened under, the file's device and inode (of the open file itself, not of
// whatever now has that name), the file type and the open flags.
struct OpenFileDescription {
    int descriptor = -1;
    std::string path{};  // absolute; empty when the descriptor names no file in a folder
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    mode_t mode = 0;
    int flags = 0;  // O_ACCMODE and the other open flags

    bool isRegular() const;
    bool isOpenForWriting() const;
};

// The process's open descriptor numbers in ascending order; none when the process is gone, may
// not be looked at, or holds more than `limit` descriptors.
std::optional<std::vector<int>> openDescriptors(std::int32_t processIdentifier, std::size_t limit);

// What one descriptor of the process is; none when it is closed, is no file, or cannot be read.
std::optional<OpenFileDescription> describeOpenDescriptor(std::int32_t processIdentifier, int descriptor);

}  // namespace platform
