/*
 * Each method holds one mutex for its whole run and works on a map keyed by service and account,
 * so items differing only in label are the same item. The label is not kept. Writes check for a
 * forced status before touching the map; lookups ignore it.
 */
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "Platform/SecretStore.hpp"

namespace platform {

// Secrets in memory; `failWith` makes every write answer that status and change nothing.
class MemorySecretStore final : public SecretStore {
public:
    Status store(const SecretItem& item, const std::string& secret) override {
        std::lock_guard guard(lock_);
        if (failWith) return *failWith;
        items_[{item.service, item.account}] = secret;
        return Status::ok;
    }
    std::optional<std::string> lookup(const SecretItem& item, Status* status = nullptr) override {
        std::lock_guard guard(lock_);
        auto found = items_.find({item.service, item.account});
        // Written on both outcomes, so a caller's old value never survives the call.
        if (status) *status = found == items_.end() ? Status::notFound : Status::ok;
        if (found == items_.end()) return std::nullopt;
        return found->second;
    }
    Status remove(const SecretItem& item) override {
        std::lock_guard guard(lock_);
        if (failWith) return *failWith;
        return items_.erase({item.service, item.account}) ? Status::ok : Status::notFound;
    }

    std::size_t count() const {
        std::lock_guard guard(lock_);
        return items_.size();
    }

    // Stays in force until reset; even removing an absent item then returns this status instead of
    // notFound.
    std::optional<Status> failWith;

private:
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace platform
