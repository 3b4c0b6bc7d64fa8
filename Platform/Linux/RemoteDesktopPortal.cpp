#include "Platform/Linux/RemoteDesktopPortal.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstring>
#include <thread>

#include "Base/Log.hpp"
#include "Platform/Linux/SdBus.hpp"

namespace platform {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* remoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";
// Method calls that set a request up; the dialog's answer comes later, as a signal.
constexpr std::uint64_t requestCallTimeout = 10'000'000;  // microseconds
// Response codes of org.freedesktop.portal.Request.
constexpr std::uint32_t responseSuccess = 0;
constexpr std::uint32_t responseCancelled = 1;
constexpr int leftShiftKey = 42;
// How long the compositor is given to set the session's devices up after their first events.
constexpr std::chrono::milliseconds primingSettleTime{300};

const base::Logger& portalLog() {
    static const base::Logger instance("org.velmark.orvanta", "remote-desktop");
    return instance;
}

// The request object's path names the caller's unique name without its colon, dots as
// underscores.
std::string senderPathPart(const char* uniqueName) {
    std::string part = uniqueName && uniqueName[0] == ':' ? uniqueName + 1 : (uniqueName ? uniqueName : "");
    for (auto& c : part) {
        if (c == '.') c = '_';
    }
    return part;
}

int appendString(sd_bus_message* m, const char* key, const std::string& value) {
    return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}

int appendUnsigned(sd_bus_message* m, const char* key, std::uint32_t value) {
    return sd_bus_message_append(m, "{sv}", key, "u", value);
}

// Walks an a{sv} of results, handing each value to `visit` positioned inside its variant; a value
// the visitor leaves unread is skipped.
int readResults(sd_bus_message* m,
                const std::function<void(std::string_view, char, sd_bus_message*)>& visit) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        char type = 0;
        const char* contents = nullptr;
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
        char inner = 0;
        const char* innerContents = nullptr;
        if (sd_bus_message_peek_type(m, &inner, &innerContents) > 0) visit(key ? key : "", inner, m);
        // Whatever the visitor did not read.
        while ((r = sd_bus_message_skip(m, nullptr)) > 0) {
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

std::optional<std::string> readStringValue(char type, sd_bus_message* m) {
    if (type != 's' && type != 'o') return std::nullopt;
    const char* text = nullptr;
    if (sd_bus_message_read_basic(m, type, &text) < 0 || !text) return std::nullopt;
    return std::string(text);
}

}  // namespace

RemoteDesktopPortal::RemoteDesktopPortal(Options options) : options_(std::move(options)) {
    thread_.start([this] {
        connect();
        thread_.serve({bus_}, [this](sd_bus*, int) {
            // The session bus went away: the portal's session with it.
            connected_ = false;
            fail(RemoteInputConsent::ended, "the session bus connection broke");
            return SdBusThread::AfterLoss::serveTheOthers;
        });
    });
}

RemoteDesktopPortal::~RemoteDesktopPortal() {
    thread_.stop();
    // The bus thread has ended: its connection is this thread's now. Closing it ends the portal's
    // session, which belongs to the connection.
    for (auto& [path, pending] : pending_) sd_bus_slot_unref(pending.match);
    pending_.clear();
    sd_bus_slot_unref(closedMatch_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void RemoteDesktopPortal::connect() {
    bus_ = openBus(options_.sessionBus, BusKind::session);
    if (!bus_) {
        fail(RemoteInputConsent::unavailable, "the session bus cannot be reached");
        return;
    }
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus_, &unique);
    senderPart_ = senderPathPart(unique);
    sdbus::Error error;
    std::uint32_t version = 0;
    if (sd_bus_get_property_trivial(bus_, portalName, portalPath, remoteDesktopInterface, "version",
                                    &error.error, 'u', &version) < 0 ||
        version == 0) {
        fail(RemoteInputConsent::unavailable, "the desktop portal offers no RemoteDesktop");
        return;
    }
    version_ = version;
    connected_ = true;
    portalLog().info("the desktop portal's RemoteDesktop has version {}", version);
}

void RemoteDesktopPortal::askOnFirstNeed() {
    // Once the desktop took back what the user had allowed, the next need asks once more: the user
    // may not have meant to stop (the portal went away), and the dialog says what is missing.
    const bool afterLoss = consent_.load() == RemoteInputConsent::ended && askAfterLoss_.load();
    if (asked_.load() && !afterLoss) return;
    if (options_.mayAsk && !options_.mayAsk()) return;
    if (!afterLoss) return ask(false);
    if (askAfterLoss_.exchange(false)) ask(true);
}

void RemoteDesktopPortal::askAgain() {
    ask(true);
}

void RemoteDesktopPortal::ask(bool again) {
    if (asked_.exchange(true) && !again) return;
    thread_.post([this] {
        const auto now = consent_.load();
        if (now == RemoteInputConsent::asking || now == RemoteInputConsent::allowed) return;
        if (!connected_) {
            // The portal may have come since (a desktop that started it late).
            if (bus_) {
                sd_bus_flush_close_unref(bus_);
                bus_ = nullptr;
            }
            connect();
            if (!connected_) return;
        }
        beginSession();
    });
}

void RemoteDesktopPortal::setConsent(RemoteInputConsent consent) {
    if (consent == RemoteInputConsent::ended) askAfterLoss_ = true;
    if (consent_.exchange(consent) == consent) return;
    portalLog().notice("remote input consent is now {}", base::pub(remoteInputConsentName(consent)));
    std::lock_guard guard(observersLock_);
    std::erase_if(observers_, [](const ObserverEntry& entry) { return !entry.active->load(); });
    for (const auto& entry : observers_) {
        boost::asio::post(entry.executor, [observer = entry.observer, active = entry.active, consent] {
            if (active->load()) (*observer)(consent);
        });
    }
}

base::Subscription RemoteDesktopPortal::observeConsent(boost::asio::any_io_executor executor,
                                                       ConsentObserver observer) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard guard(observersLock_);
    observers_.push_back(
        ObserverEntry{std::move(executor), std::make_shared<ConsentObserver>(std::move(observer)), active});
    return base::Subscription(active);
}

void RemoteDesktopPortal::fail(RemoteInputConsent consent, const char* why) {
    portalLog().notice("remote input is not available: {}", base::pub(std::string_view(why)));
    if (closedMatch_) closedMatch_ = sd_bus_slot_unref(closedMatch_);
    session_.clear();
    queue_.clear();
    setConsent(consent);
}

int RemoteDesktopPortal::onResponse(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& portal = *static_cast<RemoteDesktopPortal*>(self);
    const char* path = sd_bus_message_get_path(message);
    const auto found = portal.pending_.find(path ? path : "");
    if (found == portal.pending_.end()) return 0;
    auto answered = std::move(found->second.answered);
    sd_bus_slot_unref(found->second.match);
    portal.pending_.erase(found);
    std::uint32_t code = 2;
    if (sd_bus_message_read(message, "u", &code) < 0) code = 2;
    answered(code, message);
    return 0;
}

int RemoteDesktopPortal::onReply(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& portal = *static_cast<RemoteDesktopPortal*>(self);
    if (!sd_bus_message_is_method_error(message, nullptr)) return 0;
    // A request the portal turned down at once: no Response will come for it.
    const sd_bus_error* error = sd_bus_message_get_error(message);
    portalLog().notice("the desktop portal refused a request: {}",
                       base::pub(std::string_view(error && error->name ? error->name : "unknown")));
    for (auto& [path, pending] : portal.pending_) sd_bus_slot_unref(pending.match);
    portal.pending_.clear();
    portal.fail(RemoteInputConsent::unavailable, "the desktop portal refused the remote desktop session");
    return 0;
}

int RemoteDesktopPortal::onClosed(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<RemoteDesktopPortal*>(self)->sessionClosed();
    return 0;
}

void RemoteDesktopPortal::request(const char* method, const std::string& token,
                                  const std::function<int(sd_bus_message*)>& append,
                                  std::function<void(std::uint32_t, sd_bus_message*)> answered) {
    // The Response is matched before the call goes out, so that a quick answer is not missed.
    const std::string path = std::string(portalPath) + "/request/" + senderPart_ + "/" + token;
    PendingRequest pending{.match = nullptr, .answered = std::move(answered)};
    if (sd_bus_match_signal(bus_, &pending.match, portalName, path.c_str(), requestInterface, "Response",
                            &RemoteDesktopPortal::onResponse, this) < 0) {
        fail(RemoteInputConsent::unavailable, "the portal's answers cannot be followed");
        return;
    }
    pending_[path] = std::move(pending);
    sd_bus_message* call = nullptr;
    int r =
        sd_bus_message_new_method_call(bus_, &call, portalName, portalPath, remoteDesktopInterface, method);
    if (r >= 0) r = append(call);
    if (r >= 0)
        r = sd_bus_call_async(bus_, nullptr, call, &RemoteDesktopPortal::onReply, this, requestCallTimeout);
    sd_bus_message_unref(call);
    if (r < 0) {
        sd_bus_slot_unref(pending_[path].match);
        pending_.erase(path);
        fail(RemoteInputConsent::unavailable, "the portal request could not be sent");
    }
}

void RemoteDesktopPortal::beginSession() {
    setConsent(RemoteInputConsent::asking);
    const std::string token = "orvanta" + std::to_string(++tokenCounter_);
    const std::string sessionToken = "orvanta_session" + std::to_string(tokenCounter_);
    request(
        "CreateSession", token,
        [&](sd_bus_message* m) {
            int r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r >= 0) r = appendString(m, "handle_token", token);
            if (r >= 0) r = appendString(m, "session_handle_token", sessionToken);
            if (r >= 0) r = sd_bus_message_close_container(m);
            return r;
        },
        [this](std::uint32_t code, sd_bus_message* results) {
            if (code != responseSuccess)
                return fail(RemoteInputConsent::unavailable, "no session was created");
            sessionCreated(results);
        });
}

