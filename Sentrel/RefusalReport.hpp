#pragma once

#include <cstddef>
#include <map>
#include <optional>

namespace sentrel {

// How often the daemon writes a refused connection to its log: once per account every
// `interval`, carrying how many refusals of that account were left out since the previous line.
// An account that connects in a loop then cannot fill the journal, which would start dropping
// the daemon's own messages.
class RefusalReport {
public:
    static constexpr double interval = 5;
    static constexpr std::size_t maximumAccounts = 64;

    // Counts a refusal of `account` at `now` (uptime, seconds). Returns the refusals left out
    // since the account's previous line when this one is to be written; absent when it is left out.
    std::optional<std::size_t> refused(long account, double now);

private:
    struct Entry {
        double writtenAt = 0;
        std::size_t leftOut = 0;
    };
    std::map<long, Entry> entries_;
};

}  // namespace sentrel
