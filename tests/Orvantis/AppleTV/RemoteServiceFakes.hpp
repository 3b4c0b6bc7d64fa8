#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Orvantis/AppleTV/AppleTVRemoteCommandHandling.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActing.hpp"

namespace fakes {

// Records what the TV remote asked of the command controller; every action is recorded only when
// its authorisation check still passes, as the real callee would act.
class RecordingRemoteCommands final : public orvanta::AppleTVRemoteCommandHandling {
public:
    void handleRemoteButton(orvanta::RemoteButton button, const Authorization& isAuthorized) override {
        if (isAuthorized()) buttons.push_back(button);
        if (systemActions) systemActions->perform(button, isAuthorized);
    }
    void handleRemoteMediaAction(orvanta::RemoteMediaAction action,
                                 const Authorization& isAuthorized) override {
        if (isAuthorized()) media.push_back(action);
    }
    void readRemoteAudioState(std::function<void(double, bool)> completion) override {
        ++audioReads;
        if (answerAudioReads) completion(volume, muted);
    }
    void setOutputVolume(std::optional<std::int64_t> level, std::optional<bool> mute,
                         const Authorization& isAuthorized) override {
        if (isAuthorized()) volumes.push_back({level, mute});
    }
    void cancelSystemActions() override {
        ++cancels;
        if (systemActions) systemActions->cancelAll();
    }

    struct Volume {
        std::optional<std::int64_t> level;
        std::optional<bool> muted;
        bool operator==(const Volume&) const = default;
    };
    std::vector<orvanta::RemoteButton> buttons;
    std::vector<orvanta::RemoteMediaAction> media;
    std::vector<Volume> volumes;
    int audioReads = 0;
    int cancels = 0;
    bool answerAudioReads = true;
    double volume = 0.4;
    bool muted = false;
    // When set, the buttons also go to these actions, as the command controller passes them on.
    orvanta::AppleTVSystemActing* systemActions = nullptr;
};

// A native pointer that records gestures and clicks; it may be driven unless told otherwise.
class RecordingRemotePointer final : public orvanta::RemotePointerDriving {
public:
    bool canDriveNativeGesture(const base::Uuid&) const override { return drivable; }
    bool beginNativeGesture(const base::Uuid& owner) override {
        if (!drivable) return false;
        events.push_back("begin");
        owner_ = owner;
        return true;
    }
    void moveNativePointer(const base::Uuid&, double dx, double dy) override { moves.push_back({dx, dy}); }
    void endNativeGesture(const std::optional<base::Uuid>& owner) override {
        if (owner_ && (!owner || owner == owner_)) {
            events.push_back("end");
            owner_.reset();
        }
    }
    void click() override { events.push_back("click"); }

    bool drivable = true;
    std::vector<std::string> events;
    std::vector<std::pair<double, double>> moves;

private:
    std::optional<base::Uuid> owner_;
};

}  // namespace fakes
