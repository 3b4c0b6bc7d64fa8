/*
 * Lets a second launch bring the running copy forward over the session bus. In the running copy,
 * serve opens a connection, adds the object, takes the name and then starts a thread that runs the
 * bus; Served::handle answers calls there and posts the callback to the owner's executor. The
 * second launch uses activateRunningCopy, which works on a short-lived connection of its own. Once
 * serve has succeeded, the bus thread works on the connection until the destructor stops it.
 */
#include "Platform/Linux/DbusInstanceActivation.hpp"

#include <systemd/sd-bus.h>

#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstdint>

#include "Base/Log.hpp"
#include "Platform/Linux/SdBus.hpp"

namespace platform {
namespace {

const base::Logger& instanceActivationLog() {
    static const base::Logger instance("org.velmark.orvanta", "instance");
    return instance;
}

// A second launch waits this long at most for the running copy to answer.
constexpr std::uint64_t activationCallTimeoutMicroseconds = 3'000'000;

// "org.velmark.Orvanta" -> "/org/velmark/Orvanta", as the interface's convention has it.
std::string objectPathFor(std::string_view name) {
    std::string path = "/";
    for (const char character : name) {
        // A hyphen is not allowed in an object path, so "a.b-c" gives "/a/b_c". Both launches
        // build the path here, so they agree on it.
        path += character == '.' ? '/' : (character == '-' ? '_' : character);
    }
    return path;
}

}  // namespace

// The bus holds this object's address as user data, so it lives on the heap and must stay in place
// as long as the slot is registered.
struct DbusInstanceActivation::Served {
    boost::asio::any_io_executor executor;
    std::function<void()> activated;

    // Bus thread: every call of the interface is answered here; the request itself goes to the
    // owner's executor.
    static int handle(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto& served = *static_cast<Served*>(userdata);
        // The view is made from a string literal, so its data ends in a zero byte as the C
        // interface needs.
        const char* interface = DbusInstanceActivation::interfaceName.data();
        if (sd_bus_message_is_method_call(message, interface, "Activate") > 0 ||
            sd_bus_message_is_method_call(message, interface, "Open") > 0) {
            instanceActivationLog().info("asked to come forward over the session bus");
            // The callback is copied into the post and runs later. The reply below therefore says
            // that the request was taken, not that the window is in front.
            boost::asio::post(served.executor, served.activated);
            return sd_bus_reply_method_return(message, "");
        }
        if (sd_bus_message_is_method_call(message, interface, "ActivateAction") > 0)
            return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "This application offers no actions.");
        return 0;  // not ours: the bus library answers that the method is unknown
    }
};

DbusInstanceActivation::DbusInstanceActivation(std::string name, std::optional<std::string> busAddress)
    : name_(std::move(name)), path_(objectPathFor(name_)), busAddress_(std::move(busAddress)) {}

DbusInstanceActivation::~DbusInstanceActivation() {
    // The thread goes first because it uses the connection and the served object. The slot and the
    // connection follow, and served_ is destroyed last, after this body.
    busThread_.stop();
    sd_bus_slot_unref(slot_);
    // Closing the connection gives the name back.
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool DbusInstanceActivation::serve(boost::asio::any_io_executor executor, std::function<void()> activated) {
    // A second call while serving changes nothing and gives false. After a failed attempt bus_ is
    // null again, so serve may be retried.
    if (bus_) return false;
    served_ = std::make_unique<Served>(Served{std::move(executor), std::move(activated)});
    // Ownership passes to the raw member here; the failure branch below or the destructor closes
    // the connection.
    bus_ = sdbus::open(sdbus::BusKind::session, busAddress_.value_or("")).release();
    if (!bus_) {
        instanceActivationLog().info("no session bus; a second launch cannot bring this copy forward");
        return false;
    }
    // The object is added before the name is requested, so a caller that finds the name also finds
    // the object.
    int result = sd_bus_add_object(bus_, &slot_, path_.c_str(), &Served::handle, served_.get());
    // With no flags the request neither waits in a queue nor replaces an owner; a name held by
    // another copy gives a negative result.
    if (result >= 0) result = sd_bus_request_name(bus_, name_.c_str(), 0);
    // The thread starts last, so the setup above has the connection to itself.
    if (result >= 0 && !busThread_.start([this] { run(); })) result = -errno;
    if (result < 0) {
        instanceActivationLog().error("cannot serve {} on the session bus ({})", base::pub(name_), result);
        // Both unref calls return null, which leaves the members ready for the destructor or
        // another attempt.
        slot_ = sd_bus_slot_unref(slot_);
        bus_ = sd_bus_flush_close_unref(bus_);
        return false;
    }
    return true;
}

// Body of the bus thread. A lost connection ends serving; no reconnection is tried.
void DbusInstanceActivation::run() {
    busThread_.serve({bus_}, [](sd_bus*, int error) {
        instanceActivationLog().error(
            "session bus connection lost; a second launch can no longer bring this copy forward ({})", error);
        return SdBusThread::AfterLoss::stop;
    });
}

bool DbusInstanceActivation::activateRunningCopy() {
    const auto bus = sdbus::open(sdbus::BusKind::session, busAddress_.value_or(""));
    if (!bus) return false;
    sd_bus_set_method_call_timeout(bus.get(), activationCallTimeoutMicroseconds);
    sdbus::Message call;
    int result = sd_bus_message_new_method_call(bus.get(), &call.message, name_.c_str(), path_.c_str(),
                                                std::string(interfaceName).c_str(), "Activate");
    // Never have the bus start a copy: that copy would find this one's lock and ask again.
    if (result >= 0) result = sd_bus_message_set_auto_start(call.message, 0);
    // Activate takes one dictionary of platform data, "a{sv}", which is sent empty.
    if (result >= 0) result = sd_bus_message_open_container(call.message, 'a', "{sv}");
    if (result >= 0) result = sd_bus_message_close_container(call.message);
    sdbus::Error error;
    sdbus::Message reply;
    // A timeout of zero selects the one set on the connection above.
    if (result >= 0) result = sd_bus_call(bus.get(), call.message, 0, &error.error, &reply.message);
    if (result < 0) {
        // The message is null when the failure arose before any error reply was received.
        instanceActivationLog().info("the running copy did not come forward: {}",
                                     base::pub(std::string(error.error.message ? error.error.message : "")));
        return false;
    }
    return true;
}

}  // namespace platform
