#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/TencentMediaClient.hpp"
#include "Orvantis/Adapters/TencentPageService.hpp"
#include "Platform/ApplicationUrlDelivery.hpp"
#include "Platform/ApplicationWindows.hpp"
#include "Platform/DesktopApplications.hpp"
#include "Platform/HttpsClient.hpp"

namespace orvanta {

// What the video player's client is built from. The platform parts outlive the client.
struct TencentMediaClientParts {
    base::MainLoop& loop;
    platform::DesktopApplications& applications;
    platform::ApplicationUrlDelivery& delivery;
    std::shared_ptr<platform::ApplicationWindows> windows;
    platform::HttpsClient& https;
    TencentPageServiceOrigins origins;
    std::filesystem::path logFolder;
    std::function<double()> now;
    std::function<bool()> remoteControlEnabled;
};

// The client the media sessions hold: URL delivery, and the episode access over the window
// inspector, the player-log reader and the episode catalog, each with a worker of its own.
std::unique_ptr<TencentMediaClient> makeDefaultTencentMediaClient(TencentMediaClientParts parts);

}  // namespace orvanta
