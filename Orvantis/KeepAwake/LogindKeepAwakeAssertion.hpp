#pragma once

#include <memory>
#include <string>

#include "Orvantis/KeepAwake/KeepAwakeAssertions.hpp"
#include "Platform/Linux/LogindConnection.hpp"

namespace orvanta {

// Keeps the session from idling into sleep with a logind "idle" block inhibitor; the lock lives
// as long as its descriptor stays open. The bus is opened on first use and again after a failed
// call, so a restarted logind is reached again.
class LogindKeepAwakeAssertion final : public KeepAwakeIdleSleepControlling {
public:
    static constexpr const char* inhibitorName = "Orvantis Keep Awake";

    // An empty address is the system bus.
    explicit LogindKeepAwakeAssertion(std::string busAddress = {}) : busAddress_(std::move(busAddress)) {}
    ~LogindKeepAwakeAssertion() override;

    bool acquire() override;
    bool release() override;
    bool isHeld() override { return descriptor_ >= 0; }

private:
    std::string busAddress_;
    std::unique_ptr<platform::LogindConnection> connection_;
    int descriptor_ = -1;
};

}  // namespace orvanta
