// The one-shot system actions: web pages, screen lock, sleep, one key and the Bluetooth wake
// switch. None carries data on success.
#include <unicode/uchar.h>

#include <algorithm>

#include "Base/AsciiText.hpp"
#include "Base/Graphemes.hpp"
#include "Base/Utf8.hpp"
#include "Orvantis/Commands/CommandController.hpp"

namespace orvanta {
namespace {

// True when any scalar is a control or format character (general categories Cc and Cf), or the
// text is not UTF-8 at all.
bool containsControlCharacters(std::string_view text) {
    auto scalars = base::decodeUtf8(text);
    if (!scalars) return true;
    return std::any_of(scalars->begin(), scalars->end(), [](char32_t scalar) {
        // Format characters include the zero-width joiner U+200D, so an emoji joined from several
        // others is refused by handleSendKey even where it counts as a single grapheme.
        const auto category = u_charType(static_cast<UChar32>(scalar));
        return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
    });
}

}  // namespace

std::optional<platform::NamedKey> CommandController::keyForKeyName(std::string_view name) {
    using platform::NamedKey;
    // Names must be lowercase here, because only the phone's text is lowered before comparing:
    // "ESC" becomes "esc" and matches. Nothing is trimmed, so "tab " finds no key. The single
    // blank is listed so that a space is pressed as a key and not typed as a character.
    static constexpr std::pair<std::string_view, NamedKey> table[] = {{"return", NamedKey::returnKey},
                                                                      {"enter", NamedKey::returnKey},
                                                                      {"tab", NamedKey::tab},
                                                                      {" ", NamedKey::space},
                                                                      {"space", NamedKey::space},
                                                                      {"delete", NamedKey::backspace},
                                                                      {"backspace", NamedKey::backspace},
                                                                      {"escape", NamedKey::escape},
                                                                      {"esc", NamedKey::escape},
                                                                      {"left", NamedKey::left},
                                                                      {"right", NamedKey::right},
                                                                      {"down", NamedKey::down},
                                                                      {"up", NamedKey::up}};
    const auto lowered = base::asciiLowercased(name);
    for (const auto& [keyName, key] : table) {
        if (lowered == keyName) return key;
    }
    return std::nullopt;
}

// Checks the text piece by piece and returns it unchanged, with its letter case, or nothing when a
// piece does not fit. After the slashes, "host:8080/a" is cut to "host:8080", then split into the
// digits "8080" and the host "host", which must not be empty.
std::optional<std::string> CommandController::validatedWebURL(std::string_view text) {
    // Blanks and control characters make no address.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return std::nullopt;
    // The first colon ends the scheme, so an address typed without one, such as "host:80", yields
    // the scheme "host" and is refused.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto scheme = base::asciiLowercased(text.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // Without a slash, question mark or hash the search gives npos, and the authority is the whole
    // rest.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // User info has to go before the port is looked for, since a colon inside it could otherwise
    // be taken for the port's.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.starts_with('[')) {
        // An empty port passes, because all_of is true for no digits: "host:" leaves "host". With
        // ":80" nothing is left for the host, and the check below refuses it. Bracketed hosts skip
        // this branch, as the colons of an IPv6 address would look like a port.
        if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
            const auto digits = authority.substr(port + 1);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            authority = authority.substr(0, port);
        }
    } else if (authority.find(']') == std::string_view::npos || authority == "[]") {
        return std::nullopt;
    }
    if (authority.empty()) return std::nullopt;
    return std::string(text);
}

// A missing text value and an address that does not pass get the same refusal, before the system
// controller is called.
void CommandController::handleOpenURL(const CommandMessage& command, Completion completion) {
    const auto* text = command.textValue();
    auto url = text ? validatedWebURL(*text) : std::nullopt;
    if (!url) {
        completion(failure(command, "Invalid URL format"));
        return;
    }
    systemController_->openURL(std::move(*url), [this, weak = std::weak_ptr(self_), command,
                                                 completion = std::move(completion)](bool ok) {
        // The callback may run after this object is gone, and then `this` must not be used. The
        // weak pointer is therefore tested before anything else; the command is captured as a copy
        // because the reference belongs to the caller.
        if (!weak.lock()) return;
        completion(ok ? success(command) : failure(command, "Failed to open URL"));
    });
}

void CommandController::handleLock(const CommandMessage& command, Completion completion) {
    systemController_->lockScreen(
        [this, weak = std::weak_ptr(self_), command, completion = std::move(completion)](bool ok) {
            if (!weak.lock()) return;
            completion(ok ? success(command)
                          : failure(command, "Failed to lock screen - check accessibility permissions"));
        });
}

