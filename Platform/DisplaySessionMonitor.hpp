#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <optional>

#include "Base/Published.hpp"

namespace platform {

// One fact about the user's session that decides whether holding the display awake makes sense.
enum class DisplaySessionField { sessionActive, screenLocked, screenSaverRunning, displaysAsleep };

// The session's state as the system reports it.
struct DisplaySessionState {
    bool sessionIsActive = false;
    bool screenIsLocked = false;
    bool screenSaverIsRunning = false;
    bool displaysAreAsleep = false;
};

// Follows the user's login session: whether it is the active one on its seat, whether its screen
// is locked, whether the screen saver runs and whether its displays went to sleep. Each change
// the system announces reaches the observers as (field, new value), on their executors in the
// order announced.
class DisplaySessionMonitor {
public:
    using Observer = std::function<void(DisplaySessionField, bool)>;

    virtual ~DisplaySessionMonitor() = default;

    // Observation ends when the returned subscription is reset or destroyed.
    [[nodiscard]] virtual base::Subscription observe(boost::asio::any_io_executor executor,
                                                     Observer observer) = 0;
    // The session as last read from the system; absent while the session is unknown (no login
    // manager, no such session, or not read yet). Never blocks.
    virtual std::optional<DisplaySessionState> currentState() const = 0;
};

}  // namespace platform
