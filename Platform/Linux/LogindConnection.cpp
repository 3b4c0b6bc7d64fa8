/*
 * Each method makes one blocking bus call and turns the reply into plain C++ values, copying out
 * whatever the reply message owns before it is released. Opening yields an object that owns its
 * bus connection until destruction, and all calls share that connection and its time-out. A failed
 * call leaves the object in place, and the caller learns of it from the return value alone.
 */
#include "Platform/Linux/LogindConnection.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "Platform/Linux/LogindBusNames.hpp"
#include "Platform/Linux/SdBus.hpp"

namespace platform {
namespace {

using sdbus::Error;
using sdbus::Message;

}  // namespace

std::unique_ptr<LogindConnection> LogindConnection::open(const std::string& busAddress) {
    auto bus = sdbus::open(sdbus::BusKind::system, busAddress);
    if (!bus) return nullptr;
    sd_bus_set_method_call_timeout(bus.get(), logind::callTimeoutMicroseconds);
    // Ownership passes from the smart pointer to the raw member here, and the destructor gives it
    // back to sd-bus.
    return std::unique_ptr<LogindConnection>(new LogindConnection(bus.release()));
}

LogindConnection::~LogindConnection() {
    // Flushing sends messages still queued before the connection closes, so this may block.
    sd_bus_flush_close_unref(bus_);
}

std::expected<int, int> LogindConnection::inhibit(const std::string& what, const std::string& who,
                                                  const std::string& why, const std::string& mode,
                                                  std::string* refusal) {
    Error error;
    Message reply;
    const int called = sd_bus_call_method(bus_, logind::service, logind::managerPath,
                                          logind::managerInterface, "Inhibit", &error.error, &reply.message,
                                          "ssss", what.c_str(), who.c_str(), why.c_str(), mode.c_str());
    if (called < 0) {
        // A bus error carries a name and perhaps a message. A local failure such as a time-out may
        // set none, so the text then comes from the negated errno.
        if (refusal) {
            *refusal =
                sd_bus_error_is_set(&error.error)
                    ? std::string(error.error.name) + ": " + (error.error.message ? error.error.message : "")
                    : std::string("the call failed: ") + std::strerror(-called);
        }
        return std::unexpected(called);
    }
    int descriptor = -1;
    if (const int read = sd_bus_message_read(reply.message, "h", &descriptor); read < 0) {
        return std::unexpected(read);
    }
    // The message owns its descriptor; ours must outlive it.
    const int owned = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    // Any call in between could overwrite errno, so it is read at once. The copy is numbered 3 or
    // higher, clear of the standard streams.
    if (owned < 0) return std::unexpected(-errno);
    return owned;
}

std::optional<std::vector<LogindInhibitor>> LogindConnection::listInhibitors() {
    Error error;
    Message reply;
    if (sd_bus_call_method(bus_, logind::service, logind::managerPath, logind::managerInterface,
                           "ListInhibitors", &error.error, &reply.message, "") < 0) {
        return std::nullopt;
    }
    if (sd_bus_message_enter_container(reply.message, 'a', "(ssssuu)") < 0) return std::nullopt;
    std::vector<LogindInhibitor> inhibitors;
    for (;;) {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        LogindInhibitor inhibitor;
        const int read = sd_bus_message_read(reply.message, "(ssssuu)", &what, &who, &why, &mode,
                                             &inhibitor.uid, &inhibitor.pid);
        if (read < 0) return std::nullopt;
        if (read == 0) break;
        // The four strings point into the reply, so they are copied while it lives. A result of 0
        // above marks the end of the array: no inhibitors give an empty list, while a read error
        // discards the entries gathered so far.
        inhibitor.what = what, inhibitor.who = who, inhibitor.why = why, inhibitor.mode = mode;
        inhibitors.push_back(std::move(inhibitor));
    }
    return inhibitors;
}

std::optional<std::string> LogindConnection::managerTextProperty(const std::string& name) {
    Error error;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus_, logind::service, logind::managerPath, logind::managerInterface,
                                   name.c_str(), &error.error, &value) < 0) {
        return std::nullopt;
    }
    std::string text(value);
    // sd-bus allocated this string for the caller, so it is freed once copied.
    std::free(value);
    return text;
}

bool LogindConnection::reloadLogindConfiguration() {
    Error error;
    // True means systemd accepted the request, not that logind has finished rereading. "main"
    // limits the signal to the service's main process.
    return sd_bus_call_method(bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                              "org.freedesktop.systemd1.Manager", "KillUnit", &error.error, nullptr, "ssi",
                              "systemd-logind.service", "main", SIGHUP) >= 0;
}

}  // namespace platform
