/*
 * Carries out screen requests one after another on a thread that owns the X connection, so the
 * connection needs no lock. Each public request wraps its work in a closure, queues it under lock_
 * and writes to an eventfd; run() swaps the queue out, does the jobs, reads the power level after
 * each and posts the completion to the caller's executor. Between rounds it turns screen-saver
 * events into posts to the observers, then sleeps in poll. lock_ guards what callers and the
 * thread share: the queue, the stop flag, the last power level with its count, and the observers.
 * Without a display the thread still runs and answers requests with false.
 */
#include "Platform/Linux/XDesktopScreen.hpp"

#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace platform {
namespace {

// Looks for the hint's atom in the root window's _NET_SUPPORTED list, where an EWMH window manager
// names what it handles; a missing list counts as no support.
bool supportsHint(Display* display, Window root, const char* hint) {
    const auto supported = longProperty(display, root, "_NET_SUPPORTED", XA_ATOM);
    const Atom wanted = XInternAtom(display, hint, False);
    return supported && std::find(supported->begin(), supported->end(), wanted) != supported->end();
}

}  // namespace

// Lives on run()'s stack, so the display is closed by the thread that used it, before the join in
// the destructor returns.
struct XDesktopScreen::Connection {
    Display* display = nullptr;
    Window root = 0;
    // Set only when the server has DPMS and the display is capable of it. Otherwise powerDown()
    // falls back to the screen saver and the power level stays unknown.
    bool hasPowerManagement = false;
    // The first event number of MIT-SCREEN-SAVER; none without the extension.
    std::optional<int> saverEvent;

    ~Connection() {
        if (display) XConnectionLoss::close(display);
    }
};

