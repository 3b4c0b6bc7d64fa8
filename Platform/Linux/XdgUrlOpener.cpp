#include "Platform/Linux/XdgUrlOpener.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "Base/Log.hpp"
#include "Platform/Linux/DetachedProgram.hpp"

namespace platform {
namespace {

using OpenerClock = DetachedProgram::Clock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";

const base::Logger& linkLog() {
    static const base::Logger instance("org.velmark.orvanta", "links");
    return instance;
}

// What a log line may say about an address: its scheme. The rest may be private (a support
// e-mail carries the user's diagnostics).
std::string schemeOf(const std::string& uri) {
    const auto colon = uri.find(':');
    return colon == std::string::npos ? std::string("file") : uri.substr(0, colon);
}

bool openPortalBus(const std::optional<std::string>& address, sd_bus*& bus) {
    if (!address) return sd_bus_open_user(&bus) >= 0;
    if (sd_bus_new(&bus) < 0) return false;
    return sd_bus_set_address(bus, address->c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
           sd_bus_start(bus) >= 0;
}

}  // namespace

struct XdgUrlOpener::PortalRequest {
    sd_bus* bus = nullptr;
    sd_bus_slot* answerSlot = nullptr;
    sd_bus_slot* ownerSlot = nullptr;
    // The request object's path as we expect it, and as the portal returned it.
    std::string expectedPath;
    std::string handle;
    std::optional<std::uint32_t> code;
    // The portal left the bus (it ended or crashed) without answering.
    bool portalLeft = false;

    ~PortalRequest() {
        sd_bus_slot_unref(ownerSlot);
        sd_bus_slot_unref(answerSlot);
        if (bus) sd_bus_flush_close_unref(bus);
    }

    static int onResponse(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& request = *static_cast<PortalRequest*>(data);
        const char* path = sd_bus_message_get_path(message);
        if (!path || (request.expectedPath != path && request.handle != path)) return 0;
        std::uint32_t answer = 2;
        if (sd_bus_message_read(message, "u", &answer) < 0) answer = 2;
        request.code = answer;
        return 0;
    }

    static int onOwnerChange(sd_bus_message* message, void* data, sd_bus_error*) {
        const char* name = nullptr;
        const char* previous = nullptr;
        const char* owner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &previous, &owner) < 0) return 0;
        if (owner == nullptr || *owner == '\0') static_cast<PortalRequest*>(data)->portalLeft = true;
        return 0;
    }

    enum class Outcome { answered, portalGone, stopped, timedOut };

    // Reads the connection until the portal answers or leaves, `deadline` passes (none: no
    // limit), or `stopFd` becomes readable.
    Outcome await(std::optional<OpenerClock::time_point> deadline, int stopFd) {
        for (;;) {
            if (code) return Outcome::answered;
            if (portalLeft) return Outcome::portalGone;
            const int processed = sd_bus_process(bus, nullptr);
            // A connection that broke will carry no answer.
            if (processed < 0) return Outcome::portalGone;
            if (processed > 0) continue;
            int waitMs = -1;
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - OpenerClock::now()).count();
                if (left <= 0) return Outcome::timedOut;
                waitMs = static_cast<int>(std::min<long long>(left, 60000));
            }
            const int events = sd_bus_get_events(bus);
            if (events < 0) return Outcome::portalGone;
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, stopFd >= 0 ? 2 : 1, waitMs) < 0 && errno != EINTR) return Outcome::portalGone;
            if (stopFd >= 0 && fds[1].revents != 0) return Outcome::stopped;
        }
    }

    // Whether the address was opened, by the portal's answer (0 success, 1 the user cancelled,
    // 2 it could not be opened); a refusal is logged with its reason.
    bool opened(Outcome outcome, const std::string& scheme) const {
        if (outcome == Outcome::answered && *code == 0) return true;
        const char* reason =
            outcome != Outcome::answered ? "the desktop portal went away before it opened a {} link"
            : *code == 1 ? "the desktop portal's choice of a program for a {} link was cancelled"
                         : "the desktop portal could not open a {} link";
        linkLog().notice(reason, base::pub(scheme));
        return false;
    }
};

XdgUrlOpener::~XdgUrlOpener() {
    std::vector<ChoiceWait> waits;
    {
        std::lock_guard lock(choicesMutex_);
        if (stopFd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        }
        waits.swap(choiceWaits_);
    }
    for (auto& wait : waits) wait.thread.join();
    if (stopFd_ >= 0) ::close(stopFd_);
}

bool XdgUrlOpener::openUrl(std::string_view address) {
    const std::string text(address);
    return open(text, text, nullptr).value_or(true);
}

void XdgUrlOpener::openUrlAwaitingChoice(std::string address, std::function<void(bool)> answered) {
    if (const auto accepted = open(address, address, &answered)) answered(*accepted);
}

bool XdgUrlOpener::openFile(const std::filesystem::path& file) {
    // The portal's OpenURI takes no local files; the programs do.
    return open(std::string(), file.string(), nullptr).value_or(true);
}

