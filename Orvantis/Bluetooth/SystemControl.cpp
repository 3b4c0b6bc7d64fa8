#include "Orvantis/Bluetooth/SystemControl.hpp"

#include "Base/Utf16Text.hpp"

namespace orvanta {

SystemControl::SystemControl(Collaborators collaborators)
    : loop_(collaborators.loop),
      screen_(collaborators.screen),
      runner_(collaborators.runner),
      displaySleep_(std::move(collaborators.displaySleep)),
      workers_(std::move(collaborators.workers)) {
    if (displaySleep_.timeout <= 0) displaySleep_.timeout = displaySleepTimeout;
}

// The lock is read afresh for every post, never taken from the last watched state: a user who
// unlocks by hand between two keys must not get the rest of the password typed into whatever
// window then has the focus.
bool SystemControl::postingAllowed(Keys keys) {
    if (!screen_.isDisplayAwake()) return false;
    const auto now = screen_.readLockNow();
    if (now.locked != true) return false;
    // Over a running screen saver the keys reach the saver, not the password field; only the
    // keys that bring the login window up may go there.
    return keys == Keys::wakingLoginWindow || !now.screenSaverActive;
}

bool SystemControl::readyToPost(Keys keys) {
    return screen_.canPostEvents() && postingAllowed(keys);
}

bool SystemControl::tap(platform::LockScreenKey key, Keys keys, bool withShift) {
    if (!postingAllowed(keys)) return false;
    return screen_.tapKey(key, withShift);
}

void SystemControl::prepareLoginWindow(bool screenSaverRunning) {
    if (!readyToPost(Keys::wakingLoginWindow)) return;
    screen_.declareUserActivity();
    if (!postingAllowed(Keys::wakingLoginWindow)) return;
    if (screenSaverRunning) {
        tap(platform::LockScreenKey::escape, Keys::wakingLoginWindow);
        return;
    }
    // A small pointer move brings the login window's password field up, away from the edge.
    if (auto location = screen_.pointerLocation()) {
        if (auto rightEdge = screen_.displayRightEdge(*location)) {
            const double delta = *rightEdge > location->x + pointerNudge ? pointerNudge : -pointerNudge;
            screen_.movePointer({location->x + delta, location->y}, delta);
        }
    }
    tap(platform::LockScreenKey::shift, Keys::wakingLoginWindow, true);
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

SystemControl::PasswordEntry SystemControl::typeText(const std::string& text) {
    if (text.empty() || !readyToPost(Keys::password)) return PasswordEntry::none;
    const auto units = base::toUtf16(text);
    std::size_t posted = 0;
    const auto chunks = chunkUtf16(units, unitsPerEvent);
    for (const auto& chunk : chunks) {
        if (!postingAllowed(Keys::password) || !screen_.typeChunk(chunk)) break;
        ++posted;
    }
    if (posted == chunks.size()) return PasswordEntry::complete;
    return posted > 0 ? PasswordEntry::partial : PasswordEntry::none;
}

bool SystemControl::pressReturn() {
    if (!screen_.canPostEvents()) return false;
    return tap(platform::LockScreenKey::returnKey, Keys::password);
}

bool SystemControl::pressEscape() {
    return tap(platform::LockScreenKey::escape, Keys::password);
}

bool SystemControl::runDisplaySleep() {
    if (displaySleep_.executable.empty()) return false;
    return platform::succeeded(runner_.run(displaySleep_));
}

void SystemControl::lockScreen(std::function<void(bool)> completion) {
    workers_->submit([this, completion = std::move(completion)]() mutable {
        const bool locked = screen_.lockSession() || runDisplaySleep();
        loop_.post([completion = std::move(completion), locked] { completion(locked); });
    });
}

void SystemControl::lockScreenFallback(std::function<void(bool)> completion) {
    workers_->submit([this, completion = std::move(completion)]() mutable {
        const bool slept = runDisplaySleep();
        loop_.post([completion = std::move(completion), slept] { completion(slept); });
    });
}

}  // namespace orvanta
