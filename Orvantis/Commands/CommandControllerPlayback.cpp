// The transport commands: a fresh reading of the system session, the action sent only to the
// application that really owns it and only while the command is still authorized, then the
// player's state read back after it had time to react.
#include <array>

#include "Orvantis/Commands/CommandController.hpp"

namespace orvanta {
namespace {

// One row for each transport action: what to send to the media controller, what to answer when
// sending fails, and how the later reading of the player is judged.
struct TransportRow {
    CommandAction action;
    MediaAction mediaAction;
    std::string_view failureText;
    // Empty where the outcome depends on the state before: a toggle may end up playing or paused,
    // so only play and pause can name the state to expect.
    std::optional<bool> expectedPlaying;
    bool reportsPlaying;
};

constexpr std::array<TransportRow, 5> transportRows{{
    {CommandAction::play, MediaAction::play, "Failed to play media", true, true},
    {CommandAction::pause, MediaAction::pause, "Failed to pause media", false, true},
    {CommandAction::playPause, MediaAction::toggle, "Failed to toggle play/pause", std::nullopt, true},
    {CommandAction::next, MediaAction::next, "Failed to skip to next track", std::nullopt, false},
    {CommandAction::previous, MediaAction::previous, "Failed to skip to previous track", std::nullopt, false},
}};

}  // namespace

void CommandController::handlePlayback(const CommandMessage& command, Authorization isAuthorized,
                                       Completion completion) {
    // The lookup goes by action kind, so a new transport action needs only a row in the table.
    const auto row = std::ranges::find(transportRows, command.action.kind(), &TransportRow::action);
    // An action without a row is answered at once, before the session is read or anything is sent.
    if (row == transportRows.end()) {
        return completion(failure(command, "Unknown command: " + command.action.text()));
    }
    // The weak pointer is locked when the send happens, because the controller may be gone by
    // then. In that case the send counts as not done, and `sent` still gets its answer.
    auto sender = [weak = std::weak_ptr(self_), isAuthorized](MediaAction action,
                                                              std::function<void(bool)> sent) {
        auto self = weak.lock();
        if (!self || !*self) return sent(false);
        (*self)->mediaController_->sendIfAllowed(action, isAuthorized, std::move(sent));
    };
    // The lambda is mutable so that `completion` can be moved on into the delayed step. The row
    // and the command are copied because both outlive this call.
    auto finish = [weak = std::weak_ptr(self_), row = *row, command,
                   completion = std::move(completion)](SystemMediaCommandOutcome outcome) mutable {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto* controller = *self;
        switch (outcome) {
            case SystemMediaCommandOutcome::noSource:
                return completion(controller->failure(command, controller->localizedText(noSystemSourceKey)));
            case SystemMediaCommandOutcome::failed:
                return completion(controller->failure(command, std::string(row.failureText)));
            case SystemMediaCommandOutcome::sent: break;
        }
        // A successful send is not yet the answer: the reading waits for `transportSettleDelay`,
        // since an immediate one could still show the old state.
        controller->timeSource_.loop().callAfter(
            transportSettleDelay, [weak, row, command, completion = std::move(completion)]() mutable {
                // Locked again, as the controller can be destroyed during the delay.
                auto self = weak.lock();
                if (!self || !*self) return;
                reportMediaResultWithPlayback(*(*self)->mediaController_, row.expectedPlaying,
                                              row.reportsPlaying, command, (*self)->timeSource_,
                                              std::move(completion));
            });
    };
    mediaController_->mediaRemoteClient().readThenPerform(true, false, std::move(finish), runningProcesses_,
                                                          std::move(sender), row->mediaAction);
}

}  // namespace orvanta
