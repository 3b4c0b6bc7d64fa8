#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>

#include "Platform/ObserverList.hpp"

namespace platform {

// Tells observers that the application came to the front: the user switched to one of its
// windows. The GUI toolkit reports it from its own thread; each observer hears it on its executor.
class ApplicationActivation {
public:
    [[nodiscard]] base::Subscription observe(boost::asio::any_io_executor executor,
                                             std::function<void()> observer) {
        return observers_.add(std::move(executor), std::move(observer));
    }
    // Safe from any thread.
    void report() { observers_.report(); }

private:
    ObserverList<> observers_;
};

}  // namespace platform
