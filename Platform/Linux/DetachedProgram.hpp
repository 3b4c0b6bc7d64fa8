#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A desktop program started on the user's behalf (a link handler, a settings window): started
// directly, never through a shell, in a session of its own with its standard streams on
// /dev/null, so nothing of ours keeps it alive or ends it.
class DetachedProgram {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `arguments` (the program first; a name without a slash is looked up on PATH) with
    // `overrides` ("NAME=value") put over the inherited environment; none when it could not start.
    static std::optional<pid_t> start(std::vector<std::string> arguments,
                                      const std::vector<std::string>& overrides);

    // The child's exit status once it ended by `deadline` (128 when a signal ended it); none
    // while it still runs, in which case it is left running and reaped whenever it ends.
    static std::optional<int> waitOrRelease(pid_t child, Clock::time_point deadline);

    static Clock::time_point deadlineIn(double seconds);
};

}  // namespace platform
