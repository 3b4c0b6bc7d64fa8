/*
 * Answers the keep-awake commands: a status request at once, a configure request after its JSON
 * text is decoded and the change has run. handle() makes the cheap checks synchronously and then
 * spawns a coroutine on the clock's loop that awaits the manager. Results are built by
 * makeResult(), which attaches a fresh snapshot to successes and failures alike. The weak pointer
 * to lifetime_ tells the coroutine whether the handler still exists.
 */
#include "Orvantis/KeepAwake/KeepAwakeCommandHandler.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {

std::optional<KeepAwakeConfigurationRequest> decodeKeepAwakeConfigurationRequest(std::string_view text) {
    // Checked before parsing, so that an oversized text costs no parsing work.
    if (text.size() > KeepAwakeCommandHandler::maximumRequestSize) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto version = json.find("version");
    const auto setting = json.find("setting");
    const auto enabled = json.find("enabled");
    // Types are strict: a version of 1.0 or "1" is refused, as is an enabled of 1. Further keys
    // are ignored.
    if (version == json.end() || !version->is_number_integer() || setting == json.end() ||
        !setting->is_string() || enabled == json.end() || !enabled->is_boolean()) {
        return std::nullopt;
    }
    const auto parsed = keepAwakeSettingFromRawValue(setting->get<std::string>());
    if (!parsed || version->get<std::int64_t>() != 1) return std::nullopt;
    return KeepAwakeConfigurationRequest{1, *parsed, enabled->get<bool>()};
}

CommandResult KeepAwakeCommandHandler::makeResult(const CommandMessage& message,
                                                  std::optional<std::string> error, double now) const {
    auto snapshot = manager_.makeSnapshot();
    // The manager's snapshot gets the remote-control state from this handler.
    snapshot.remoteControlEnabled = isRemoteControlEnabled();
    CommandResult result;
    result.action = message.action;
    result.ok = !error;
    result.error = std::move(error);
    result.timestamp = now;
    result.messageId = message.messageId;
    result.data = ResultData{};
    result.data->keepAwake = snapshot;
    return result;
}

void KeepAwakeCommandHandler::handle(const CommandMessage& message, std::function<bool()> isCommandAuthorized,
                                     std::function<void(CommandResult)> completion,
                                     base::ControlTimeSource& clock) {
    // Captures locals by reference, so it may be used only before handle() returns; the coroutine
    // calls completion itself.
    auto answer = [&](std::optional<std::string> error) {
        completion(makeResult(message, std::move(error), clock.wallTime()));
    };
    // Status is answered before the remote check, so it works while remote control is off.
    if (message.action.kind() == CommandAction::keepAwakeStatus) return answer(std::nullopt);
    if (message.action.kind() != CommandAction::keepAwakeConfigure)
        return answer("KEEP_AWAKE_INVALID_REQUEST");
    const auto* text = message.value ? std::get_if<std::string>(&*message.value) : nullptr;
    const auto request = text ? decodeKeepAwakeConfigurationRequest(*text) : std::nullopt;
    if (!request) return answer("KEEP_AWAKE_INVALID_REQUEST");
    // Expiry is tested first, so that a vanished handler is not touched through this. An empty
    // authorization function counts as a refusal.
    auto remoteCheck = [this, isCommandAuthorized, weak = std::weak_ptr(lifetime_)] {
        return !weak.expired() && isRemoteControlEnabled() && isCommandAuthorized && isCommandAuthorized();
    };
    if (!remoteCheck()) return answer("KEEP_AWAKE_REMOTE_DISABLED");
    if (manager_.isBusy()) return answer("KEEP_AWAKE_BUSY");
    // Should the handler go away while the change runs, the command still gets its one answer: a
    // failure, with the state as it stood when the change began.
    auto orphaned = makeResult(message, "KEEP_AWAKE_FAILED", 0);
    // The coroutine owns copies of the message and request, but holds the clock and manager by
    // reference, so both must outlive it.
    base::spawn(clock.loop(),
                [this, weak = std::weak_ptr(lifetime_), &manager = manager_, message, request = *request,
                 remoteCheck, orphaned = std::move(orphaned), completion = std::move(completion),
                 &clock]() mutable -> base::Awaitable<void> {
                    // The check is built outside the co_await: temporaries inside one are destroyed twice by
                    // this compiler.
                    std::function<bool()> check = remoteCheck;
                    // The handler may already be gone when the coroutine first runs; then no
                    // change is started.
                    if (weak.expired()) {
                        orphaned.timestamp = clock.wallTime();
                        completion(std::move(orphaned));
                        co_return;
                    }
                    auto change = manager.applyRemoteConfiguration(request.version, request.setting,
                                                                   request.enabled, std::move(check));
                    const bool ok = co_await std::move(change);
                    // Checked again because the handler may vanish during the await; from here on
                    // the code uses its members.
                    if (weak.expired()) {
                        orphaned.timestamp = clock.wallTime();
                        completion(std::move(orphaned));
                        co_return;
                    }
                    std::optional<std::string> error;
                    if (!ok) {
                        // The change reports only true or false, so the check is repeated to tell
                        // lost permission from a real failure.
                        if (!remoteCheck()) {
                            error = "KEEP_AWAKE_REMOTE_DISABLED";
                        } else {
                            error = manager_.lidState() == KeepAwakeControlState::approval
                                        ? "KEEP_AWAKE_APPROVAL_REQUIRED"
                                        : "KEEP_AWAKE_FAILED";
                        }
                    }
                    completion(makeResult(message, std::move(error), clock.wallTime()));
                });
}

}  // namespace orvanta