void CommandController::handleSleep(const CommandMessage& command, Authorization isAuthorized,
                                    Completion completion) {
    // Finished tasks are dropped before a new one is added, so the list does not grow with every
    // command. Running ones stay, for the destructor to cancel.
    std::erase_if(tasks_, [](const base::Task& task) { return !task.isRunning(); });
    tasks_.push_back(base::spawn(timeSource_.loop(), [weak = std::weak_ptr(self_), self = this, command,
                                                      isAuthorized = std::move(isAuthorized),
                                                      completion = std::move(completion)]() mutable {
        return runSleep(weak, self, std::move(command), std::move(isAuthorized), std::move(completion));
    }));
}

// Static and with parameters by value, so that the coroutine owns what it needs across its waits.
// `self` may be used only after `weak` has been locked since the last wait. The order is fixed:
// remember keep-awake, prepare, ask the authorization, suspend.
base::Awaitable<void> CommandController::runSleep(std::weak_ptr<CommandController*> weak,
                                                  CommandController* self, CommandMessage command,
                                                  Authorization isAuthorized, Completion completion) {
    auto* keepAwake = self->keepAwake_;
    // Read before the preparation, because this is the state to return to if the computer does not
    // go to sleep.
    const bool keepAwakeWasOn = keepAwake && keepAwake->manager().isEnabled();
    bool prepared = false;
    // Without keep-awake or without the hook, `prepared` stays false and the command is refused
    // with the sleep-failed text.
    if (keepAwake && self->prepareForSystemSleep_) prepared = co_await self->prepareForSystemSleep_();
    if (!weak.lock()) co_return;
    if (!prepared) {
        completion(self->failure(command, self->localizedText(sleepFailedKey)));
        co_return;
    }
    // Asked after the wait, since permission may have been withdrawn meanwhile. An empty function
    // counts as a refusal. By now the preparation has succeeded, so keep-awake is put back before
    // answering.
    if (!isAuthorized || !isAuthorized()) {
        self->restoreKeepAwake(keepAwakeWasOn);
        completion(self->failure(command, "Remote control is disabled"));
        co_return;
    }
    self->systemController_->suspend(
        isAuthorized, [weak, self, command, keepAwakeWasOn, completion = std::move(completion)](bool ok) {
            if (!weak.lock()) return;
            if (ok) {
                completion(self->success(command));
                return;
            }
            // The machine stays awake, so keep-awake goes back to what the user had.
            self->restoreKeepAwake(keepAwakeWasOn);
            completion(self->failure(command, "Failed to put system to sleep"));
        });
}

// Does nothing when keep-awake was off, is absent or is already on again. Otherwise it takes the
// manager's resume-after-wake path, with the flag set first.
void CommandController::restoreKeepAwake(bool wasOn) {
    if (!wasOn || !keepAwake_) return;
    auto& manager = keepAwake_->manager();
    if (manager.isEnabled()) return;
    manager.setResumeAfterClamshellSleep(true);
    manager.resumeAfterWake();
}

void CommandController::handleSendKey(const CommandMessage& command, Completion completion) {
    const auto* text = command.textValue();
    if (!text) {
        completion(failure(command, "Invalid key value"));
        return;
    }
    using KeyOutcome = SystemController::KeyOutcome;
    // The one place that answers once the text is present: the named key, the typed character and
    // the refusal each hand this callback on or call it.
    auto finish = [this, weak = std::weak_ptr(self_), command, value = *text,
                   completion = std::move(completion)](KeyOutcome outcome) {
        if (!weak.lock()) return;
        switch (outcome) {
            case KeyOutcome::posted: return completion(success(command));
            // The phone can tell its user what is missing, as it can for the volume keys.
            case KeyOutcome::notPermitted:
                return completion(failure(command, std::string(PermissionHelper::eventPostingDenied)));
            case KeyOutcome::failed: break;
        }
        completion(failure(command, "Failed to send key: " + value));
    };
    // Names are tried before the single-character rule. "Left" is pressed as a key, "a" is typed,
    // and "ab" is neither a name nor one character and fails.
    if (auto key = keyForKeyName(*text)) {
        systemController_->pressKey(*key, std::move(finish));
        return;
    }
    // Anything but one printable character is refused without touching the keyboard.
    if (base::graphemeCount(*text) != 1 || containsControlCharacters(*text)) {
        // This answers at once, before the handler returns, while the other two paths answer from
        // the system controller's callback.
        finish(KeyOutcome::failed);
        return;
    }
    systemController_->typeCharacter(*text, std::move(finish));
}

void CommandController::handleBluetoothWake(const CommandMessage& command, Completion completion) {
    // Only a real boolean is accepted; a number 1 or the text "true" is refused. The switch
    // reports nothing back, so success follows as soon as setEnabled returns.
    const bool* enabled = command.value ? std::get_if<bool>(&*command.value) : nullptr;
    if (!enabled) {
        completion(failure(command, "Invalid bluetooth_wake value"));
        return;
    }
    bluetoothWake_.setEnabled(*enabled);
    completion(success(command));
}

}  // namespace orvanta
