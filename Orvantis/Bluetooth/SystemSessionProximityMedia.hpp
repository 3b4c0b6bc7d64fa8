#pragma once

#include <memory>

#include "Orvantis/Bluetooth/ProximityMediaControlling.hpp"
#include "Orvantis/Media/MediaController.hpp"

namespace orvanta {

// Proximity lock's pause and resume through a now-playing controller of its own, so that its
// fresh readings and sends never wait behind the phone's media commands.
class SystemSessionProximityMedia final : public ProximityMediaControlling {
public:
    explicit SystemSessionProximityMedia(std::unique_ptr<MediaController> controller)
        : controller_(std::move(controller)) {}

    void readSystemSession(std::function<void(std::optional<std::optional<bool>>)> completion) override {
        controller_->mediaRemoteClient().read(
            /*systemOnly=*/true, /*allowCached=*/false,
            [completion = std::move(completion)](MediaRemoteClient::Reading reading) {
                if (!reading) {
                    completion(std::nullopt);
                    return;
                }
                completion(std::optional<std::optional<bool>>(reading->playing));
            });
    }
    void send(Command command, std::function<bool()> guard, std::function<void(bool)> completion) override {
        controller_->send(command == Command::pause ? MediaAction::pause : MediaAction::play,
                          std::move(guard), std::move(completion));
    }

private:
    std::unique_ptr<MediaController> controller_;
};

}  // namespace orvanta
