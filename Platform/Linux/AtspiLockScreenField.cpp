/*
 * Tells whether a focused, visible password field belongs to one of the configured lock screen
 * applications, by talking to the accessibility bus directly through sd-bus. The connection is
 * opened on first use and kept for later questions. Each question lists the registered
 * applications, keeps those whose name is configured, and asks each for matching objects until one
 * is confirmed. Failures along the way count as no field found.
 */
#include "Platform/Linux/AtspiLockScreenField.hpp"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

// Half a second, applied to the GetMatches call only.
constexpr std::uint64_t lockFieldCallTimeout = 500'000;  // microseconds
constexpr const char* lockFieldAccessible = "org.a11y.atspi.Accessible";

// Owns one reply and releases it on every return path. Unref accepts null, so a call that produced
// no reply needs no special case.
struct LockFieldReply {
    sd_bus_message* message = nullptr;
    ~LockFieldReply() { sd_bus_message_unref(message); }
};

// States are packed 32 to a word, lowest bit first: state 37 is bit 5 of words[1]. The state must
// lie in 0 to 63.
bool hasLockFieldState(const std::uint32_t (&words)[2], int state) {
    return (words[state / 32] & (1u << (state % 32))) != 0;
}

}  // namespace

// Must succeed before accessibility_ is used. A configured address is taken as it is; otherwise
// the session bus is asked for one. A failure leaves the connection null, so the next call tries
// again.
bool AtspiLockScreenField::connect() {
    if (accessibility_) return true;
    auto address = options_.accessibilityBus;
    if (!address) {
        auto session = sdbus::open(sdbus::BusKind::session, options_.sessionBus);
        if (!session) return false;
        sdbus::Error error;
        LockFieldReply reply;
        if (sd_bus_call_method(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                               &error.error, &reply.message, "") < 0)
            return false;
        const char* text = nullptr;
        if (sd_bus_message_read(reply.message, "s", &text) < 0 || !text || !*text) return false;
        address = text;
    }
    accessibility_ = sdbus::open(sdbus::BusKind::session, *address);
    return accessibility_ != nullptr;
}

// False means either that no such field has focus or that the question could not be answered;
// callers cannot tell the two apart.
bool AtspiLockScreenField::passwordFieldFocused() {
    if (!connect()) return false;
    sd_bus* bus = accessibility_.get();
    sdbus::Error error;
    LockFieldReply applications;
    if (sd_bus_call_method(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                           lockFieldAccessible, "GetChildren", &error.error, &applications.message, "") < 0) {
        // The bus may have gone with the session's accessibility: asked afresh next time.
        accessibility_.reset();
        return false;
    }
    if (sd_bus_message_enter_container(applications.message, 'a', "(so)") < 0) return false;
    std::vector<std::pair<std::string, std::string>> shells;
    const char* name = nullptr;
    const char* path = nullptr;
    // The read gives 0 at the end of the array and a negative value on error, and both end the
    // loop. The two pointers belong to the reply, so matching entries are copied into shells.
    while (sd_bus_message_read(applications.message, "(so)", &name, &path) > 0) {
        sdbus::Error nameError;
        char* applicationName = nullptr;
        // An application that does not give its name is skipped, so it cannot hide the others. On
        // success the string is allocated for the caller, hence the free below.
        if (sd_bus_get_property_string(bus, name, path, lockFieldAccessible, "Name", &nameError.error,
                                       &applicationName) < 0)
            continue;
        const std::string named(applicationName ? applicationName : "");
        std::free(applicationName);
        if (std::ranges::find(options_.lockScreenApplications, named) !=
            options_.lockScreenApplications.end())
            shells.emplace_back(name, path);
    }
    for (const auto& [shellBus, shellPath] : shells) {
        if (shellHasFocusedPasswordField(shellBus, shellPath)) return true;
    }
    return false;
}

