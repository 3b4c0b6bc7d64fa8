/*
 * Takes in media commands, runs them one at a time and hands each to the route that answers it. A
 * command passes the intake checks, waits in `pending_`, and is started by `runNext`, which holds
 * `busy_` until `finish` has delivered the answer and starts the next one. Status, control and
 * seek first read the system session and build a snapshot from it, while key taps go straight to
 * the system routes and window focus runs as a coroutine. Key holds skip the queue altogether.
 * Every path through the queue has to end in `finish`, or the commands behind it would wait
 * forever.
 */
#include "Orvantis/Media/MediaSessionController.hpp"

#include <cmath>

#include "Base/Log.hpp"
#include "Base/OneShotSignal.hpp"
#include "Orvantis/Media/DesktopPlayerEntries.hpp"
#include "Orvantis/Media/MediaBackgroundCall.hpp"
#include "Orvantis/Media/MediaSnapshotReply.hpp"
#include "Orvantis/Wire/CommandPayloadDecoders.hpp"

namespace orvanta {
namespace {

// Built on first use and shared from then on, so no logger has to exist during static
// initialization.
const base::Logger& mediaSessionControllerLogger() {
    static const base::Logger logger("org.velmark.orvanta", "media-control");
    return logger;
}

// Answers a payload that does not decode or breaks its action's rules, a message without text or
// device identifier, and an action that `dispatch` has no handler for.
constexpr std::string_view invalidRequest = "MEDIA_INVALID_REQUEST";

// An identifier that is present but empty counts as missing.
bool hasMessageId(const CommandMessage& message) {
    return message.messageId && !message.messageId->empty();
}

// Picks the actions whose queue time and total time are logged; `dispatch` and `finish` both ask
// here, so a started line has its completed line.
bool logsTiming(const CommandMessage& message) {
    const auto action = message.action.kind();
    return action == CommandAction::mediaControl || action == CommandAction::mediaSeek;
}

// Without a desktop to reach, the player is listed and every request for it asks for
// accessibility; no key is ever posted.
class UnpostableMediaKeys final : public platform::KeyEventPosting {
public:
    bool canPostEvents() override { return false; }
    bool press(platform::NamedKey) override { return false; }
    bool type(std::string_view) override { return false; }
};

// Stands in when no client was supplied, so that the rest of the controller can use `c_.douyin`
// without a null check.
std::unique_ptr<DouyinMediaClient> unreachableDouyinClient(base::ControlTimeSource& clock,
                                                           platform::DesktopApplications& applications,
                                                           platform::WindowSystem& windows) {
    // The tree and the keys are static because the worker is handed these objects themselves and
    // may be built more than once; they hold no state of a particular controller.
    static platform::UnreachableAccessibilityTree tree;
    static UnpostableMediaKeys keys;
    auto worker = std::make_unique<DouyinAccessibilityWorker>(DouyinAccessibilityWorker::Collaborators{
        .desktop = {tree, applications, windows, keys, [&clock] { return clock.uptime(); },
                    [&clock] { return clock.wallTime(); }},
        .sleep = [](int) { return false; },
    });
    // The client gets a queue with a single thread of its own, apart from the shared `c_.queue`.
    return std::make_unique<DouyinMediaClient>(clock.loop(), std::make_unique<base::ThreadPoolQueue>(1),
                                               std::move(worker));
}

}  // namespace

// For example "a1b2c3d4-77" becomes "a1b2c3d4". A shorter identifier is kept whole, and "none" is
// used only when the message has no identifier at all.
std::string mediaRequestShortID(const CommandMessage& message) {
    if (!message.messageId) return "none";
    return message.messageId->substr(0, 8);
}

// `c_` is declared first in the class and therefore initialized first, which lets the window focus
// and the icon encoder be built from its members here. The encoder's pointer to the queue has no
// control block behind it, so releasing it deletes nothing.
MediaSessionController::MediaSessionController(Collaborators collaborators)
    : c_(std::move(collaborators)),
      windowFocus_(
          MediaWindowFocus::Collaborators{c_.clock, c_.windows, c_.applications, c_.permissions, c_.queue}),
      iconEncoder_(c_.iconEncoder ? c_.iconEncoder
                                  : std::make_shared<AppIconEncoder>(AppIconEncoder::Options{
                                        .loop = c_.clock.loop(),
                                        // Not owned: the queue outlives the controller.
                                        .workers = std::shared_ptr<base::BackgroundQueue>(
                                            std::shared_ptr<void>{}, &c_.queue),
                                    })) {
    // Filled in after the initializers, from the clock, applications and windows already stored in
    // `c_`.
    if (!c_.douyin) c_.douyin = unreachableDouyinClient(c_.clock, c_.applications, c_.windows);
}

MediaSessionController::~MediaSessionController() {
    *alive_ = false;
    // The coroutines use the controller's members, so those still running are cancelled while the
    // members exist. Read callbacks are stopped another way: they hold a weak pointer to `alive_`
    // and return once it has expired.
    for (auto& task : tasks_) task.cancel();
}

void MediaSessionController::log(const std::string& line) const {
    mediaSessionControllerLogger().notice("{}", base::pub(line));
}

// Starts a coroutine on the main loop and keeps its task, so that the destructor can cancel it.
void MediaSessionController::spawn(std::function<base::Awaitable<void>()> body) {
    // Finished tasks are dropped at each start, which keeps the list from growing with every focus
    // command.
    std::erase_if(tasks_, [](const base::Task& task) { return !task.isRunning(); });
    tasks_.push_back(base::spawn(c_.clock.loop(), std::move(body)));
}

// Both switches must be on: the one that came with the command and the one in the configuration.
// They are asked anew at each call, so a switch turned off while a command waited still counts.
bool MediaSessionController::remoteControlStillEnabled(const Authorization& isRemoteControlEnabled) const {
    return isRemoteControlEnabled() && c_.configurationRemoteControlEnabled();
}

// Answers are stamped with the wall time, while the durations in the log are differences of
// uptime.
CommandResult MediaSessionController::failureResult(const CommandMessage& message, const std::string& code,
                                                    const std::optional<MediaSnapshot>& snapshot) const {
    return mediaSnapshotFailureResult(message, c_.clock.wallTime(), code, snapshot);
}

CommandResult MediaSessionController::snapshotResult(const CommandMessage& message,
                                                     const MediaSnapshot& snapshot) const {
    return mediaSnapshotResult(message, c_.clock.wallTime(), snapshot);
}

void MediaSessionController::handleMediaCommand(const CommandMessage& message, const base::Uuid& connectionID,
                                                Authorization isRemoteControlEnabled, double receivedUptime,
                                                Completion completion) {
    // Checked once here for all actions; the handlers behind the queue dereference the text value
    // without testing it again.
    const auto* value = message.textValue();
    if (!value || !message.deviceId) {
        completion(failureResult(message, std::string(invalidRequest)));
        return;
    }
    // Holds go to the system routes at once, even while another command runs or the queue is full,
    // so a release does not wait behind a slow snapshot. The payload must name its source at the
    // top level, not in the selection, and must carry a hold phase; `handleKey` demands the
    // opposite for the phase.
    if (message.action.kind() == CommandAction::mediaKeyHold) {
        const auto request = decodeMediaKeyRequest(*value);
        if (!hasMessageId(message) || !request || request->sourceID.empty() ||
            request->context.selection.sourceID || !request->holdPhase) {
            completion(failureResult(message, std::string(invalidRequest)));
            return;
        }
        c_.systemRoutes.handleHold(*request, message, connectionID, std::move(isRemoteControlEnabled),
                                   std::move(completion));
        return;
    }
    // The running command has already left `pending_`, so one can run while four wait; a sixth is
    // answered as busy at once instead of being queued.
    if (pending_.size() >= maximumWaiting) {
        completion(failureResult(message, "MEDIA_BUSY"));
        return;
    }
    // Shared ownership lets the asynchronous steps of a command keep its message and completion
    // alive until the answer is given.
    pending_.push_back(
        std::make_shared<Queued>(Queued{message, receivedUptime, std::move(completion), *message.deviceId,
                                        std::move(isRemoteControlEnabled)}));
    runNext();
}

// Does nothing while a command runs; `finish` calls it again afterwards, so waiting commands start
// in order of arrival.
void MediaSessionController::runNext() {
    if (busy_ || pending_.empty()) return;
    // Set before `dispatch`, which can finish a command on the spot, for instance on a bad
    // payload. Setting it afterwards would overwrite the reset made in `finish` and block the
    // queue.
    busy_ = true;
    auto command = std::move(pending_.front());
    pending_.pop_front();
    dispatch(std::move(command));
}

// Ends the running command: logs it, answers it, then frees the queue.
void MediaSessionController::finish(const std::shared_ptr<Queued>& command, CommandResult result) {
    if (logsTiming(command->message)) {
        // Counted from arrival, so it includes the wait in the queue: received at 12.25 and
        // finished at 12.5 logs 250.
        const auto total = static_cast<long long>((c_.clock.uptime() - command->receivedUptime) * 1000);
        log("request=" + mediaRequestShortID(command->message) +
            " completed ok=" + (result.ok ? "true" : "false") + " totalMs=" + std::to_string(total));
    }
    // The completion runs while `busy_` is still set. A command submitted from inside it is
    // therefore queued behind those already waiting, and starts only from `runNext` below.
    auto completion = std::move(command->completion);
    if (completion) completion(std::move(result));
    busy_ = false;
    runNext();
}

void MediaSessionController::dispatch(std::shared_ptr<Queued> command) {
    // The reference stays valid when `command` is moved into a handler, because the message lives
    // in the shared object and not in this parameter.
    const auto& message = command->message;
    if (logsTiming(message)) {
        const auto queued = static_cast<long long>((c_.clock.uptime() - command->receivedUptime) * 1000);
        log("request=" + mediaRequestShortID(message) + " started queueMs=" + std::to_string(queued));
    }
    // Each handler takes over the duty to call `finish`; an action without one falls out of the
    // switch and is refused below.
    switch (message.action.kind()) {
        case CommandAction::mediaStatus: return handleStatus(std::move(command));
        case CommandAction::mediaControl: return handleControl(std::move(command));
        case CommandAction::mediaSeek: return handleSeek(std::move(command));
        case CommandAction::mediaKey: return handleKey(std::move(command));
        case CommandAction::mediaFocusWindow:
        case CommandAction::mediaFocusChromeWindow: return handleFocus(std::move(command));
        default: break;
    }
    finish(command, failureResult(message, std::string(invalidRequest)));
}

// Needs no message identifier and asks for the episode navigation details, so the phone gets them
// with a plain status.
void MediaSessionController::handleStatus(std::shared_ptr<Queued> command) {
    const auto request = decodeMediaStatusRequest(*command->message.textValue());
    if (!request) return finish(command, failureResult(command->message, std::string(invalidRequest)));
    std::weak_ptr<bool> alive = alive_;
    c_.system.read(
        true, true, [this, alive, command, request = *request](std::optional<NowPlayingReading> reading) {
            if (alive.expired()) return;
            prepareSnapshot(std::move(reading), request, command->deviceID, false, true,
                            [this, command](Prepared prepared) {
                                finish(command, snapshotResult(command->message, prepared.snapshot));
                            });
        });
}

// Reads, prepares a snapshot, then leaves the choice of route to `routeControl`.
void MediaSessionController::handleControl(std::shared_ptr<Queued> command) {
    const auto request = decodeMediaControlRequest(*command->message.textValue());
    if (!request) return finish(command, failureResult(command->message, std::string(invalidRequest)));
    // A selection that names a source by identifier is refused with a code of its own, so the
    // phone can tell it from a malformed request.
    if (request->context.selection.sourceID) {
        return finish(command, failureResult(command->message, "MEDIA_BROWSER_UPGRADE_REQUIRED"));
    }
    // Only next and previous need to know about episodes, so other actions prepare the snapshot
    // without that work.
    const bool navigation = request->action == MediaAction::next || request->action == MediaAction::previous;
    std::weak_ptr<bool> alive = alive_;
    c_.system.read(
        true, false,
        [this, alive, command, request = *request, navigation](std::optional<NowPlayingReading> reading) {
            if (alive.expired()) return;
            prepareSnapshot(std::move(reading), request.context, command->deviceID, false, navigation,
                            [this, command, request](Prepared prepared) {
                                routeControl(std::move(prepared), request, command);
                            });
        });
}

void MediaSessionController::handleSeek(std::shared_ptr<Queued> command) {
    const auto request = decodeCommandPayload<MediaSeekRequest>(*command->message.textValue());
    // The offset must be exactly 10 seconds back or forward; 5, 0 and NaN are all refused, since
    // each differs from both values.
    if (!hasMessageId(command->message) || !request || request->sourceID.empty() ||
        request->context.selection.sourceID ||
        (request->offsetSeconds != -10.0 && request->offsetSeconds != 10.0)) {
        return finish(command, failureResult(command->message, std::string(invalidRequest)));
    }
    std::weak_ptr<bool> alive = alive_;
    c_.system.read(
        true, false, [this, alive, command, request = *request](std::optional<NowPlayingReading> reading) {
            if (alive.expired()) return;
            prepareSnapshot(std::move(reading), request.context, command->deviceID, false, false,
                            [this, command, request](Prepared prepared) {
                                // Stays empty when the requested source is not among the
                                // snapshot's applications; the route is still called and receives
                                // the empty target along with the snapshot.
                                std::optional<platform::RunningApplication> target;
                                if (const auto found = prepared.applications.find(request.sourceID);
                                    found != prepared.applications.end()) {
                                    target = found->second;
                                }
                                c_.systemRoutes.seek(request, command->message, prepared.snapshot, target,
                                                     prepared.running, command->isRemoteControlEnabled,
                                                     [this, command](CommandResult result) {
                                                         finish(command, std::move(result));
                                                     });
                            });
        });
}

// Sends a single key press without reading the session or preparing a snapshot. A payload with a
// hold phase is refused, as holds have their own action.
void MediaSessionController::handleKey(std::shared_ptr<Queued> command) {
    const auto request = decodeMediaKeyRequest(*command->message.textValue());
    if (!hasMessageId(command->message) || !request || request->sourceID.empty() ||
        request->context.selection.sourceID || request->holdPhase) {
        return finish(command, failureResult(command->message, std::string(invalidRequest)));
    }
    // Holds bypass the queue, so `busy_` says nothing about them and a tap has to ask the routes
    // whether a key is down.
    if (c_.systemRoutes.isKeyHeld()) return finish(command, failureResult(command->message, "MEDIA_BUSY"));
    c_.systemRoutes.tapKey(*request, command->message, command->isRemoteControlEnabled,
                           [this, command](CommandResult result) { finish(command, std::move(result)); });
}

// The payload's window-choices flag must agree with the action: absent or false for
// `mediaFocusWindow`, true for `mediaFocusChromeWindow`. A mismatch either way is refused.
void MediaSessionController::handleFocus(std::shared_ptr<Queued> command) {
    const auto request = decodeCommandPayload<MediaWindowFocusRequest>(*command->message.textValue());
    if (!hasMessageId(command->message) || !request || !request->isValid() ||
        request->acceptsWindowChoices.value_or(false) !=
            (command->message.action.kind() == CommandAction::mediaFocusChromeWindow)) {
        return finish(command, failureResult(command->message, std::string(invalidRequest)));
    }
    // The lambda only passes copies on; the coroutine keeps them as its own parameters for as long
    // as it is suspended.
    spawn([this, command, request = *request]() { return runFocus(command, request); });
}

// Finds the requested application, lets `windowFocus_` do the focusing, and turns the outcome into
// an answer.
base::Awaitable<void> MediaSessionController::runFocus(std::shared_ptr<Queued> command,
                                                       MediaWindowFocusRequest request) {
    auto& applications = c_.applications;
    // The list is read on the background queue and the coroutine resumes on the main loop. The
    // worker's lambda captures the applications object and not the controller.
    auto pending0 = backgroundCall<RunningApplications>(
        c_.queue, c_.clock.loop(), [&applications] { return applications.runningApplications(); });
    const auto running = co_await std::move(pending0);
    std::optional<platform::RunningApplication> application;
    // Takes the first application that matches the source, the bundle if the request names one,
    // and the check for controllable players. If the list could not be read, it counts as empty
    // and focusing starts without an application.
    for (const auto& candidate : running.value_or(RunningApplications{})) {
        if (mediaSourceIdentifier(candidate) != request.sourceID) continue;
        const auto& wanted = request.context.selection.bundleIdentifier;
        if (wanted && candidate.bundleIdentifier != wanted) continue;
        if (!isControllablePlayerApp(candidate)) continue;
        application = candidate;
        break;
    }
    MediaWindowFocus::PlaybackProbe probe = [this](std::int32_t pid) { return isChromePlaybackProcess(pid); };
    auto focusing = windowFocus_.focus(request, command->deviceID, application, std::move(probe),
                                       command->isRemoteControlEnabled);
    const auto outcome = co_await std::move(focusing);
    const auto& message = command->message;
    // Window choices are a success too: the answer carries the list instead of reporting a focused
    // window.
    switch (outcome.kind) {
        case MediaWindowFocusOutcome::Kind::choices: {
            finish(command, CommandResult::success(message, c_.clock.wallTime(),
                                                   ResultData{.mediaWindowChoices = outcome.choices}));
            break;
        }
        case MediaWindowFocusOutcome::Kind::failure:
            finish(command, failureResult(message, outcome.code));
            break;
        case MediaWindowFocusOutcome::Kind::focused:
            finish(command, CommandResult::success(message, c_.clock.wallTime()));
            break;
    }
}

// Tells whether the system session is playing in this very browser process. No reading, an unknown
// playing state, another process or a bundle that is not a known browser all give false.
base::Awaitable<bool> MediaSessionController::isChromePlaybackProcess(std::int32_t processIdentifier) {
    // The signal and the answer are shared with the callback, which touches nothing else, so a
    // reading that arrives after this coroutine is gone does no harm.
    auto signal = std::make_shared<base::OneShotSignal>();
    auto answer = std::make_shared<bool>(false);
    c_.system.read(true, false,
                   [signal, answer, processIdentifier](std::optional<NowPlayingReading> reading) {
                       *answer = reading && reading->playing == true && reading->isSystemSession &&
                                 isKnownBrowser(reading->bundleIdentifier.value_or("")) &&
                                 reading->processIdentifier == processIdentifier;
                       signal->finish();
                   });
    // The callback stores the answer before it finishes the signal, so the value read after this
    // wait is the final one.
    co_await base::OneShotSignal::wait(signal);
    co_return *answer;
}

}  // namespace orvanta
