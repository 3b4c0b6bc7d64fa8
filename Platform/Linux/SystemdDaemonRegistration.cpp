/*
 * Turns a systemd unit on or off over the bus and works out its registration state from the file
 * system. Registering and unregistering both go through one coroutine, which runs the blocking bus
 * calls on a detached thread and suspends until that thread posts back to the main loop. The
 * thread shares only reference-counted state with the object, so either may finish first. A
 * refusal for lack of authorization is remembered in a flag, which the state query consults once
 * it has found the unit file but no enabling link.
 */
#include "Platform/Linux/SystemdDaemonRegistration.hpp"

#include <systemd/sd-bus.h>

#include <thread>

#include "Base/Task.hpp"

namespace platform {
namespace {

constexpr const char* systemdName = "org.freedesktop.systemd1";
constexpr const char* systemdPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";

// Tells a refusal that an administrator could lift from other failures; the polkit name is spelled
// out as a string, the others are sd-bus constants.
bool needsAuthorization(const sd_bus_error& error) {
    return sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
           sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) ||
           sd_bus_error_has_name(&error, "org.freedesktop.PolicyKit1.Error.NotAuthorized");
}

// What the bus thread hands back; a default-constructed one means success.
struct Outcome {
    DaemonServiceRegistration::Result result;
    bool authorizationRefused = false;
};

Outcome fail(const std::string& domain, int code, const std::string& description) {
    return {std::unexpected(DaemonRegistrationError{domain, code, description})};
}

// Enables and starts (or stops and disables) the unit; blocking.
Outcome changeUnit(const std::string& address, const std::string& unit, bool enable) {
    sd_bus* bus = nullptr;
    int opened = 0;
    if (address.empty()) {
        opened = sd_bus_open_system(&bus);
    } else if ((opened = sd_bus_new(&bus)) >= 0) {
        if ((opened = sd_bus_set_address(bus, address.c_str())) >= 0 &&
            (opened = sd_bus_set_bus_client(bus, 1)) >= 0) {
            opened = sd_bus_start(bus);
        }
    }
    // sd-bus returns negative errno values, so the sign is flipped for the caller: -13 is reported
    // as 13. The unref accepts the null left by a failed open.
    if (opened < 0) {
        sd_bus_unref(bus);
        return fail("systemd", -opened, "the system bus cannot be reached");
    }
    // In microseconds, so each call below may block for up to ten seconds.
    sd_bus_set_method_call_timeout(bus, 10'000'000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const char* units[] = {unit.c_str(), nullptr};
    sd_bus_message* call = nullptr;
    int result = sd_bus_message_new_method_call(bus, &call, systemdName, systemdPath, managerInterface,
                                                enable ? "EnableUnitFiles" : "DisableUnitFiles");
    // Each step runs only while the result is non-negative, so the first failure skips the rest
    // and its code and error survive to the end.
    if (result >= 0) result = sd_bus_message_append_strv(call, const_cast<char**>(units));
    if (result >= 0)
        result = enable ? sd_bus_message_append(call, "bb", 0, 0) : sd_bus_message_append(call, "b", 0);
    if (result >= 0) result = sd_bus_call(bus, call, 0, &error, nullptr);
    sd_bus_message_unref(call);
    // The manager must reload its unit files before the start or stop job, so that it acts on the
    // links just changed.
    if (result >= 0) {
        result = sd_bus_call_method(bus, systemdName, systemdPath, managerInterface, "Reload", &error,
                                    nullptr, "");
    }
    if (result >= 0) {
        result = sd_bus_call_method(bus, systemdName, systemdPath, managerInterface,
                                    enable ? "StartUnit" : "StopUnit", &error, nullptr, "ss", unit.c_str(),
                                    "replace");
    }
    Outcome outcome;
    // The name and message belong to the bus error, so they are copied out before it is freed. A
    // failure without a name, such as one while building the message, falls back to "systemd".
    if (result < 0) {
        outcome = fail(error.name ? error.name : "systemd", -result, error.message ? error.message : "");
        outcome.authorizationRefused = needsAuthorization(error);
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return outcome;
}

}  // namespace

SystemdDaemonRegistration::SystemdDaemonRegistration(base::MainLoop& loop, std::string unit,
                                                     std::filesystem::path systemRoot, std::string busAddress)
    : loop_(loop),
      relay_(std::make_shared<LoopRelay>()),
      unit_(std::move(unit)),
      systemRoot_(std::move(systemRoot)),
      busAddress_(std::move(busAddress)) {
    relay_->loop = &loop_;
}

SystemdDaemonRegistration::~SystemdDaemonRegistration() {
    {
        std::lock_guard hold(relay_->mutex);
        relay_->loop = nullptr;
    }
    // A coroutine still waiting for its thread is dropped without being resumed (nothing after
    // its wait runs, since what it would touch is going away); its frames are freed on a later
    // turn of the loop.
    auto dropped = std::make_shared<std::vector<std::move_only_function<void()>>>();
    for (auto& waiting : waiting_) {
        if (!*waiting) continue;
        dropped->push_back(std::move(*waiting));
        *waiting = nullptr;
    }
    if (!dropped->empty()) loop_.post([dropped] {});
}

DaemonRegistrationStatus SystemdDaemonRegistration::status() {
    std::error_code error;
    const auto etc = systemRoot_ / "etc/systemd/system";
    // Looks at the link itself without following it, so a link whose target does not resolve still
    // counts as enabled.
    if (std::filesystem::exists(
            std::filesystem::symlink_status(etc / "sockets.target.wants" / unit_, error))) {
        awaitingApproval_ = false;
        return DaemonRegistrationStatus::enabled;
    }
    bool found = false;
    for (const char* folder : {"etc/systemd/system", "run/systemd/system", "usr/local/lib/systemd/system",
                               "usr/lib/systemd/system", "lib/systemd/system"}) {
        found = found || std::filesystem::exists(systemRoot_ / folder / unit_, error);
    }
    if (!found) return DaemonRegistrationStatus::notFound;
    // The flag matters only for a unit that is installed but not enabled; an existing link has
    // already cleared it above.
    return awaitingApproval_ ? DaemonRegistrationStatus::requiresApproval
                             : DaemonRegistrationStatus::notRegistered;
}

base::Awaitable<DaemonServiceRegistration::Result> SystemdDaemonRegistration::callSystemd(bool enable) {
    auto outcome = std::make_shared<Outcome>();
    // Slots emptied by earlier, finished calls are swept here, so the list does not grow with each
    // call.
    std::erase_if(waiting_, [](const auto& waiting) { return !*waiting; });
    auto waiting = std::make_shared<std::move_only_function<void()>>();
    waiting_.push_back(waiting);
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [&](auto handler) {
            *waiting = std::move(handler);
            // The thread holds the relay, never the loop itself: the application may quit (and
            // the loop be destroyed) while systemd still has the call.
            std::thread([relay = relay_, waiting, outcome, address = busAddress_, unit = unit_, enable] {
                *outcome = changeUnit(address, unit, enable);
                // Held across both the check and the post, so the destructor cannot clear the loop
                // pointer in between.
                std::lock_guard hold(relay->mutex);
                if (relay->loop == nullptr) return;
                relay->loop->post([waiting] {
                    // Empty when the destructor took the handler after this was posted.
                    if (!*waiting) return;
                    // Moved out and cleared before resuming, so the slot already reads as finished
                    // when the coroutine runs on.
                    auto resume = std::move(*waiting);
                    *waiting = nullptr;
                    resume();
                });
            }).detach();
        },
        boost::asio::use_awaitable);
    if (enable) awaitingApproval_ = outcome->authorizationRefused;
    co_return outcome->result;
}

base::Awaitable<DaemonServiceRegistration::Result> SystemdDaemonRegistration::registerDaemon() {
    auto result = co_await callSystemd(true);
    co_return result;
}

base::Awaitable<DaemonServiceRegistration::Result> SystemdDaemonRegistration::unregisterDaemon() {
    // Cleared before the call, so it stays cleared even if disabling fails.
    awaitingApproval_ = false;
    auto result = co_await callSystemd(false);
    co_return result;
}

}  // namespace platform
