#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

// Owns one open descriptor and closes it on every path out of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over; this object no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // close() reports write-back errors on some file systems, so its result matters.
    std::error_code close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? std::error_code{} : std::error_code(errno, std::generic_category());
    }

private:
    int fd_;
};

}  // namespace platform
