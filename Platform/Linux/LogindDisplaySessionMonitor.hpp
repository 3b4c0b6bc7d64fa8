#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Platform/DisplaySessionMonitor.hpp"
#include "Platform/Linux/SdBus.hpp"
#include "Platform/Linux/SdBusThread.hpp"
#include "Platform/ObserverList.hpp"

struct sd_bus_message;

namespace platform {

// The session's state from logind on the system bus and from the screen saver service on the
// session bus:
//   - the session's Active property: the session is the one in front on its seat;
//   - its Lock and Unlock signals and its LockedHint property: the screen is locked;
//   - the screen saver's ActiveChanged signal: the screen saver runs;
//   - the session's IdleHint property: the session went idle, which is when the desktop blanks
//     its displays.
// The buses are served on a thread of their own; nothing here blocks the caller. A bus or login
// manager that cannot be reached leaves the session unknown; the screen saver is followed alone.
class LogindDisplaySessionMonitor final : public DisplaySessionMonitor {
public:
    struct Options {
        // Empty: the machine's system bus and the user's session bus.
        std::string systemBusAddress{};
        std::string sessionBusAddress{};
        // The logind session to follow; "auto" is the caller's own session, or else the user's
        // graphical one.
        std::string sessionId = "auto";
    };

    explicit LogindDisplaySessionMonitor(Options options);
    ~LogindDisplaySessionMonitor() override;
    LogindDisplaySessionMonitor(const LogindDisplaySessionMonitor&) = delete;
    LogindDisplaySessionMonitor& operator=(const LogindDisplaySessionMonitor&) = delete;

    // The buses are opened and the session is read once the first observer is there, so it hears
    // the first read.
    base::Subscription observe(boost::asio::any_io_executor executor, Observer observer) override;
    std::optional<DisplaySessionState> currentState() const override;

private:
    static int handleSessionSignal(sd_bus_message* message, void* userdata, void* error);
    static int handlePropertiesChanged(sd_bus_message* message, void* userdata, void* error);
    static int handleScreenSaverChanged(sd_bus_message* message, void* userdata, void* error);
    // Bus thread only.
    void start();
    void run();
    bool followSession();
    void followScreenSaver();
    void apply(DisplaySessionField field, bool value);
    void forgetSession();

    Options options_;
    ObserverList<DisplaySessionField, bool> observers_;
    mutable std::mutex mutex_;
    std::optional<DisplaySessionState> state_;
    // Bus thread only.
    sdbus::Bus systemBus_;
    sdbus::Bus sessionBus_;
    std::string sessionPath_;
    std::once_flag started_;
    SdBusThread busThread_;
};

}  // namespace platform
