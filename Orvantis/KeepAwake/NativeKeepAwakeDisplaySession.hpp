#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "Base/Published.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/KeepAwake/KeepAwakeAssertions.hpp"
#include "Platform/DisplaySessionMonitor.hpp"

namespace orvanta {

// Tells the keep-awake manager whether the user's session is in a state in which holding the
// display awake makes sense: the session is in front, the screen is unlocked, no screen saver
// runs and the displays are awake. It keeps the state the session last announced, and reads the
// session afresh on demand. Confined to the main loop.
class NativeKeepAwakeDisplaySession final : public KeepAwakeDisplaySessionObserving {
public:
    NativeKeepAwakeDisplaySession(boost::asio::any_io_executor executor,
                                  std::shared_ptr<platform::DisplaySessionMonitor> monitor);
    ~NativeKeepAwakeDisplaySession() override;

    void observe(std::function<void()> handler) override;
    void stop() override;
    KeepAwakeDisplayAvailability notified() const override { return notified_; }
    KeepAwakeDisplayAvailability readAvailability() override;

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<platform::DisplaySessionMonitor> monitor_;
    KeepAwakeDisplayAvailability notified_;
    base::Subscription observation_;
    // Changes on every stop; announcements queued before it are ignored.
    base::Uuid generation_ = base::Uuid::random();
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orvanta
