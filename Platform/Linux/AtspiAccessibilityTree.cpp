/*
 * Reads and drives other applications' accessible objects through blocking D-Bus calls on the
 * AT-SPI bus, and hands the answers on in AX terms such as AXWindow and AXPress. isTrusted() comes
 * first: it creates connection_ and opens the accessibility bus, and until then questions about an
 * object answer apiDisabled. Public methods hold lock_ while they talk to the bus, and
 * Connection's helpers rely on that. An application may be given as "pid:N", which resolve() turns
 * into a bus name. When a call finds the bus gone it drops the connection, and the next
 * isTrusted() opens a new one.
 */
#include "Platform/Linux/AtspiAccessibilityTree.hpp"

#include "Platform/Linux/AtspiWire.hpp"

#include <atspi/atspi-constants.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <utility>

namespace platform {
namespace {

using namespace atspiwire;

constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
// An object reference with this path means no object; relative() turns such a parent into noValue.
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

// A reply or call message that can be handed on.
class BusMessage {
public:
    BusMessage() = default;
    explicit BusMessage(sd_bus_message* message) : message_(message) {}
    BusMessage(BusMessage&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
    BusMessage& operator=(BusMessage&& other) noexcept {
        // The old message moves into `other` and is released when that object is destroyed.
        std::swap(message_, other.message_);
        return *this;
    }
    ~BusMessage() { sd_bus_message_unref(message_); }
    sd_bus_message* get() const { return message_; }
    // Lets sd-bus store a new message here. Use it only on an empty BusMessage: a message already
    // held would be overwritten without being released.
    sd_bus_message** out() { return &message_; }

private:
    sd_bus_message* message_ = nullptr;
};

// Rounds up and never gives 0, because sd-bus takes a zero timeout as its own much longer default.
// So 0.25 s becomes 250000, while zero or a negative time becomes 1.
std::uint64_t microseconds(double seconds) {
    return static_cast<std::uint64_t>(std::max(1.0, std::ceil(seconds * 1e6)));
}

}  // namespace

// The two connections, made on first use and made again after the bus went away.
struct AtspiAccessibilityTree::Connection {
    sdbus::Bus session;
    sdbus::Bus accessibility;
    // Bus name by process id, filled by resolve(). The names mean something only on the current
    // accessibility bus, so isTrusted() clears them whenever it opens that bus again.
    std::map<std::int32_t, std::string> applicationNames;

    // Sends one question and waits for its answer.
    AccessibilityResult<BusMessage> call(const std::string& destination, const std::string& path,
                                         const char* interface, const char* member, double timeout,
                                         bool optionalInterface,
                                         const std::function<int(sd_bus_message*)>& append = {}) {
        // After the connection was dropped, further calls fail here at once instead of each
        // waiting for its timeout.
        if (!accessibility) return std::unexpected(AccessibilityError::apiDisabled);
        BusMessage request;
        if (sd_bus_message_new_method_call(accessibility.get(), request.out(), destination.c_str(),
                                           path.c_str(), interface, member) < 0) {
            return std::unexpected(AccessibilityError::failure);
        }
        // `append` adds the arguments and returns a negative number on failure, as the sd-bus
        // functions do; without it the message goes out with no arguments.
        if (append && append(request.get()) < 0) return std::unexpected(AccessibilityError::failure);
        sdbus::Error error;
        BusMessage reply;
        const int result =
            sd_bus_call(accessibility.get(), request.get(), microseconds(timeout), &error.error, reply.out());
        if (result < 0) {
            const auto classified = classify(result, error.error, optionalInterface);
            // Dropping the connection is what makes the next isTrusted() open a new one. Other
            // errors concern only this question and leave the connection in place.
            if (classified == AccessibilityError::apiDisabled) accessibility.reset();
            return std::unexpected(classified);
        }
        return reply;
    }

    // The reply holds the value inside a variant, so readers have to name "v" first and then the
    // type they expect inside it.
    AccessibilityResult<BusMessage> property(const AccessibleObject& object, const char* interface,
                                             const char* name, double timeout,
                                             bool optionalInterface = false) {
        return call(object.bus, object.path, "org.freedesktop.DBus.Properties", "Get", timeout,
                    optionalInterface,
                    [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); });
    }

