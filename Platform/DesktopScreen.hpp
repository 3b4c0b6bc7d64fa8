#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <optional>

#include "Base/Published.hpp"

namespace platform {

// The user's screen as a whole: the display's power, its blanking by the screen saver, and the
// window manager's show-desktop mode. Requests are carried out off the caller's thread; their
// completions and the blanking changes are delivered on the executor the caller names.
class DesktopScreen {
public:
    using Completion = std::function<void(bool succeeded)>;
    // True when the screen saver blanks the screen, false when it ends.
    using BlankingObserver = std::function<void(bool blanked)>;

    virtual ~DesktopScreen() = default;

    // Whether the display is powered down (standby, suspend or off); none when the display has no
    // power management or cannot be reached. Answers from the last reading, so it never blocks.
    // The power is read as the screen starts and after each request; nothing reads it on a timer.
    virtual std::optional<bool> poweredDown() = 0;
    // Reads the display's power afresh: poweredDown() answers from that reading once the
    // completion runs (false when the display cannot be reached).
    virtual void readPower(boost::asio::any_io_executor executor, Completion completion) = 0;

    // Powers the display down; one without power management is blanked by the screen saver.
    virtual void powerDown(boost::asio::any_io_executor executor, Completion completion) = 0;
    // Powers the display up and restarts the idle countdown, as the user's input would.
    virtual void wake(boost::asio::any_io_executor executor, Completion completion) = 0;
    // Asks the window manager to hide every window and show the desktop.
    virtual void showDesktop(boost::asio::any_io_executor executor, Completion completion) = 0;

    [[nodiscard]] virtual base::Subscription observeBlanking(boost::asio::any_io_executor executor,
                                                             BlankingObserver observer) = 0;
};

}  // namespace platform
