#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "Platform/Linux/SdBusThread.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// The desktop portal's org.freedesktop.portal.RemoteDesktop, the one way a program reaches a
// Wayland session's input: one session for the program's life, made on the first ask
// (CreateSession, SelectDevices for keyboard and pointer, Start, which shows the desktop's consent
// dialog), its events sent as method calls. Everything runs on a bus thread of its own with a
// connection of its own, never on the caller's thread; the dialog's answer, the session's end
// and every failure arrive there as signals and replies and change the consent, which observers
// hear. Events go out one at a time, each after the portal answered the one before (the portal
// handles calls on several threads and would reorder them), moves that queue up merged into one.
// With version 2 of the portal the session asks to persist until revoked (persist_mode 2)
// and the restore token it gets back is handed to `keepRestoreToken`, so that the next run starts
// without the dialog. The first key press after a session's devices appear is lost by the
// compositor: a harmless Shift tap and a null motion go out right after the start, and consent is
// reported a moment later. A refused event means the session is gone (the desktop does not always
// say so with a Closed signal): consent becomes `ended`, and the next need asks once more.
class RemoteDesktopPortal final : public RemoteDesktopDevices {
public:
    // Device types of SelectDevices.
    static constexpr std::uint32_t keyboardDevice = 1;
    static constexpr std::uint32_t pointerDevice = 2;
    // persist_mode: until the user revokes it.
    static constexpr std::uint32_t persistUntilRevoked = 2;

    struct Options {
        // Empty: the session bus of the environment.
        std::string sessionBus{};
        // Called on the bus thread: the token a former run kept, if any, and the one to keep now.
        std::function<std::optional<std::string>()> restoreToken{};
        std::function<void(const std::string&)> keepRestoreToken{};
        // Called on the asking thread: whether a first need may ask (remote control is on).
        std::function<bool()> mayAsk{};
        // Called on the bus thread right after each event went out, with how many posts it carried
        // (moves that waited are merged), for measurements.
        std::function<void(std::size_t posts)> eventSent{};
    };

    explicit RemoteDesktopPortal(Options options);
    // Closes the session and stops the bus thread.
    ~RemoteDesktopPortal() override;
    RemoteDesktopPortal(const RemoteDesktopPortal&) = delete;
    RemoteDesktopPortal& operator=(const RemoteDesktopPortal&) = delete;

    RemoteInputConsent consent() const override { return consent_.load(); }
    void askOnFirstNeed() override;
    void askAgain() override;
    bool pointerMotion(double dx, double dy) override;
    bool pointerButton(int code, bool pressed) override;
    bool pointerAxis(double dx, double dy, bool finish) override;
    bool keyboardKeycode(int code, bool pressed) override;
    bool keyboardKeysym(std::uint32_t keysym, bool pressed) override;
    base::Subscription observeConsent(boost::asio::any_io_executor executor,
                                      ConsentObserver observer) override;

    // The portal's RemoteDesktop version once the bus thread has read it (0 before, or without one).
    std::uint32_t portalVersion() const { return version_.load(); }
    // How many events went out on the bus (for the benchmark and the rig's checks).
    std::uint64_t sentEvents() const { return sent_.load(); }
    // How many of them the portal has answered.
    std::uint64_t answeredEvents() const { return answered_.load(); }

private:
    struct ObserverEntry {
        boost::asio::any_io_executor executor;
        std::shared_ptr<ConsentObserver> observer;
        std::shared_ptr<std::atomic<bool>> active;
    };

    // Bus thread only.
    void connect();
    static int onResponse(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onClosed(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onReply(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onNotified(sd_bus_message* message, void* self, sd_bus_error* error);
    void beginSession();
    void request(const char* method, const std::string& token,
                 const std::function<int(sd_bus_message*)>& append,
                 std::function<void(std::uint32_t, sd_bus_message*)> answered);
    void sessionCreated(sd_bus_message* results);
    void devicesSelected();
    void started(sd_bus_message* results);
    void sessionClosed();
    // An event of the current session was refused: the session is taken to be gone.
    void loseSession();
    void fail(RemoteInputConsent consent, const char* why);
    // One input event waiting for its turn on the bus.
    struct QueuedEvent {
        enum class Kind { motion, button, axis, key, keysym };
        Kind kind = Kind::motion;
        double x = 0;
        double y = 0;
        int code = 0;
        bool pressed = false;
        bool finish = false;
        // How many posts it carries (moves merged while they waited).
        std::size_t posts = 1;
    };
    bool post(QueuedEvent event);
    void enqueue(QueuedEvent event);
    void sendNext();
    void prime();
    void setConsent(RemoteInputConsent consent);
    void ask(bool again);

    Options options_;
    std::atomic<RemoteInputConsent> consent_{RemoteInputConsent::notAsked};
    std::atomic<bool> asked_{false};
    // Set when the desktop ended an allowed session; the next need asks again, once.
    std::atomic<bool> askAfterLoss_{false};
    std::atomic<std::uint32_t> version_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> answered_{0};
    std::mutex observersLock_;
    std::vector<ObserverEntry> observers_;
    // Bus thread only.
    sd_bus* bus_ = nullptr;
    bool connected_ = false;
    std::string session_;
    std::string senderPart_;
    std::uint64_t tokenCounter_ = 0;
    struct PendingRequest {
        sd_bus_slot* match = nullptr;
        std::function<void(std::uint32_t, sd_bus_message*)> answered;
    };
    // The requests whose Response is awaited, by their request object's path.
    std::map<std::string, PendingRequest> pending_;
    sd_bus_slot* closedMatch_ = nullptr;
    std::deque<QueuedEvent> queue_;
    bool inFlight_ = false;
    // The session the event in flight was sent for: a refusal that comes after a new session
    // began says nothing about the new one.
    std::string inFlightSession_;
    SdBusThread thread_;
};

}  // namespace platform
