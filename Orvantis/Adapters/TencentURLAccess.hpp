#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Adapters/TencentMediaTarget.hpp"
#include "Orvantis/Adapters/TencentURLHandover.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// The answer of one URL open: the target of the application the desktop handed the URL to, or
// none when it failed (an error, no application, or one that is no video player target).
struct TencentURLReply {
    std::optional<TencentMediaTarget> delivered{};

    static TencentURLReply failed() { return {}; }
    bool operator==(const TencentURLReply&) const = default;
};

// What the desktop showed of one player process when asked: the running player processes, and
// that process's target where it is the only one.
struct TencentTargetCheck {
    std::vector<std::int32_t> running{};
    std::optional<TencentMediaTarget> current{};
};

// The adapter's boundary to the desktop's applications: the running player processes, the
// target of a process, and opening a URL in exactly one running instance without raising it.
// Main loop only.
class TencentURLAccess {
public:
    virtual ~TencentURLAccess() = default;

    // The running player processes, in the system's order.
    virtual std::vector<std::int32_t> runningProcessIDs() = 0;
    // The target of the running application with that process; none when it is no player target.
    virtual std::optional<TencentMediaTarget> target(std::int32_t pid) = 0;
    // The target of an application the media sessions hold.
    virtual std::optional<TencentMediaTarget> resolve(const platform::RunningApplication& application) = 0;
    // Reads the running processes and, where `pid` is the only one, its target, where the access
    // reads them best; `completion` is called once on the main loop. The system's access reads
    // them on its own thread, since the listing scans the process table.
    virtual void checkTarget(std::int32_t pid, std::function<void(TencentTargetCheck)> completion) {
        TencentTargetCheck check{runningProcessIDs()};
        if (check.running.size() == 1 && check.running.front() == pid) check.current = target(pid);
        completion(std::move(check));
    }
    // Opens `url` in the instance of `target`, in the background, if the handover can still be
    // taken when the desktop call is made; `completion` is called once on the main loop after the
    // desktop answered, or with a failed reply when the URL was dropped. No time-out of its own.
    virtual void open(const std::string& url, const TencentMediaTarget& target,
                      std::shared_ptr<TencentURLHandover> handover,
                      std::function<void(TencentURLReply)> completion) = 0;
};

}  // namespace orvanta
