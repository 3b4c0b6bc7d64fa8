/*
 * Answers questions about the pointer's place on a thread that does all the asking. read() queues
 * a callback under mutex_ and wakes the thread through an eventfd; watch() takes all queued
 * callbacks, queries the server once and calls each with the result. Places noted by the caller
 * are counted, and that count decides whether a reading under way may still replace the stored
 * place.
 */
#include "Platform/Linux/XPointerWatcher.hpp"

#include "Platform/Linux/XConnectionLoss.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

Display* pointerDisplay(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

XPointerWatcher::XPointerWatcher(std::optional<std::string> displayName) {
    // A missing or empty name leaves wakeFd_ at -1, so it ends the same way as a failed eventfd:
    // no thread, and read() answers at once with none.
    if (displayName && !displayName->empty()) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        unavailable_ = true;
        return;
    }
    // Everything that waits for the server, the connection's setup included, runs on the thread.
    watcher_ = std::thread([this, name = *displayName] {
        Display* display = XConnectionLoss::open(name.c_str());
        if (display == nullptr) {
            std::vector<Answer> unanswered;
            {
                // Flag and queue change under one lock, so no question is lost: an earlier one is
                // in the swapped list, a later one sees the flag. The answers run after the lock
                // is released and may call read() again.
                std::lock_guard lock(mutex_);
                unavailable_ = true;
                unanswered.swap(questions_);
            }
            for (auto& answer : unanswered) answer(std::nullopt);
            return;
        }
        display_ = display;
        // One reading to start from, so the first gesture has a place even before it asks.
        const auto notesBefore = notes();
        keep(query(), notesBefore);
        watch();
    });
}

XPointerWatcher::~XPointerWatcher() {
    if (watcher_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        watcher_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    // Safe to touch only after the join, as the thread sets and uses display_; it stays null when
    // the open failed.
    if (display_ != nullptr) XConnectionLoss::close(pointerDisplay(display_));
}

std::optional<ScreenPoint> XPointerWatcher::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

void XPointerWatcher::note(ScreenPoint point) {
    std::lock_guard lock(mutex_);
    location_ = point;
    ++notes_;
}

std::uint64_t XPointerWatcher::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

void XPointerWatcher::keep(const std::optional<ScreenPoint>& reading, std::uint64_t notesBefore) {
    std::lock_guard lock(mutex_);
    // If the count was 4 before the query and a note made it 5 meanwhile, the reading is dropped.
    // A failed reading leaves the old place standing.
    if (reading && notes_ == notesBefore) location_ = reading;
}

void XPointerWatcher::read(Answer answer) {
    {
        std::unique_lock lock(mutex_);
        if (!unavailable_) {
            questions_.push_back(std::move(answer));
            lock.unlock();
            wake();
            return;
        }
    }
    answer(std::nullopt);
}

void XPointerWatcher::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

std::optional<ScreenPoint> XPointerWatcher::query() {
    ++readings_;
    Display* display = pointerDisplay(display_);
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    // False means the pointer is on another screen of the display, so there is no place on this
    // root window to give.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY,
                       &buttons)) {
        return std::nullopt;
    }
    return ScreenPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
}

void XPointerWatcher::watch() {
    // The connection selects no events, so only the caller's questions (and the end) wake it.
    for (;;) {
        pollfd wakeup{wakeFd_, POLLIN, 0};
        if (::poll(&wakeup, 1, -1) < 0) continue;
        std::uint64_t count = 0;
        [[maybe_unused]] auto drained = ::read(wakeFd_, &count, sizeof count);
        ++wakeups_;
        std::vector<Answer> asked;
        std::uint64_t notesBefore = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            asked.swap(questions_);
            // Taken with the questions, before the query: notes made up to here may be replaced by
            // the reading, later ones may not.
            notesBefore = notes_;
        }
        // Happens when a question was taken in the round before its wake-up arrived.
        if (asked.empty()) continue;
        // Questions that came together share one answer.
        const auto point = query();
        keep(point, notesBefore);
        for (auto& answer : asked) answer(point);
    }
}

}  // namespace platform
