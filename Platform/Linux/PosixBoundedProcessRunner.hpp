#pragma once

#include "Platform/BoundedProcess.hpp"

namespace platform {

// Runs the child with posix_spawn in a process group of its own, its standard output and error
// on close-on-exec pipes read by one poll loop that also watches the deadline, the child's exit
// and cancellation. A child that overruns is sent SIGTERM with its whole group, then SIGKILL, and
// is always reaped. Standard input is inherited. Safe to call from several threads at once.
class PosixBoundedProcessRunner final : public BoundedProcessExecuting {
public:
    // How long each of the two stop signals is given before the next step.
    static constexpr double stopGrace = 0.25;

    std::optional<BoundedProcessOutput> run(const BoundedProcessRequest& request,
                                            const std::function<bool()>& mayLaunch = {}) override;
};

}  // namespace platform
