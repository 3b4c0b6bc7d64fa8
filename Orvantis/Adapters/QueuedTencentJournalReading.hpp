#pragma once

#include <memory>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/TencentJournalReader.hpp"
#include "Orvantis/Adapters/TencentJournalReading.hpp"

namespace orvanta {

// Runs the log reader on a serial background queue, so that file reads and parsing never hold
// the main loop; each answer is posted back to the loop.
class QueuedTencentJournalReading final : public TencentJournalReading {
public:
    QueuedTencentJournalReading(base::MainLoop& loop, std::shared_ptr<base::BackgroundQueue> queue,
                                std::shared_ptr<TencentJournalReader> reader)
        : loop_(loop), queue_(std::move(queue)), reader_(std::move(reader)) {}

    void evidence(const TencentMediaTarget& target,
                  std::function<void(std::optional<TencentPlaybackEvidence>)> completion) override {
        queue_->submit([&loop = loop_, reader = reader_, alive = std::weak_ptr<bool>(alive_), target,
                        completion = std::move(completion)]() mutable {
            auto answer = reader->evidence(target);
            loop.post([alive, answer = std::move(answer), completion = std::move(completion)]() mutable {
                if (!alive.expired()) completion(std::move(answer));
            });
        });
    }

private:
    base::MainLoop& loop_;
    std::shared_ptr<base::BackgroundQueue> queue_;
    // Shared with the queued work, which may still run after this object is gone.
    std::shared_ptr<TencentJournalReader> reader_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