void RemoteDesktopPortal::sessionCreated(sd_bus_message* results) {
    std::string session;
    readResults(results, [&](std::string_view key, char type, sd_bus_message* m) {
        if (key == "session_handle") session = readStringValue(type, m).value_or("");
    });
    if (session.empty()) return fail(RemoteInputConsent::unavailable, "the portal named no session");
    session_ = session;
    if (sd_bus_match_signal(bus_, &closedMatch_, portalName, session_.c_str(), sessionInterface, "Closed",
                            &RemoteDesktopPortal::onClosed, this) < 0) {
        return fail(RemoteInputConsent::unavailable, "the session's end cannot be followed");
    }
    const std::string token = "orvanta" + std::to_string(++tokenCounter_);
    // Version 2 can keep the consent across runs; the token of the last one is tried first.
    std::optional<std::string> restore;
    const bool persists = version_.load() >= 2;
    if (persists && options_.restoreToken) restore = options_.restoreToken();
    request(
        "SelectDevices", token,
        [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "o", session_.c_str());
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r >= 0) r = appendString(m, "handle_token", token);
            if (r >= 0) r = appendUnsigned(m, "types", keyboardDevice | pointerDevice);
            if (r >= 0 && persists) r = appendUnsigned(m, "persist_mode", persistUntilRevoked);
            if (r >= 0 && restore && !restore->empty()) r = appendString(m, "restore_token", *restore);
            if (r >= 0) r = sd_bus_message_close_container(m);
            return r;
        },
        [this](std::uint32_t code, sd_bus_message*) {
            if (code != responseSuccess)
                return fail(RemoteInputConsent::unavailable, "the portal took neither keyboard nor pointer");
            devicesSelected();
        });
}

