#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Published.hpp"

namespace platform {

// Observers of a facility's events, each told on its own executor in the order the events were
// reported. Reporting is safe from any thread (a bus thread, the GUI thread); an observer whose
// subscription ended hears nothing more, not even what was already on its way.
template <class... Event>
class ObserverList {
public:
    using Observer = std::function<void(Event...)>;

    [[nodiscard]] base::Subscription add(boost::asio::any_io_executor executor, Observer observer) {
        auto active = std::make_shared<std::atomic<bool>>(true);
        const std::lock_guard lock(mutex_);
        entries_.push_back(
            Entry{std::move(executor), std::make_shared<Observer>(std::move(observer)), active});
        return base::Subscription(active);
    }

    void report(Event... event) {
        const std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& entry) { return !entry.active->load(); });
        for (const auto& entry : entries_) {
            boost::asio::post(entry.executor, [observer = entry.observer, active = entry.active, event...] {
                if (active->load()) (*observer)(event...);
            });
        }
    }

private:
    struct Entry {
        boost::asio::any_io_executor executor;
        std::shared_ptr<Observer> observer;
        std::shared_ptr<std::atomic<bool>> active;
    };

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace platform
