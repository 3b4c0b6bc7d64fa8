#pragma once

// The media engine as the media-status benches build it: the real snapshot builder and icon
// encoder over simulated players, with everything that does not matter to the figures (key and
// seek routes, windows, permissions) made inert.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Media/AppIconEncoder.hpp"
#include "Orvantis/Media/MediaImageCodec.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"

namespace bench {

// A gradient with some grain: detailed enough that the icon ladder goes past its first rungs.
inline orvanta::RgbaImage grainyIcon(unsigned seed) {
    std::mt19937 random(seed);
    orvanta::RgbaImage image{512, 512, std::vector<std::uint8_t>(512 * 512 * 4)};
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            auto* p = &image.pixels[(std::size_t(y) * 512 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x / 2 + (random() & 15));
            p[1] = static_cast<std::uint8_t>(y / 2 + (random() & 15));
            p[2] = static_cast<std::uint8_t>((seed * 40) & 0xFF);
            p[3] = 255;
        }
    }
    return image;
}

// The system session's reading, fixed by the bench.
class FixedSession final : public orvanta::MediaSystemSession {
public:
    void read(bool, bool, ReadCompletion completion) override { completion(reading); }
    void send(orvanta::MediaAction, std::function<bool()>, std::function<void(bool)> completion) override {
        completion(true);
    }
    bool systemSeekFixEnabled() const override { return false; }
    std::optional<orvanta::NowPlayingReading> reading;
};

class NoRoutes final : public orvanta::MediaSystemRoutes {
public:
    bool isKeyHeld() const override { return false; }
    void handleHold(const orvanta::MediaKeyRequest&, const orvanta::CommandMessage&, const base::Uuid&,
                    Authorization, Completion) override {}
    void tapKey(const orvanta::MediaKeyRequest&, const orvanta::CommandMessage&, Authorization,
                Completion) override {}
    void seek(const orvanta::MediaSeekRequest&, const orvanta::CommandMessage&, const orvanta::MediaSnapshot&,
              const std::optional<platform::RunningApplication>&,
              const std::vector<platform::RunningApplication>&, Authorization, Completion) override {}
};

// The engine's background work on one thread of its own, as in the application.
class PoolWorker final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override { pool_.submit(std::move(work)); }

private:
    base::ThreadPoolQueue pool_{1};
};

// The application's icon encoder: a pool of its own and the disk cache in `cacheFolder`.
inline std::shared_ptr<orvanta::AppIconEncoder> makeIconEncoder(base::MainLoop& loop,
                                                                const std::filesystem::path& cacheFolder) {
    return std::make_shared<orvanta::AppIconEncoder>(orvanta::AppIconEncoder::Options{
        .loop = loop,
        .workers = std::make_shared<base::ThreadPoolQueue>(orvanta::AppIconEncoder::defaultWorkerCount()),
        .parallel = true,
        .ownWorkers = true,
        .disk = orvanta::AppIconDiskCache(cacheFolder),
    });
}

// What a media engine needs besides its clock, session, players and icons; it must outlive the
// controllers it makes.
struct InertMediaSurroundings {
    NoRoutes routes;
    platform::SimulatedWindowSystem windows;
    platform::SimulatedPermissions permissions;
    PoolWorker worker;

    std::unique_ptr<orvanta::MediaSessionController> makeController(
        base::ControlTimeSource& clock, orvanta::MediaSystemSession& system,
        platform::DesktopApplications& applications, std::shared_ptr<orvanta::AppIconEncoder> icons) {
        return std::make_unique<orvanta::MediaSessionController>(
            orvanta::MediaSessionController::Collaborators{
                .clock = clock,
                .system = system,
                .systemRoutes = routes,
                .applications = applications,
                .windows = windows,
                .permissions = permissions,
                .queue = worker,
                .configurationRemoteControlEnabled = [] { return true; },
                .iconEncoder = std::move(icons),
            });
    }
};

}  // namespace bench
