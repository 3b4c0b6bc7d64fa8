#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Lets a caller stop a run from another thread. The runner installs its stop action for the
// duration of one run; a token cancelled before the run starts keeps the child from starting.
class BoundedProcessCancellation {
public:
    // Marks the token cancelled and stops the run under way, if any.
    void cancel();
    bool isCancelled() const;

    // Used by runners: installs (or, with an empty function, removes) the stop action and tells
    // whether the token was already cancelled.
    bool install(std::function<void()> onCancel);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::function<void()> onCancel_;
};

// One bounded run of a program: started directly with an argument list, never through a shell.
struct BoundedProcessRequest {
    std::string executable{};              // absolute path
    std::vector<std::string> arguments{};  // without the program name
    double timeout = 0;                    // seconds; a negative value counts as 0
    std::int64_t stdoutLimit = 0;          // bytes accepted; below 1 counts as 0
    std::int64_t stderrLimit = 0;
    std::shared_ptr<BoundedProcessCancellation> cancellation{};
};

struct BoundedProcessOutput {
    std::string stdoutData{};
    std::string stderrData{};
    // The exit code, or the signal number when a signal ended the child.
    int status = 0;

    bool operator==(const BoundedProcessOutput&) const = default;
};

// Runs one child to completion within its limits. Blocks the calling thread, so it is called
// from worker threads only. Any limit hit (time-out, an output cap, cancellation), a failure to
// start or a launch guard that answers false gives no output, never partial output.
class BoundedProcessExecuting {
public:
    virtual ~BoundedProcessExecuting() = default;

    // `mayLaunch`, when given, is asked right before the child would start; false starts nothing.
    virtual std::optional<BoundedProcessOutput> run(const BoundedProcessRequest& request,
                                                    const std::function<bool()>& mayLaunch = {}) = 0;
};

// A run counts as a success exactly when it gave an output with status 0.
inline bool succeeded(const std::optional<BoundedProcessOutput>& output) {
    return output && output->status == 0;
}

}  // namespace platform
