/*
 * Appends key and phase pairs in call order while posting is allowed and answers false otherwise.
 * One mutex covers both the switch and the list, so a test may flip or read them while another
 * thread posts.
 */
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "Platform/MediaKeyEvents.hpp"

namespace platform {

// Records the special-key phases that would have been posted; a test decides whether posting works.
class RecordingSystemKeys final : public SystemKeyPosting {
public:
    using Event = std::pair<SystemKey, SystemKeyPhase>;

    void setCanPost(bool can) {
        std::lock_guard guard(lock_);
        canPost_ = can;
    }
    std::vector<Event> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }

    bool canPostEvents() override {
        std::lock_guard guard(lock_);
        return canPost_;
    }
    bool post(SystemKey key, SystemKeyPhase phase) override {
        // Check and append share one lock, so no event slips in after `setCanPost(false)` returns.
        std::lock_guard guard(lock_);
        if (!canPost_) return false;
        events_.emplace_back(key, phase);
        return true;
    }

private:
    mutable std::mutex lock_;
    bool canPost_ = true;
    std::vector<Event> events_;
};

}  // namespace platform
