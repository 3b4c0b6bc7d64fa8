#pragma once

#include <sys/types.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace testsupport {

// A child that holds files open as a player holds its log: each (path, open flags) on
// descriptors 3, 4, ..., until it is stopped or goes out of scope. Ready once it runs its
// program, so the descriptors are there to be found through /proc.
class FileHoldingProcess {
public:
    explicit FileHoldingProcess(const std::vector<std::pair<std::filesystem::path, int>>& files);
    ~FileHoldingProcess();
    FileHoldingProcess(const FileHoldingProcess&) = delete;
    FileHoldingProcess& operator=(const FileHoldingProcess&) = delete;

    void stop();
    // -1 when the child could not be started.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace testsupport