void RemoteDesktopPortal::devicesSelected() {
    const std::string token = "orvanta" + std::to_string(++tokenCounter_);
    portalLog().info("asking the desktop for remote input: its dialog may show now");
    request(
        "Start", token,
        [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "os", session_.c_str(), "");
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r >= 0) r = appendString(m, "handle_token", token);
            if (r >= 0) r = sd_bus_message_close_container(m);
            return r;
        },
        [this](std::uint32_t code, sd_bus_message* results) {
            if (code == responseSuccess) return started(results);
            fail(RemoteInputConsent::refused, code == responseCancelled
                                                  ? "the user declined remote input"
                                                  : "the desktop's dialog ended unanswered");
        });
}

void RemoteDesktopPortal::started(sd_bus_message* results) {
    std::uint32_t devices = 0;
    std::optional<std::string> token;
    readResults(results, [&](std::string_view key, char type, sd_bus_message* m) {
        if (key == "devices" && type == 'u') sd_bus_message_read_basic(m, 'u', &devices);
        if (key == "restore_token") token = readStringValue(type, m);
    });
    if ((devices & (keyboardDevice | pointerDevice)) == 0) {
        return fail(RemoteInputConsent::refused, "the desktop lent neither keyboard nor pointer");
    }
    if (token && !token->empty() && options_.keepRestoreToken) options_.keepRestoreToken(*token);
    prime();
    setConsent(RemoteInputConsent::allowed);
}

