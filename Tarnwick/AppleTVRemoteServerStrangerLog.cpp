// What the host writes about connections that have not proven a paired key. Any host on the
// network can open them as fast as it likes, from a new address each, so such lines draw on a
// budget an interval; what is left out is counted and summed up when the interval ends. An
// address that lately proved a key is a phone's, and its lines have a budget of their own.
#include <algorithm>

#include "Tarnwick/AppleTVRemoteServerActor.hpp"

namespace tarnwick {

bool AppleTVRemoteServer::tellsStranger(const std::string& source, StrangerLine kind) {
    const auto now = clock_.monotonicTime();
    if (sources_.isProven(source, now)) kind = StrangerLine::phone;
    auto& budget = strangerLines_[static_cast<std::size_t>(kind)];
    if (const auto told = budget.tally.count(now)) {
        if (*told > 1) summariseStrangers(kind, *told - 1);
        return true;
    }
    // What this interval leaves out is told when it ends, also when nothing comes after it.
    if (budget.summary.isRunning()) return false;
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& clock = clock_;
    const double left = *budget.tally.intervalEnd() - now;
    budget.summary = base::spawn(loop(), [weak, &clock, kind, left]() -> base::Awaitable<void> {
        const bool slept = co_await clock.sleep(left);
        if (!slept) co_return;
        if (auto self = weak.lock())
            self->summariseStrangers(
                kind, self->strangerLines_[static_cast<std::size_t>(kind)].tally.takeLeftOut());
    });
    return false;
}

void AppleTVRemoteServer::summariseStrangers(StrangerLine kind, int leftOut) {
    if (leftOut == 0) return;
    const int interval = static_cast<int>(strangerLogInterval);
    if (kind == StrangerLine::address) {
        logger_.notice("Reports on addresses left out of the log lines={} interval={}s", leftOut, interval);
        return;
    }
    if (kind == StrangerLine::phone) {
        logger_.notice("Lines about phones' addresses left out of the log lines={} interval={}s", leftOut,
                       interval);
        return;
    }
    logger_.notice("Unverified connections left out of the log lines={} connections={} interval={}s", leftOut,
                   std::exchange(untoldStrangers_, 0), interval);
}

}  // namespace tarnwick
