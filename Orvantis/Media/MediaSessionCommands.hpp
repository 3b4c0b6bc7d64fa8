#pragma once

#include <functional>
#include <memory>

#include "Orvantis/Commands/MediaCommandHandling.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"

namespace orvanta {

// The media-session commands, given to the one media engine that command execution makes on the
// first of them and keeps.
class MediaSessionCommands final : public MediaCommandHandling {
public:
    explicit MediaSessionCommands(std::unique_ptr<MediaSessionController> sessions)
        : sessions_(std::move(sessions)) {}

    void handleMediaCommand(const CommandMessage& command, const base::Uuid& connectionID,
                            Authorization isAuthorized, double receiveTime, Completion completion) override {
        sessions_->handleCommand(command, std::move(completion), connectionID, std::move(isAuthorized),
                                 receiveTime);
    }

    MediaSessionController& sessions() { return *sessions_; }

private:
    std::unique_ptr<MediaSessionController> sessions_;
};

// Until the system session is reachable: no reading, no send, and the key and seek routes refuse
// as the session's absence dictates.
class UnreachableSystemSession final : public MediaSystemSession, public MediaSystemRoutes {
public:
    explicit UnreachableSystemSession(base::ControlTimeSource& clock) : clock_(clock) {}

    void read(bool, bool, ReadCompletion completion) override { completion(std::nullopt); }
    void send(MediaAction, std::function<bool()>, std::function<void(bool)> completion) override {
        completion(false);
    }
    bool systemSeekFixEnabled() const override { return false; }

    bool isKeyHeld() const override { return false; }
    void handleHold(const MediaKeyRequest& request, const CommandMessage& message, const base::Uuid&,
                    Authorization, MediaSystemRoutes::Completion completion) override {
        // Letting go of a key that was never held always succeeds.
        if (request.holdPhase == MediaKeyRequest::HoldPhase::end) {
            completion(CommandResult::success(message, clock_.wallTime()));
            return;
        }
        refuse(message, "MEDIA_TARGET_CHANGED", completion);
    }
    void tapKey(const MediaKeyRequest&, const CommandMessage& message, Authorization,
                MediaSystemRoutes::Completion completion) override {
        refuse(message, "MEDIA_TARGET_CHANGED", completion);
    }
    void seek(const MediaSeekRequest&, const CommandMessage& message, const MediaSnapshot&,
              const std::optional<platform::RunningApplication>&, Authorization,
              MediaSystemRoutes::Completion completion) override {
        refuse(message, "MEDIA_SEEK_UNAVAILABLE", completion);
    }

private:
    void refuse(const CommandMessage& message, const std::string& code,
                const MediaSystemRoutes::Completion& completion) {
        auto result = CommandResult::failure(message, clock_.wallTime(), code);
        result.data = ResultData{.mediaControlVersion = 1};
        completion(std::move(result));
    }

    base::ControlTimeSource& clock_;
};

}  // namespace orvanta