void RemoteDesktopPortal::prime() {
    // The compositor makes the session's devices with their first events, and what comes while it
    // does is lost (the first key press, at times a button or a scroll): these move nothing and type
    // nothing, and consent is reported only once the compositor had a moment to finish. Nothing
    // tells this program when the devices are up: the portal answers each call once it has passed
    // the event on, sends no signal about the devices, and only a window with the focus sees an
    // event arrive, which this program does not have. So the moment is a fixed one.
    const auto send = [this](const char* method, const std::function<int(sd_bus_message*)>& append) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sdbus::Error error;
        int r = sd_bus_message_new_method_call(bus_, &call, portalName, portalPath, remoteDesktopInterface,
                                               method);
        if (r >= 0) r = sd_bus_message_append(call, "o", session_.c_str());
        if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
        if (r >= 0) r = append(call);
        if (r >= 0) sd_bus_call(bus_, call, requestCallTimeout, &error.error, &reply);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
    };
    send("NotifyPointerMotion", [](sd_bus_message* m) { return sd_bus_message_append(m, "dd", 0.0, 0.0); });
    send("NotifyKeyboardKeycode",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "iu", leftShiftKey, 1u); });
    send("NotifyKeyboardKeycode",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "iu", leftShiftKey, 0u); });
    std::this_thread::sleep_for(primingSettleTime);
}

void RemoteDesktopPortal::sessionClosed() {
    fail(RemoteInputConsent::ended, "the desktop ended the remote desktop session");
}

void RemoteDesktopPortal::enqueue(QueuedEvent event) {
    if (session_.empty() || consent_.load() != RemoteInputConsent::allowed) return;
    // Moves that wait behind a call in flight go out as one: the pointer ends where they lead, and
    // a slow desktop is not handed a backlog.
    if (event.kind == QueuedEvent::Kind::motion && !queue_.empty() &&
        queue_.back().kind == QueuedEvent::Kind::motion) {
        queue_.back().x += event.x;
        queue_.back().y += event.y;
        queue_.back().posts += event.posts;
    } else {
        queue_.push_back(event);
    }
    sendNext();
}