std::optional<bool> XdgUrlOpener::open(const std::string& uri, const std::string& argument,
                                       LateAnswer* lateAnswer) {
    // xdg-open has no "--": an argument that looks like an option is refused rather than passed on.
    if (argument.empty() || argument.front() == '-') return false;
    if (!uri.empty()) {
        switch (askPortal(uri, lateAnswer)) {
            case PortalAnswer::accepted: return true;
            case PortalAnswer::refused: return false;
            case PortalAnswer::awaitingChoice: return std::nullopt;
            case PortalAnswer::unreachable: break;
        }
    }
    if (!options_.gio.empty()) {
        const auto child =
            DetachedProgram::start({options_.gio, "open", "--", argument}, options_.environment);
        if (child) {
            const auto status =
                DetachedProgram::waitOrRelease(*child, DetachedProgram::deadlineIn(options_.answerSeconds));
            // Still busy after that long (a handler slow to start, a chooser open): the desktop
            // has the address and has not refused it, so it counts as taken and nothing else
            // tries, as with the portal's late answer.
            if (!status || *status == 0) return true;
        }
    }
    const bool opened = runXdgOpen(argument);
    if (!opened) linkLog().notice("no program opened a {} link", base::pub(schemeOf(uri)));
    return opened;
}

bool XdgUrlOpener::runXdgOpen(const std::string& argument) const {
    if (options_.xdgOpen.empty()) return false;
    const auto child = DetachedProgram::start({options_.xdgOpen, argument}, options_.environment);
    if (!child) return false;
    const auto status =
        DetachedProgram::waitOrRelease(*child, DetachedProgram::deadlineIn(options_.handOffSeconds));
    return !status || *status == 0;
}

XdgUrlOpener::PortalAnswer XdgUrlOpener::askPortal(const std::string& uri, LateAnswer* lateAnswer) {
    if (options_.portalBus && options_.portalBus->empty()) return PortalAnswer::unreachable;
    auto request = std::make_unique<PortalRequest>();
    if (!openPortalBus(options_.portalBus, request->bus)) return PortalAnswer::unreachable;
    sd_bus* bus = request->bus;
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) return PortalAnswer::unreachable;
    // The portal answers on a request object whose path it derives from our name and a token
    // we choose, so the answer can be listened for before the call is made.
    static std::atomic<unsigned> counter = 0;
    const std::string token = "orvanta" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    std::ranges::replace(sender, '.', '_');
    request->expectedPath = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    if (sd_bus_match_signal(bus, &request->answerSlot, nullptr, nullptr, "org.freedesktop.portal.Request",
                            "Response", PortalRequest::onResponse, request.get()) < 0) {
        return PortalAnswer::unreachable;
    }
    // A chooser's answer may be long in coming; a portal that goes away meanwhile sends none.
    const std::string leaving = std::string(
                                    "type='signal',sender='org.freedesktop.DBus',"
                                    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                    "arg0='") +
                                kPortalName + "'";
    if (sd_bus_add_match(bus, &request->ownerSlot, leaving.c_str(), PortalRequest::onOwnerChange,
                         request.get()) < 0) {
        return PortalAnswer::unreachable;
    }
    const auto timeout = static_cast<std::uint64_t>(options_.answerSeconds * 1e6);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const bool called =
        sd_bus_message_new_method_call(bus, &call, kPortalName, "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.OpenURI", "OpenURI") >= 0 &&
        sd_bus_message_append(call, "ss", "", uri.c_str()) >= 0 &&
        sd_bus_message_append(call, "a{sv}", 1, "handle_token", "s", token.c_str()) >= 0 &&
        sd_bus_call(bus, call, timeout, &error, &reply) >= 0;
    const char* handle = nullptr;
    if (called && sd_bus_message_read(reply, "o", &handle) >= 0 && handle) request->handle = handle;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (!called) return PortalAnswer::unreachable;
    const auto outcome = request->await(DetachedProgram::deadlineIn(options_.answerSeconds), /*stopFd=*/-1);
    const auto scheme = schemeOf(uri);
    if (outcome == PortalRequest::Outcome::timedOut) {
        // No answer in time: the desktop holds the address, and a chooser may be open.
        if (!lateAnswer) return PortalAnswer::accepted;
        awaitChoice(std::move(request), scheme, std::move(*lateAnswer));
        return PortalAnswer::awaitingChoice;
    }
    return request->opened(outcome, scheme) ? PortalAnswer::accepted : PortalAnswer::refused;
}

void XdgUrlOpener::awaitChoice(std::unique_ptr<PortalRequest> request, std::string scheme,
                               LateAnswer answered) {
    std::lock_guard lock(choicesMutex_);
    if (stopFd_ < 0) stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without a way to stop the wait, none starts: the chooser counts as taken, as for openUrl.
    if (stopFd_ < 0) return answered(true);
    // The waits that ended are joined here, so their threads do not pile up.
    std::erase_if(choiceWaits_, [](ChoiceWait& wait) {
        if (!*wait.ended) return false;
        wait.thread.join();
        return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([request = std::move(request), scheme = std::move(scheme),
                        answered = std::move(answered), stopFd = stopFd_, ended] {
        const auto outcome = request->await(std::nullopt, stopFd);
        if (outcome != PortalRequest::Outcome::stopped) answered(request->opened(outcome, scheme));
        *ended = true;
    });
    choiceWaits_.push_back({std::move(thread), std::move(ended)});
}

}  // namespace platform
