/*
 * Moves each observer and its executor into the list that report() uses, returning that list's
 * subscription.
 */
#include "Platform/SystemSleepMonitor.hpp"

namespace platform {

SystemSleepMonitor::~SystemSleepMonitor() = default;

base::Subscription SystemSleepMonitor::observe(boost::asio::any_io_executor executor, Observer observer) {
    return observers_.add(std::move(executor), std::move(observer));
}

}  // namespace platform