    // The bus names of the applications the registry knows. A registry that cannot be asked also
    // gives an empty list, so callers cannot tell that from a desktop with no accessible
    // application.
    std::vector<std::string> applications(double timeout) {
        std::vector<std::string> names;
        auto reply = call(registryName, rootPath, accessibleInterface, "GetChildren", timeout, false);
        if (!reply) return names;
        if (auto objects = readObjects(reply->get())) {
            for (const auto& object : *objects) names.push_back(object.bus);
        }
        return names;
    }

    // Asks the bus daemon itself, not the application, so an application that hangs does not delay
    // the answer.
    AccessibilityResult<std::int32_t> ownerOf(const std::string& busName, double timeout) {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", timeout, false,
                          [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", busName.c_str()); });
        if (!reply) return std::unexpected(reply.error());
        std::uint32_t pid = 0;
        // The bus gives an unsigned id while the result is signed: 4294967295 would turn into -1,
        // so anything above INT32_MAX is refused, as is 0.
        if (sd_bus_message_read(reply->get(), "u", &pid) < 0 || pid == 0 || pid > INT32_MAX) {
            return std::unexpected(AccessibilityError::failure);
        }
        return static_cast<std::int32_t>(pid);
    }

    // The application object stands for its process until it is first used.
    AccessibilityResult<AccessibleObject> resolve(const AccessibleObject& object, double timeout) {
        // An object that already has a bus name passes through without a bus call. Otherwise the
        // number follows the four characters of "pid:", so "pid:4321" gives 4321. Text that is no
        // number gives 0, which ownerOf() never returns, and so ends as invalidElement.
        if (!object.bus.empty() || !object.path.starts_with("pid:")) return object;
        const auto pid = std::atoi(object.path.c_str() + 4);
        if (const auto known = applicationNames.find(pid); known != applicationNames.end()) {
            // The remembered name is checked on every use, because its process may have left the
            // bus. If the owner differs or cannot be asked, the entry goes and the search below
            // starts afresh.
            const auto owner = ownerOf(known->second, timeout);
            if (owner && *owner == pid) return AccessibleObject{known->second, rootPath};
            applicationNames.erase(known);
        }
        // Asks for the owner of one name after another until the process matches. The timeout
        // counts for each of these calls, so a search among many applications can take several
        // times as long.
        for (const auto& name : applications(timeout)) {
            const auto owner = ownerOf(name, timeout);
            if (owner && *owner == pid) {
                applicationNames[pid] = name;
                return AccessibleObject{name, rootPath};
            }
        }
        // Not registered yet: a browser just asked to expose itself takes a moment.
        return std::unexpected(AccessibilityError::invalidElement);
    }

    AccessibilityResult<std::uint32_t> role(const AccessibleObject& object, double timeout) {
        auto reply = call(object.bus, object.path, accessibleInterface, "GetRole", timeout, false);
        if (!reply) return std::unexpected(reply.error());
        std::uint32_t value = 0;
        if (sd_bus_message_read(reply->get(), "u", &value) < 0)
            return std::unexpected(AccessibilityError::failure);
        return value;
    }

    // The state set is 64 bits sent as two 32-bit words, the low one first. State 12, for example,
    // is bit 12 of the first word, and state 40 is bit 8 of the second.
    AccessibilityResult<std::array<std::uint32_t, 2>> states(const AccessibleObject& object, double timeout) {
        auto reply = call(object.bus, object.path, accessibleInterface, "GetState", timeout, false);
        if (!reply) return std::unexpected(reply.error());
        std::array<std::uint32_t, 2> words{};
        if (sd_bus_message_enter_container(reply->get(), 'a', "u") < 0) {
            return std::unexpected(AccessibilityError::failure);
        }
        for (auto& word : words) {
            // A shorter answer leaves the remaining words at zero, which reads as those states not
            // being set.
            if (sd_bus_message_read(reply->get(), "u", &word) <= 0) break;
        }
        return words;
    }

    // Calls GetAttributes on the given interface, which both the Accessible and the Document
    // interface offer with the same reply type.
    AccessibilityResult<std::map<std::string, std::string>> stringMap(const AccessibleObject& object,
                                                                      const char* interface, double timeout,
                                                                      bool optionalInterface) {
        auto reply = call(object.bus, object.path, interface, "GetAttributes", timeout, optionalInterface);
        if (!reply) return std::unexpected(reply.error());
        std::map<std::string, std::string> values;
        if (sd_bus_message_enter_container(reply->get(), 'a', "{ss}") < 0) {
            return std::unexpected(AccessibilityError::failure);
        }
        // sd-bus points these into the reply, so the loop copies the text into the map before the
        // reply is released. A key sent twice keeps its last value.
        const char* key = nullptr;
        const char* value = nullptr;
        while (sd_bus_message_read(reply->get(), "{ss}", &key, &value) > 0) values[key] = value;
        return values;
    }

    // Asked as an optional interface, so callers can treat attributeUnsupported as the object
    // simply not having the property.
    AccessibilityResult<std::string> stringProperty(const AccessibleObject& object, const char* interface,
                                                    const char* name, double timeout) {
        auto reply = property(object, interface, name, timeout, true);
        if (!reply) return std::unexpected(reply.error());
        const char* value = nullptr;
        if (sd_bus_message_read(reply->get(), "v", "s", &value) < 0)
            return std::unexpected(AccessibilityError::failure);
        return std::string(value ? value : "");
    }

    // Reads only the number, which spares fetching the whole list of children.
    AccessibilityResult<int> childCount(const AccessibleObject& object, double timeout) {
        auto reply = property(object, accessibleInterface, "ChildCount", timeout);
        if (!reply) return std::unexpected(reply.error());
        std::int32_t count = 0;
        if (sd_bus_message_read(reply->get(), "v", "i", &count) < 0)
            return std::unexpected(AccessibilityError::failure);
        return count;
    }

    AccessibilityResult<std::vector<AccessibleObject>> children(const AccessibleObject& object,
                                                                double timeout) {
        auto reply = call(object.bus, object.path, accessibleInterface, "GetChildren", timeout, false);
        if (!reply) return std::unexpected(reply.error());
        return readObjects(reply->get());
    }

    // An application's windows are the children of its root object, so a "pid:N" object has to be
    // resolved first.
    AccessibilityResult<std::vector<AccessibleObject>> windows(const AccessibleObject& application,
                                                               double timeout) {
        auto resolved = resolve(application, timeout);
        if (!resolved) return std::unexpected(resolved.error());
        return children(*resolved, timeout);
    }

    // The objects another stands in `relation` to (the relation set's own numbering).
    AccessibilityResult<std::optional<std::vector<AccessibleObject>>> related(const AccessibleObject& object,
                                                                              std::uint32_t relation,
                                                                              double timeout) {
        auto reply = call(object.bus, object.path, accessibleInterface, "GetRelationSet", timeout, false);
        if (!reply) return std::unexpected(reply.error());
        auto* m = reply->get();
        if (sd_bus_message_enter_container(m, 'a', "(ua(so))") < 0)
            return std::unexpected(AccessibilityError::failure);
        std::optional<std::vector<AccessibleObject>> found;
        while (sd_bus_message_enter_container(m, 'r', "ua(so)") > 0) {
            std::uint32_t type = 0;
            sd_bus_message_read(m, "u", &type);
            // Targets are read even for relations of another kind, because sd-bus leaves a
            // container only once it has been read to its end.
            auto targets = readObjects(m);
            sd_bus_message_exit_container(m);
            if (type == relation && targets) {
                if (!found) found.emplace();
                found->insert(found->end(), targets->begin(), targets->end());
            }
        }
        return found;
    }
};

AtspiAccessibilityTree::AtspiAccessibilityTree(Options options) : options_(std::move(options)) {}

// Defined here because Connection is complete only in this file, and destroying connection_ needs
// the complete type.
AtspiAccessibilityTree::~AtspiAccessibilityTree() = default;

bool AtspiAccessibilityTree::isTrusted() {
    std::lock_guard guard(lock_);
    if (!connection_) connection_ = std::make_unique<Connection>();
    auto& connection = *connection_;
    // The usual case: an open connection is kept and nothing is sent. A closed one is dropped, and
    // the address is looked up again below.
    if (connection.accessibility && sd_bus_is_open(connection.accessibility.get()) > 0) return true;
    connection.accessibility.reset();
    auto address = options_.accessibilityBus;
    if (!address) {
        // The variable belongs to the user's own desktop, so it is ignored when the options name
        // another session bus. An address set in the options comes before both the variable and
        // the question to the session bus.
        if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS");
            given && *given && options_.sessionBus.empty()) {
            address = given;
        }
    }
    if (!address) {
        if (!connection.session)
            connection.session = sdbus::open(sdbus::BusKind::session, options_.sessionBus);
        if (!connection.session) return false;
        sdbus::Error error;
        BusMessage reply;
        // The accessibility bus is a bus of its own, and the session bus only tells its address.
        // If that question fails, the session connection is dropped too, so the next call starts
        // with a new one.
        if (sd_bus_call_method(connection.session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                               "GetAddress", &error.error, reply.out(), "") < 0) {
            connection.session.reset();
            return false;
        }
        const char* text = nullptr;
        if (sd_bus_message_read(reply.get(), "s", &text) < 0 || !text || !*text) return false;
        address = text;
    }
    connection.accessibility = sdbus::open(sdbus::BusKind::session, *address);
    connection.applicationNames.clear();
    return connection.accessibility != nullptr;
}

// The object is ignored because the switch is one for the whole session: turning it on asks every
// application to expose its tree. Works on the session bus, but needs an earlier isTrusted() to
// have created connection_.
AccessibilityError AtspiAccessibilityTree::enable(const AccessibleObject&, double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return AccessibilityError::apiDisabled;
    auto& session = connection_->session;
    if (!session) session = sdbus::open(sdbus::BusKind::session, options_.sessionBus);
    if (!session) return AccessibilityError::apiDisabled;
    // The property helpers below take no timeout of their own, so it is set on the connection. It
    // counts for the read and the write separately, and stays in force for later calls there.
    sd_bus_set_method_call_timeout(session.get(), microseconds(timeout));
    sdbus::Error error;
    // An int and not a bool, because sd-bus stores a D-Bus boolean as an int.
    int enabled = 0;
    if (sd_bus_get_property_trivial(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                                    "IsEnabled", &error.error, 'b', &enabled) < 0) {
        return AccessibilityError::attributeUnsupported;
    }
    if (enabled) return AccessibilityError::success;
    // What a screen reader does when it starts: applications then expose their trees.
    sdbus::Error setError;
    if (sd_bus_set_property(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled",
                            &setError.error, "b", 1) < 0) {
        return AccessibilityError::failure;
    }
    return AccessibilityError::success;
}

// Builds the record from several questions, each with its own timeout. A link whose bus name is
// known takes six: role, states, attributes, name, target and extents. Errors in the optional
// parts leave fields unset, but most others end the whole record, so a vanished object is not
// reported half filled.
AccessibilityResult<AccessibleRecord> AtspiAccessibilityTree::attributes(const AccessibleObject& given,
                                                                         double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    auto& c = *connection_;
    auto object = c.resolve(given, timeout);
    if (!object) return std::unexpected(object.error());
    const auto role = c.role(*object, timeout);
    if (!role) return std::unexpected(role.error());
    const auto states = c.states(*object, timeout);
    if (!states) return std::unexpected(states.error());
    const std::uint32_t words[2] = {(*states)[0], (*states)[1]};
    AccessibleRecord record;
    record.role = roleName(*role);
    if (isDialogRole(*role)) record.subrole = "AXDialog";
    record.minimized = hasState(words, ATSPI_STATE_ICONIFIED);
    record.active = hasState(words, ATSPI_STATE_ACTIVE);
    // Hidden needs both states missing: a window that is visible but not showing, such as one
    // scrolled or covered away, does not count.
    record.hidden = !hasState(words, ATSPI_STATE_VISIBLE) && !hasState(words, ATSPI_STATE_SHOWING);
    record.modal = hasState(words, ATSPI_STATE_MODAL);
    record.editable = hasState(words, ATSPI_STATE_EDITABLE);
    // Toolkits differ in which of the two states they set, so either one is enough.
    record.enabled = hasState(words, ATSPI_STATE_ENABLED) || hasState(words, ATSPI_STATE_SENSITIVE);
    // A defunct object is one whose widget is gone; stopping here spares the questions that
    // follow.
    if (hasState(words, ATSPI_STATE_DEFUNCT)) return std::unexpected(AccessibilityError::invalidElement);

    auto attributes = c.stringMap(*object, accessibleInterface, timeout, true);
    if (!attributes && attributes.error() != AccessibilityError::attributeUnsupported) {
        return std::unexpected(attributes.error());
    }
    if (attributes) {
        if (const auto found = attributes->find("class"); found != attributes->end()) {
            std::vector<std::string> classes;
            std::istringstream classText(found->second);
            // Splits at any run of white space, so "btn  primary" gives two classes. A class
            // attribute that is present but blank gives an empty list, which differs from an unset
            // one.
            for (std::string word; classText >> word;) classes.push_back(word);
            record.classList = std::move(classes);
        }
        if (const auto found = attributes->find("id"); found != attributes->end() && !found->second.empty())
            record.domIdentifier = found->second;
    }
    // The name is asked only for roles whose title is used, which saves a round trip for every
    // other object. Static text asks for it further down and stores it as the value.
    if (record.role == "AXWindow" || record.role == "AXWebArea" || record.role == "AXLink") {
        auto name = c.stringProperty(*object, accessibleInterface, "Name", timeout);
        if (!name && name.error() != AccessibilityError::attributeUnsupported)
            return std::unexpected(name.error());
        if (name) record.title = std::move(*name);
    }
    if (record.role == "AXLink") {
        // Browsers give a link's target through the hyperlink it stands for.
        auto uri = c.call(object->bus, object->path, "org.a11y.atspi.Hyperlink", "GetURI", timeout, true,
                          [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
        const char* target = nullptr;
        if (uri && sd_bus_message_read(uri->get(), "s", &target) > 0 && target && *target)
            record.url = target;
    }
    auto extents =
        c.call(object->bus, object->path, "org.a11y.atspi.Component", "GetExtents", timeout, true,
               [](sd_bus_message* m) { return sd_bus_message_append(m, "u", ATSPI_COORD_TYPE_SCREEN); });
    if (extents) {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        // Read as position and size in screen coordinates. An object without the Component
        // interface keeps its frame unset, whereas any other error ends the record.
        if (sd_bus_message_read(extents->get(), "(iiii)", &x, &y, &width, &height) > 0) {
            record.frame = AccessibleFrame{double(x), double(y), double(width), double(height)};
        }
    } else if (extents.error() != AccessibilityError::attributeUnsupported) {
        return std::unexpected(extents.error());
    }
    if (record.role == "AXWebArea") {
        if (auto document = c.stringMap(*object, "org.a11y.atspi.Document", timeout, true)) {
            // Applications use different keys for the address, so they are tried in this order and
            // the first one with text wins. shownPages() uses the same order, so both report the
            // same address for a page.
            for (const char* key : {"DocURL", "URI", "URL"}) {
                if (const auto found = document->find(key);
                    found != document->end() && !found->second.empty()) {
                    record.url = found->second;
                    break;
                }
            }
        }
    }
    if (record.role == "AXStaticText") {
        auto name = c.stringProperty(*object, accessibleInterface, "Name", timeout);
        if (name && !name->empty()) {
            record.value = *name;
        } else {
            // Only a text object without a name is asked for its content; the range 0 to -1 means
            // from the start to the end.
            auto text = c.call(object->bus, object->path, "org.a11y.atspi.Text", "GetText", timeout, true,
                               [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, -1); });
            const char* content = nullptr;
            if (text && sd_bus_message_read(text->get(), "s", &content) > 0 && content)
                record.value = content;
        }
    }
    return record;
}

AccessibilityResult<int> AtspiAccessibilityTree::childCount(const AccessibleObject& given, double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    auto object = connection_->resolve(given, timeout);
    if (!object) return std::unexpected(object.error());
    return connection_->childCount(*object, timeout);
}

// The application sends its complete list, which is cut afterwards: of 50 children with a count of
// 20, the first 20 remain. The count must not be negative.
AccessibilityResult<std::vector<AccessibleObject>> AtspiAccessibilityTree::children(
    const AccessibleObject& given, int count, double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    auto object = connection_->resolve(given, timeout);
    if (!object) return std::unexpected(object.error());
    auto list = connection_->children(*object, timeout);
    if (list && static_cast<int>(list->size()) > count) list->resize(static_cast<std::size_t>(count));
    return list;
}

AccessibilityResult<AccessibleObject> AtspiAccessibilityTree::relative(const AccessibleObject& given,
                                                                       AccessibleRelative which,
                                                                       double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    auto& c = *connection_;
    if (which == AccessibleRelative::parent) {
        // The parent is asked of `given` as it stands, without resolve(), so the object must
        // already carry a bus name.
        auto reply = c.property(given, accessibleInterface, "Parent", timeout);
        if (!reply) return std::unexpected(reply.error());
        AccessibleObject parent;
        if (sd_bus_message_enter_container(reply->get(), 'v', "(so)") < 0 ||
            !readObject(reply->get(), parent)) {
            return std::unexpected(AccessibilityError::failure);
        }
        // A parent that is the application's root counts as none, so a walk upwards ends at the
        // window.
        if (parent.path == nullPath || parent.path.empty() || parent.path == rootPath) {
            return std::unexpected(AccessibilityError::noValue);
        }
        return parent;
    }
    // From here on `given` stands for an application, and its windows decide the answer.
    auto windows = c.windows(given, timeout);
    if (!windows) return std::unexpected(windows.error());
    std::optional<AccessibleObject> active;
    std::optional<AccessibleObject> main;
    for (const auto& window : *windows) {
        const auto states = c.states(window, timeout);
        // A window that cannot be asked, perhaps because it just closed, is passed over so that
        // the others still count.
        if (!states) continue;
        const std::uint32_t words[2] = {(*states)[0], (*states)[1]};
        if (hasState(words, ATSPI_STATE_ACTIVE) && !active) active = window;
        // The first window that is showing and not iconified is the main one: of an iconified
        // window followed by two showing ones, that is the second.
        if (!main && hasState(words, ATSPI_STATE_SHOWING) && !hasState(words, ATSPI_STATE_ICONIFIED))
            main = window;
    }
    if (which == AccessibleRelative::focusedWindow) {
        if (!active) return std::unexpected(AccessibilityError::noValue);
        return *active;
    }
    if (which == AccessibleRelative::mainWindow) {
        // With every window iconified or off screen, the first in the list stands in, so noValue
        // means that the application has no window.
        if (!main && !windows->empty()) main = windows->front();
        if (!main) return std::unexpected(AccessibilityError::noValue);
        return *main;
    }
    // The focused element: the one object of the active window in the focused state, found by
    // the application itself; a Chromium window may lack the active state while its page has a
    // focused field, so without an active window the whole application is searched.
    auto scope = active;
    if (!scope) {
        auto application = c.resolve(given, timeout);
        if (!application) return std::unexpected(application.error());
        scope = *application;
    }
    auto matches =
        c.call(scope->bus, scope->path, "org.a11y.atspi.Collection", "GetMatches", timeout, true,
               [](sd_bus_message* m) {
                   // The state set to match, as two 32-bit words. ATSPI_STATE_FOCUSED is 12, so
                   // the first word is 4096.
                   const std::int32_t focused[2] = {1 << ATSPI_STATE_FOCUSED, 0};
                   // The match rule lists states, attributes, roles and interfaces, each followed
                   // by how to match it, and ends with a flag that inverts the rule. The struct
                   // must be filled in exactly this order.
                   int r = sd_bus_message_open_container(m, 'r', "aiia{ss}iaiiasib");
                   // The size is in bytes, here 8 for two words, and not the number of elements.
                   if (r >= 0) r = sd_bus_message_append_array(m, 'i', focused, sizeof focused);
                   // Each 0 between the match kinds is the element count of an empty array, so
                   // attributes, roles and interfaces do not restrict the search. The last 0 is
                   // the flag, which leaves the rule not inverted.
                   if (r >= 0)
                       r = sd_bus_message_append(m, "ia{ss}iaiiasib", ATSPI_Collection_MATCH_ALL, 0,
                                                 ATSPI_Collection_MATCH_ALL, 0, ATSPI_Collection_MATCH_ALL, 0,
                                                 ATSPI_Collection_MATCH_ALL, 0);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   // After the rule come the sort order, the most matches wanted and whether to
                   // descend into the tree. One match is enough, as only the first is used.
                   if (r >= 0)
                       r = sd_bus_message_append(m, "uib", ATSPI_Collection_SORT_ORDER_CANONICAL, 1, 1);
                   return r;
               });
    // An application without the Collection interface cannot be searched, which is answered like
    // having no focused element.
    if (!matches) {
        if (matches.error() == AccessibilityError::attributeUnsupported)
            return std::unexpected(AccessibilityError::noValue);
        return std::unexpected(matches.error());
    }
    auto found = readObjects(matches->get());
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::unexpected(AccessibilityError::noValue);
    return found->front();
}

// A browser window names the page it shows through the embeds relation. nullopt means that the
// window has no such relation, an empty list that it has one without targets. The window must
// already carry a bus name.
AccessibilityResult<std::optional<std::vector<AccessibleObject>>> AtspiAccessibilityTree::shownDocuments(
    const AccessibleObject& window, double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    return connection_->related(window, ATSPI_RELATION_EMBEDS, timeout);
}

AccessibilityResult<std::vector<std::string>> AtspiAccessibilityTree::actionNames(
    const AccessibleObject& object, double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    auto& c = *connection_;
    auto count = c.property(object, "org.a11y.atspi.Action", "NActions", timeout, true);
    if (!count) {
        // An object without the Action interface has no actions, which is an answer and not an
        // error.
        if (count.error() == AccessibilityError::attributeUnsupported) return std::vector<std::string>{};
        return std::unexpected(count.error());
    }
    std::int32_t actions = 0;
    if (sd_bus_message_read(count->get(), "v", "i", &actions) < 0 || actions < 0) {
        return std::unexpected(AccessibilityError::failure);
    }
    // The list of all actions carries only localised names, which some browsers leave empty;
    // the names themselves are asked one by one, and a list too long to be a control's is not.
    std::vector<std::string> names(static_cast<std::size_t>(actions));
    // The list keeps its full length, but entries from the eighteenth on stay empty: with 20
    // actions, 17 are asked and the last three are "".
    for (std::int32_t index = 0; index < actions && index < 17; ++index) {
        auto reply = c.call(object.bus, object.path, "org.a11y.atspi.Action", "GetName", timeout, false,
                            [index](sd_bus_message* m) { return sd_bus_message_append(m, "i", index); });
        // One name that cannot be asked ends the whole list, so an empty entry never hides an
        // error.
        if (!reply) return std::unexpected(reply.error());
        const char* name = nullptr;
        if (sd_bus_message_read(reply->get(), "s", &name) < 0)
            return std::unexpected(AccessibilityError::failure);
        // Only the first action is ever performed, so only it can stand for a press.
        names[static_cast<std::size_t>(index)] =
            index == 0 && isPressAction(name ? name : "") ? "AXPress" : (name ? name : "");
    }
    return names;
}

// For a "pid:N" object this confirms that the process is still on the bus, as resolve() succeeds
// only when a name there belongs to it.
AccessibilityResult<std::int32_t> AtspiAccessibilityTree::processOf(const AccessibleObject& given,
                                                                    double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    auto object = connection_->resolve(given, timeout);
    if (!object) return std::unexpected(object.error());
    return connection_->ownerOf(object->bus, timeout);
}

// Performs action 0, the one actionNames() may call AXPress. What that action does is not checked
// here, so callers must look at the names first.
AccessibilityError AtspiAccessibilityTree::press(const AccessibleObject& object, double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return AccessibilityError::apiDisabled;
    auto reply = connection_->call(object.bus, object.path, "org.a11y.atspi.Action", "DoAction", timeout,
                                   true, [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
    if (!reply) {
        // A missing Action interface is reported as an unsupported action, since the caller asked
        // for an action and not for an attribute.
        return reply.error() == AccessibilityError::attributeUnsupported
                   ? AccessibilityError::actionUnsupported
                   : reply.error();
    }
    int done = 0;
    // The application answers whether it performed the action, so a reply that says no is a
    // failure as well.
    if (sd_bus_message_read(reply->get(), "b", &done) < 0 || !done) return AccessibilityError::failure;
    return AccessibilityError::success;
}

AccessibilityResult<bool> AtspiAccessibilityTree::withholdsContent(const AccessibleObject& document,
                                                                   double timeout) {
    std::lock_guard guard(lock_);
    if (!connection_) return std::unexpected(AccessibilityError::apiDisabled);
    auto& c = *connection_;
    // The toolkit's name belongs to the application, so it is read from the root object on the
    // document's own bus name.
    const auto toolkit =
        c.stringProperty({document.bus, rootPath}, "org.a11y.atspi.Application", "ToolkitName", timeout);
    // Only the Chromium family keeps a page's content out until it is started with
    // --force-renderer-accessibility; an empty page elsewhere is one still loading.
    if (!toolkit || *toolkit != "Chromium") return false;
    const auto count = c.childCount(document, timeout);
    if (!count) return std::unexpected(count.error());
    // True needs both the toolkit's name and a page without a single child; a count that cannot be
    // read is passed on as an error.
    return *count == 0;
}

std::vector<std::int32_t> AtspiAccessibilityTree::applicationProcesses(double timeout) {
    std::vector<std::int32_t> processes;
    // isTrusted() takes lock_ itself, so it runs before the guard below. If the bus is lost
    // between the two, connection_ still exists and the list just comes back empty.
    if (!isTrusted()) return processes;
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    // One call lists the applications and one more follows for each: ten applications with a
    // timeout of 0.5 s can take up to 5.5 s.
    for (const auto& name : c.applications(timeout)) {
        const auto owner = c.ownerOf(name, timeout);
        // A process can register more than one application, so its id is added only the first
        // time.
        if (owner && std::ranges::find(processes, *owner) == processes.end()) processes.push_back(*owner);
    }
    return processes;
}

// Walks from applications to their windows to the documents these embed, and pairs each address
// with the process. A step that fails skips only that application, window or document, so one that
// does not answer cannot empty the list.
std::vector<ShownPage> AtspiAccessibilityTree::shownPages(double timeout) {
    std::vector<ShownPage> pages;
    if (!isTrusted()) return pages;
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    for (const auto& name : c.applications(timeout)) {
        const auto owner = c.ownerOf(name, timeout);
        if (!owner) continue;
        const auto windows = c.children({name, rootPath}, timeout);
        if (!windows) continue;
        for (const auto& window : *windows) {
            const auto documents = c.related(window, ATSPI_RELATION_EMBEDS, timeout);
            // Two different cases are passed over here: the question failed, or the window has no
            // embeds relation and so shows no page.
            if (!documents || !*documents) continue;
            for (const auto& document : **documents) {
                auto attributes = c.stringMap(document, "org.a11y.atspi.Document", timeout, true);
                if (!attributes) continue;
                for (const char* key : {"DocURL", "URI", "URL"}) {
                    if (const auto found = attributes->find(key);
                        found != attributes->end() && !found->second.empty()) {
                        pages.push_back({*owner, found->second});
                        // One address for each document, even when it fills several of the keys.
                        break;
                    }
                }
            }
        }
    }
    return pages;
}

}  // namespace platform