// Needs an open connection, which passwordFieldFocused ensures by calling connect first.
bool AtspiLockScreenField::shellHasFocusedPasswordField(const std::string& busName, const std::string& path) {
    sd_bus* bus = accessibility_.get();
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(bus, &request, busName.c_str(), path.c_str(),
                                       "org.a11y.atspi.Collection", "GetMatches") < 0)
        return false;
    // Focused objects of the shell with the password role; each answer is checked again below, so
    // a shell whose matching is loose cannot make a wrong field count.
    const std::int32_t states[2] = {1 << ATSPI_STATE_FOCUSED, 0};
    // Roles use the same packing as states, here spread over four words, so the index and shift
    // pick the single bit for the password role.
    std::int32_t roles[4] = {0, 0, 0, 0};
    roles[ATSPI_ROLE_PASSWORD_TEXT / 32] = 1 << (ATSPI_ROLE_PASSWORD_TEXT % 32);
    // The arguments must follow this signature in order: states, attributes, roles and interfaces,
    // each followed by its match type, then the invert flag. A count of 0 appends an empty array.
    // Once r is negative the remaining steps are skipped, and the request is still released below.
    int r = sd_bus_message_open_container(request, 'r', "aiia{ss}iaiiasib");
    if (r >= 0) r = sd_bus_message_append_array(request, 'i', states, sizeof states);
    if (r >= 0)
        r = sd_bus_message_append(request, "ia{ss}i", ATSPI_Collection_MATCH_ALL, 0,
                                  ATSPI_Collection_MATCH_ALL);
    if (r >= 0) r = sd_bus_message_append_array(request, 'i', roles, sizeof roles);
    if (r >= 0)
        r = sd_bus_message_append(request, "iasib", ATSPI_Collection_MATCH_ANY, 0, ATSPI_Collection_MATCH_ALL,
                                  0);
    if (r >= 0) r = sd_bus_message_close_container(request);
    // Asks for at most four matches, in canonical order.
    if (r >= 0) r = sd_bus_message_append(request, "uib", ATSPI_Collection_SORT_ORDER_CANONICAL, 4, 1);
    sdbus::Error error;
    LockFieldReply matches;
    if (r >= 0) r = sd_bus_call(bus, request, lockFieldCallTimeout, &error.error, &matches.message);
    sd_bus_message_unref(request);
    if (r < 0 || sd_bus_message_enter_container(matches.message, 'a', "(so)") < 0) return false;
    const char* name = nullptr;
    const char* object = nullptr;
    while (sd_bus_message_read(matches.message, "(so)", &name, &object) > 0) {
        sdbus::Error roleError;
        LockFieldReply role;
        std::uint32_t roleValue = 0;
        // A match whose role cannot be read is passed over, and the next one is tried.
        if (sd_bus_call_method(bus, name, object, lockFieldAccessible, "GetRole", &roleError.error,
                               &role.message, "") < 0 ||
            sd_bus_message_read(role.message, "u", &roleValue) < 0 || roleValue != ATSPI_ROLE_PASSWORD_TEXT)
            continue;
        sdbus::Error stateError;
        LockFieldReply state;
        std::uint32_t words[2] = {0, 0};
        if (sd_bus_call_method(bus, name, object, lockFieldAccessible, "GetState", &stateError.error,
                               &state.message, "") < 0 ||
            sd_bus_message_enter_container(state.message, 'a', "u") < 0)
            continue;
        // A short answer leaves the remaining words zero, so the states they would hold count as
        // unset.
        for (auto& word : words) {
            if (sd_bus_message_read(state.message, "u", &word) <= 0) break;
        }
        // Showing is not part of the match rule above; it is required only here, so a focused but
        // hidden field does not count.
        if (hasLockFieldState(words, ATSPI_STATE_FOCUSED) && hasLockFieldState(words, ATSPI_STATE_SHOWING))
            return true;
    }
    return false;
}

}  // namespace platform
