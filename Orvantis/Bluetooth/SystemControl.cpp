#include "Orvantis/Bluetooth/SystemControl.hpp"

#include "Base/Log.hpp"
#include "Base/Utf16Text.hpp"

namespace orvanta {

namespace {

const base::Logger& systemControlLog() {
    static const base::Logger instance("org.velmark.orvanta", "bluetooth");
    return instance;
}

}  // namespace

SystemControl::SystemControl(Collaborators collaborators)
    : loop_(collaborators.loop),
      screen_(collaborators.screen),
      runner_(collaborators.runner),
      displaySleep_(std::move(collaborators.displaySleep)),
      worker_(std::move(collaborators.worker)) {
    if (displaySleep_.timeout <= 0) displaySleep_.timeout = displaySleepTimeout;
}

SystemControl::~SystemControl() {
    clearUnsubmittedTyping();
}

void SystemControl::clearUnsubmittedTyping() {
    worker_->submit([&screen = screen_, field = field_] {
        if (field->holdsTyping) escapeNow(screen, *field);
    });
}

// The lock is read afresh for every post, never taken from the last watched state: a user who
// unlocks by hand between two keys must not get the rest of the password typed into whatever
// window then has the focus.
bool SystemControl::postingAllowed(platform::LockScreen& screen, Keys keys) {
    if (!screen.isDisplayAwake()) return false;
    const auto now = screen.readLockNow();
    if (now.locked != true) return false;
    // Over a running screen saver the keys reach the saver, not the password field; only the
    // keys that bring the login window up may go there.
    if (keys == Keys::wakingLoginWindow) return true;
    if (now.screenSaverActive) return false;
    // Where keys reach whatever has the focus, the password goes only into the lock screen's
    // own field.
    if (now.passwordFieldFocused == false) {
        systemControlLog().notice(
            "not typing: the lock screen's password field does not have the keyboard focus");
        return false;
    }
    return true;
}

bool SystemControl::readyToPost(platform::LockScreen& screen, Keys keys) {
    return screen.canPostEvents() && postingAllowed(screen, keys);
}

bool SystemControl::tap(platform::LockScreen& screen, platform::LockScreenKey key, Keys keys,
                        bool withShift) {
    if (!postingAllowed(screen, keys)) return false;
    return screen.tapKey(key, withShift);
}

void SystemControl::prepareLoginWindow(bool screenSaverRunning) {
    worker_->submit([&screen = screen_, screenSaverRunning] { prepareNow(screen, screenSaverRunning); });
}

void SystemControl::prepareNow(platform::LockScreen& screen, bool screenSaverRunning) {
    if (!readyToPost(screen, Keys::wakingLoginWindow)) return;
    screen.declareUserActivity();
    if (!postingAllowed(screen, Keys::wakingLoginWindow)) return;
    if (screenSaverRunning) {
        tap(screen, platform::LockScreenKey::escape, Keys::wakingLoginWindow);
        return;
    }
    // A small pointer move brings the login window's password field up, away from the edge.
    if (auto location = screen.pointerLocation()) {
        if (auto rightEdge = screen.displayRightEdge(*location)) {
            const double delta = *rightEdge > location->x + pointerNudge ? pointerNudge : -pointerNudge;
            screen.movePointer({location->x + delta, location->y}, delta);
        }
    }
    tap(screen, platform::LockScreenKey::shift, Keys::wakingLoginWindow, true);
}

std::vector<std::u16string> chunkUtf16(std::u16string_view text, std::size_t units) {
    std::vector<std::u16string> chunks;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(start + units, text.size());
        const bool splitsPair = end < text.size() && text[end] >= 0xDC00 && text[end] <= 0xDFFF;
        if (splitsPair && end - start > 1) --end;
        chunks.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return chunks;
}

void SystemControl::typeText(std::string text, std::stop_token stop,
                             std::function<void(PasswordEntry)> completion) {
    onWorker(
        [&screen = screen_, field = field_, text = std::move(text), stop = std::move(stop)] {
            const auto entry = typeNow(screen, text, stop);
            if (entry != PasswordEntry::none) field->holdsTyping = true;
            return entry;
        },
        std::move(completion));
}

SystemControl::PasswordEntry SystemControl::typeNow(platform::LockScreen& screen, const std::string& text,
                                                    const std::stop_token& stop) {
    if (text.empty() || stop.stop_requested() || !readyToPost(screen, Keys::password))
        return PasswordEntry::none;
    const auto units = base::toUtf16(text);
    // What the layout cannot type is found before the first key, not in the chunk that holds it.
    if (!screen.canType(units)) {
        systemControlLog().notice(
            "the unlock password holds a character without a key on the desktop's keyboard layout: not "
            "typed");
        return PasswordEntry::none;
    }
    std::size_t posted = 0;
    const auto chunks = chunkUtf16(units, unitsPerEvent);
    for (const auto& chunk : chunks) {
        // An attempt called off while typing (the device left) gets no more of the password; the
        // stop is looked at last, closest to the post.
        if (!postingAllowed(screen, Keys::password) || stop.stop_requested() || !screen.typeChunk(chunk))
            break;
        ++posted;
    }
    if (posted == chunks.size()) return PasswordEntry::complete;
    return posted > 0 ? PasswordEntry::partial : PasswordEntry::none;
}

void SystemControl::passwordFieldReady(std::function<void(bool)> completion) {
    onWorker([&screen = screen_] { return screen.readLockNow().passwordFieldFocused != false; },
             std::move(completion));
}

void SystemControl::pressReturn(std::function<void(bool)> completion) {
    onWorker(
        [&screen = screen_, field = field_] {
            const bool pressed =
                screen.canPostEvents() && tap(screen, platform::LockScreenKey::returnKey, Keys::password);
            if (pressed) field->holdsTyping = false;
            return pressed;
        },
        std::move(completion));
}

void SystemControl::pressEscape(std::function<void(bool)> completion) {
    onWorker([&screen = screen_, field = field_] { return escapeNow(screen, *field); },
             std::move(completion));
}

bool SystemControl::escapeNow(platform::LockScreen& screen, FieldState& field) {
    const bool pressed = tap(screen, platform::LockScreenKey::escape, Keys::password);
    if (pressed) field.holdsTyping = false;
    return pressed;
}

bool SystemControl::runDisplaySleep(platform::BoundedProcessExecuting& runner,
                                    const platform::BoundedProcessRequest& request) {
    if (request.executable.empty()) return false;
    return platform::succeeded(runner.run(request));
}

void SystemControl::lockScreen(std::function<void(bool)> completion) {
    onWorker([&screen = screen_, &runner = runner_,
              request = displaySleep_] { return screen.lockSession() || runDisplaySleep(runner, request); },
             std::move(completion));
}

void SystemControl::lockScreenFallback(std::function<void(bool)> completion) {
    onWorker([&runner = runner_, request = displaySleep_] { return runDisplaySleep(runner, request); },
             std::move(completion));
}

}  // namespace orvanta
