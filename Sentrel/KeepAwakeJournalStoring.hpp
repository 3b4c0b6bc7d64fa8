#pragma once

#include <expected>
#include <optional>

#include "Sentrel/KeepAwakeFailure.hpp"
#include "Sentrel/KeepAwakeRecoveryRecord.hpp"

namespace sentrel {

template <class T = void>
using KeepAwakeResult = std::expected<T, KeepAwakeFailure>;

// Where the lease engine keeps the setting it must put back. `read`, `write` and `remove` need
// the lock; the lock also keeps a second daemon process away from the journal.
class KeepAwakeJournalStoring {
public:
    virtual ~KeepAwakeJournalStoring() = default;

    virtual KeepAwakeResult<> lock() = 0;
    virtual void unlock() = 0;
    // Absent when there is no journal file.
    virtual KeepAwakeResult<std::optional<KeepAwakeRecoveryRecord>> read() = 0;
    virtual KeepAwakeResult<> write(const KeepAwakeRecoveryRecord& record) = 0;
    virtual KeepAwakeResult<> remove() = 0;
};

}  // namespace sentrel