void RemoteDesktopPortal::sendNext() {
    // One event in flight at a time: the portal handles its calls on several threads, so a button's
    // release sent before the press was answered can overtake it (the button then stays down).
    while (!inFlight_ && !queue_.empty()) {
        const QueuedEvent event = queue_.front();
        queue_.pop_front();
        if (session_.empty() || consent_.load() != RemoteInputConsent::allowed) {
            queue_.clear();
            return;
        }
        const char* method = event.kind == QueuedEvent::Kind::motion   ? "NotifyPointerMotion"
                             : event.kind == QueuedEvent::Kind::button ? "NotifyPointerButton"
                             : event.kind == QueuedEvent::Kind::axis   ? "NotifyPointerAxis"
                             : event.kind == QueuedEvent::Kind::keysym ? "NotifyKeyboardKeysym"
                                                                       : "NotifyKeyboardKeycode";
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &call, portalName, portalPath, remoteDesktopInterface,
                                               method);
        if (r >= 0) r = sd_bus_message_append(call, "o", session_.c_str());
        // The finish flag ends a scroll gesture, so the window can stop or coast as it does for a
        // touchpad.
        if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
        if (r >= 0 && event.kind == QueuedEvent::Kind::axis && event.finish)
            r = sd_bus_message_append(call, "{sv}", "finish", "b", 1);
        if (r >= 0) r = sd_bus_message_close_container(call);
        if (r >= 0) {
            switch (event.kind) {
                case QueuedEvent::Kind::motion:
                case QueuedEvent::Kind::axis: r = sd_bus_message_append(call, "dd", event.x, event.y); break;
                case QueuedEvent::Kind::button:
                case QueuedEvent::Kind::key:
                case QueuedEvent::Kind::keysym:
                    r = sd_bus_message_append(call, "iu", static_cast<std::int32_t>(event.code),
                                              event.pressed ? 1u : 0u);
                    break;
            }
        }
        if (r >= 0)
            r = sd_bus_call_async(bus_, nullptr, call, &RemoteDesktopPortal::onNotified, this,
                                  requestCallTimeout);
        sd_bus_message_unref(call);
        if (r < 0) continue;
        inFlight_ = true;
        inFlightSession_ = session_;
        ++sent_;
        if (options_.eventSent) options_.eventSent(event.posts);
    }
}

int RemoteDesktopPortal::onNotified(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& portal = *static_cast<RemoteDesktopPortal*>(self);
    ++portal.answered_;
    portal.inFlight_ = false;
    // A refusal of an event of a session that is still ours means the session is gone: the user
    // stopped it from the desktop's indicator, or the portal went away and its successor knows
    // no such session ("Invalid session"). No Closed signal says so, and every later event would
    // be refused as well while the phone is answered ok.
    if (sd_bus_message_is_method_error(message, nullptr) && !portal.session_.empty() &&
        portal.inFlightSession_ == portal.session_) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        portalLog().notice("the desktop portal refused an input event: {} ({})",
                           base::pub(std::string_view(error && error->name ? error->name : "unknown")),
                           base::pub(std::string_view(error && error->message ? error->message : "")));
        portal.loseSession();
        return 0;
    }
    portal.sendNext();
    return 0;
}

void RemoteDesktopPortal::loseSession() {
    // Closed in case the portal still holds it (a desktop that refused one event but kept the
    // session); nobody waits for the answer.
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, portalName, session_.c_str(), sessionInterface,
                                       "Close") >= 0) {
        sd_bus_call_async(bus_, nullptr, call, nullptr, nullptr, requestCallTimeout);
    }
    sd_bus_message_unref(call);
    fail(RemoteInputConsent::ended, "the desktop no longer takes this program's input");
}

bool RemoteDesktopPortal::post(QueuedEvent event) {
    if (consent_.load() != RemoteInputConsent::allowed) return false;
    thread_.post([this, event] { enqueue(event); });
    return true;
}

bool RemoteDesktopPortal::pointerMotion(double dx, double dy) {
    return post({.kind = QueuedEvent::Kind::motion, .x = dx, .y = dy});
}

bool RemoteDesktopPortal::pointerButton(int code, bool pressed) {
    return post({.kind = QueuedEvent::Kind::button, .code = code, .pressed = pressed});
}

bool RemoteDesktopPortal::pointerAxis(double dx, double dy, bool finish) {
    return post({.kind = QueuedEvent::Kind::axis, .x = dx, .y = dy, .finish = finish});
}

bool RemoteDesktopPortal::keyboardKeycode(int code, bool pressed) {
    return post({.kind = QueuedEvent::Kind::key, .code = code, .pressed = pressed});
}

bool RemoteDesktopPortal::keyboardKeysym(std::uint32_t keysym, bool pressed) {
    return post({.kind = QueuedEvent::Kind::keysym, .code = static_cast<int>(keysym), .pressed = pressed});
}

}  // namespace platform
