#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Orvantis/KeepAwake/KeepAwakeAssertions.hpp"
#include "Platform/Linux/ScreenSaverConnection.hpp"

namespace orvanta {

// Keeps the display from idling into the screen saver, the screen lock and blanking with an
// inhibition of the session's screen saver service. The inhibition's cookie is given back on
// release; an inhibition the service no longer has (it went away or was replaced) counts as not
// held and is forgotten without asking the service, so the next acquire takes a fresh one.
class ScreenSaverKeepAwakeAssertion final : public KeepAwakeIdleSleepControlling {
public:
    static constexpr const char* applicationName = "Orvantis Keep Awake Display";
    static constexpr const char* reason = "Keep-awake keeps the display on";

    // An empty address is the user's session bus.
    explicit ScreenSaverKeepAwakeAssertion(std::string busAddress = {})
        : busAddress_(std::move(busAddress)) {}

    bool acquire() override;
    bool release() override;
    bool isHeld() override;

private:
    std::string busAddress_;
    std::unique_ptr<platform::ScreenSaverConnection> connection_;
    std::optional<std::uint32_t> cookie_;
};

}  // namespace orvanta
