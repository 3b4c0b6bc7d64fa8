#include "Platform/SystemSleepMonitor.hpp"

#include <boost/asio/post.hpp>

namespace platform {

SystemSleepMonitor::~SystemSleepMonitor() = default;

base::Subscription SystemSleepMonitor::observe(boost::asio::any_io_executor executor, Observer observer) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    const std::lock_guard lock(mutex_);
    observers_.push_back(Entry{std::move(executor), std::make_shared<Observer>(std::move(observer)), active});
    return base::Subscription(active);
}

void SystemSleepMonitor::report(SystemSleepEvent event) {
    const std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const Entry& entry) { return !entry.active->load(); });
    for (const auto& entry : observers_) {
        boost::asio::post(entry.executor, [observer = entry.observer, active = entry.active, event] {
            if (active->load()) (*observer)(event);
        });
    }
}

}  // namespace platform
