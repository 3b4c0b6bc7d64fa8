#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// Other live copies of this application for the same user, as the system can see them.
class RunningApplications {
public:
    virtual ~RunningApplications();

    // Every listed copy, this process included, in the system's order.
    virtual std::vector<std::int32_t> instancesOfThisApplication() const = 0;
    virtual bool hasExited(std::int32_t processIdentifier) const = 0;
    // Brings that copy to the front. Best effort: nothing is reported back.
    virtual void activate(std::int32_t processIdentifier) = 0;
    // Whether that copy holds an advisory lock on a file at `path` (also one that has since been
    // deleted or replaced there); nullopt when the system cannot tell.
    virtual std::optional<bool> holdsLock(std::int32_t processIdentifier,
                                          const std::filesystem::path& path) const;
};

}  // namespace platform