XDesktopScreen::XDesktopScreen(Options options) : options_(std::move(options)) {
    // Must exist before the thread starts, because run() reads wakeFd_ without a lock.
    // Non-blocking, so the read at the end of each round returns even when nothing was signalled.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

void XDesktopScreen::signalWake() {
    // The only failure is a counter already at its limit, which wakes the thread as well.
    const std::uint64_t one = 1;
    // Without a descriptor nothing needs signalling: run() then wakes by itself every 100 ms.
    if (wakeFd_ < 0) return;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

XDesktopScreen::~XDesktopScreen() {
    {
        // The flag is set before the wake-up, so the woken thread sees it. A batch already taken
        // is finished first; jobs still queued are dropped and their completions never run.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    signalWake();
    thread_.join();
    // Only after the join, since the thread polls this descriptor until it ends.
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// The last reading, without asking the server: none before the first reading, without DPMS or
// after a failed query.
std::optional<bool> XDesktopScreen::poweredDown() {
    std::lock_guard guard(lock_);
    return poweredDown_;
}

std::size_t XDesktopScreen::powerReadings() {
    std::lock_guard guard(lock_);
    return powerReadings_;
}

void XDesktopScreen::readPower(boost::asio::any_io_executor executor, Completion completion) {
    // Every request is followed by a reading: the request itself does nothing.
    submit([](Connection&) { return true; }, std::move(executor), std::move(completion));
}

void XDesktopScreen::submit(std::function<bool(Connection&)> work, boost::asio::any_io_executor executor,
                            Completion completion) {
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(Job{std::move(work), std::move(executor), std::move(completion)});
    }
    signalWake();
}

void XDesktopScreen::powerDown(boost::asio::any_io_executor executor, Completion completion) {
    submit(
        [](Connection& connection) {
            if (connection.hasPowerManagement) {
                // Forcing a level needs power management on, as `xset dpms force off` turns it on.
                DPMSEnable(connection.display);
                DPMSForceLevel(connection.display, DPMSModeOff);
            } else {
                XForceScreenSaver(connection.display, ScreenSaverActive);
            }
            // Waits until the server has handled the requests, so the reading run() takes next
            // comes after them. The true below says just that; whether the level changed shows in
            // that reading.
            XSync(connection.display, False);
            return true;
        },
        std::move(executor), std::move(completion));
}

void XDesktopScreen::wake(boost::asio::any_io_executor executor, Completion completion) {
    submit(
        [](Connection& connection) {
            if (connection.hasPowerManagement) {
                CARD16 level = DPMSModeOn;
                BOOL enabled = False;
                // Forcing a level while DPMS is disabled is an X error, so it is done only when
                // enabled and not already on. Standby with DPMS enabled is forced on; a disabled
                // DPMS is left alone.
                if (DPMSInfo(connection.display, &level, &enabled) && enabled && level != DPMSModeOn)
                    DPMSForceLevel(connection.display, DPMSModeOn);
            }
            // Ends the screen saver and restarts the idle countdown of everything that follows it.
            XResetScreenSaver(connection.display);
            XSync(connection.display, False);
            return true;
        },
        std::move(executor), std::move(completion));
}

void XDesktopScreen::showDesktop(boost::asio::any_io_executor executor, Completion completion) {
    submit(
        [](Connection& connection) {
            if (!supportsHint(connection.display, connection.root, "_NET_SHOWING_DESKTOP")) return false;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = connection.root;
            event.xclient.message_type = XInternAtom(connection.display, "_NET_SHOWING_DESKTOP", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 1;
            // EWMH requests go to the root window with these two masks, which is how the window
            // manager gets them. Success means the event was sent, not that the window manager
            // acted on it.
            const bool sent = XSendEvent(connection.display, connection.root, False,
                                         SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
            XSync(connection.display, False);
            return sent;
        },
        std::move(executor), std::move(completion));
}

base::Subscription XDesktopScreen::observeBlanking(boost::asio::any_io_executor executor,
                                                   BlankingObserver observer) {
    // Shared by the subscription and the entry: once it reads false, no further call starts and
    // the entry is dropped at the next change.
    auto active = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard guard(lock_);
    observers_.push_back(
        Entry{std::move(executor), std::make_shared<BlankingObserver>(std::move(observer)), active});
    return base::Subscription(active);
}

void XDesktopScreen::deliverBlanking(bool blanked) {
    std::lock_guard guard(lock_);
    std::erase_if(observers_, [](const Entry& entry) { return !entry.active->load(); });
    for (const auto& entry : observers_) {
        // Posting instead of calling keeps observers from running under lock_. The flag is checked
        // again on delivery, since it may have been cleared after the post; the shared pointer
        // keeps the observer alive even if its entry is erased meanwhile.
        boost::asio::post(entry.executor, [observer = entry.observer, active = entry.active, blanked] {
            if (active->load()) (*observer)(blanked);
        });
    }
}

void XDesktopScreen::readPower(Connection& connection) {
    std::optional<bool> level;
    if (connection.display && connection.hasPowerManagement) {
        CARD16 state = DPMSModeOn;
        BOOL enabled = False;
        // The query runs outside lock_, so poweredDown() never waits for the server. Standby,
        // suspend and off all count as powered down, but only while DPMS is enabled.
        if (DPMSInfo(connection.display, &state, &enabled)) level = enabled && state != DPMSModeOn;
    }
    std::lock_guard guard(lock_);
    poweredDown_ = level;
    // Raised under the same lock as the level, so a caller who sees a higher count and then asks
    // for the level gets that reading or a newer one.
    if (connection.display && connection.hasPowerManagement) ++powerReadings_;
}

void XDesktopScreen::drainEvents(Connection& connection) {
    while (XPending(connection.display) > 0) {
        XEvent event;
        XNextEvent(connection.display, &event);
        // The server assigns the extension's first event number at run time, so the type is
        // compared with base plus offset, not a constant.
        if (connection.saverEvent && event.type == *connection.saverEvent + ScreenSaverNotify) {
            const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
            deliverBlanking(notify.state != ScreenSaverOff);
        }
    }
}

void XDesktopScreen::run() {
    ignoreXErrors();
    Connection connection;
    // The set-up callback runs before open() returns, so it fills in the connection while its
    // display is still null. It accepts a display with neither extension, because the rest of the
    // code copes without them.
    connection.display =
        XConnectionLoss::open(options_.display ? options_.display->c_str() : nullptr, [&](Display* display) {
            int event = 0, error = 0;
            connection.hasPowerManagement =
                DPMSQueryExtension(display, &event, &error) && DPMSCapable(display);
            if (XScreenSaverQueryExtension(display, &event, &error)) connection.saverEvent = event;
            return true;
        });
    if (connection.display) {
        connection.root = DefaultRootWindow(connection.display);
        if (connection.saverEvent)
            XScreenSaverSelectInput(connection.display, connection.root, ScreenSaverNotifyMask);
        XSync(connection.display, False);
        readPower(connection);
    }
    for (;;) {
        std::deque<Job> jobs;
        {
            std::lock_guard guard(lock_);
            if (stopping_) break;
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) {
            const bool succeeded = connection.display && job.work(connection);
            // The state after a request is read before the caller hears that it is done.
            if (connection.display) readPower(connection);
            boost::asio::post(job.executor,
                              [completion = std::move(job.completion), succeeded] { completion(succeeded); });
        }
        // Without its wake-up descriptor the thread still notices a request, just later.
        const int wait = wakeFd_ >= 0 ? -1 : 100;
        if (!connection.display) {
            // poll skips a negative descriptor, so without an eventfd this is a plain 100 ms
            // sleep.
            pollfd wake{wakeFd_, POLLIN, 0};
            ::poll(&wake, 1, wait);
        } else {
            // Must come before the poll: waiting for a reply can move events from the socket into
            // Xlib's own queue, where poll would not see them.
            drainEvents(connection);
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {ConnectionNumber(connection.display), POLLIN, 0}};
            ::poll(fds, 2, wait);
        }
        // Non-blocking: nothing to take when the poll ended for the display or the time-out.
        std::uint64_t count = 0;
        // The read resets the counter before the queue is swapped again, so no request is missed:
        // three signals give one wake-up with a count of 3, and the next swap takes all three
        // jobs.
        if (wakeFd_ >= 0) {
            [[maybe_unused]] const auto taken = ::read(wakeFd_, &count, sizeof count);
        }
    }
}

}  // namespace platform
