#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

#include "Base/Published.hpp"
#include "Platform/ObserverList.hpp"

namespace platform {

enum class SystemSleepEvent { willSleep, didWake };

// Tells observers that the machine is about to sleep and that it woke up again. Each observer
// hears every event on its own executor, in the order the system reported them; an event seen by
// nobody is simply lost (nothing is replayed to a later observer).
class SystemSleepMonitor {
public:
    using Observer = std::function<void(SystemSleepEvent)>;

    virtual ~SystemSleepMonitor();

    // Observation ends when the returned subscription is reset or destroyed.
    [[nodiscard]] base::Subscription observe(boost::asio::any_io_executor executor, Observer observer);

    // The owner has done what must happen before the machine sleeps (or gave up waiting): a
    // monitor that holds the system's sleep back lets it go on. Outside a pending sleep it does
    // nothing, so a late call after the wake never gives up the next sleep's hold.
    virtual void allowSleep() {}

protected:
    // Safe from any thread.
    void report(SystemSleepEvent event) { observers_.report(event); }

private:
    ObserverList<SystemSleepEvent> observers_;
};

}  // namespace platform
