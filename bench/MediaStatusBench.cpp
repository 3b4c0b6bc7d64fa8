// What one "media_status" costs: twelve running players, each with a desktop entry and a detailed
// PNG icon, the system session's source with artwork, answered through the real snapshot builder,
// icon encoding and size-bound fitting on a real main loop with a worker thread. A cold reply
// encodes every icon (the icon cache emptied first); a warm reply serves them from the cache.
// Prints the time per reply and the reply's envelope bytes. Build it in release (scripts/bench).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "Base/Base64.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Log.hpp"
#include "BenchMachine.hpp"
#include "Orvantis/Media/MediaImageCodec.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"
#include "Orvantis/Media/MediaSnapshotReply.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;

constexpr int playerCount = 12;
constexpr int warmReplies = 50;
constexpr int coldReplies = 3;

// The media log's lines would drown the figures.
class SilentLog final : public base::LogSink {
public:
    void write(const base::LogRecord&) override {}
};

class FixedSession final : public MediaSystemSession {
public:
    void read(bool, bool, ReadCompletion completion) override { completion(reading); }
    void send(MediaAction, std::function<bool()>, std::function<void(bool)> completion) override {
        completion(true);
    }
    bool systemSeekFixEnabled() const override { return false; }
    std::optional<NowPlayingReading> reading;
};

class NoRoutes final : public MediaSystemRoutes {
public:
    bool isKeyHeld() const override { return false; }
    void handleHold(const MediaKeyRequest&, const CommandMessage&, const base::Uuid&, Authorization,
                    Completion) override {}
    void tapKey(const MediaKeyRequest&, const CommandMessage&, Authorization, Completion) override {}
    void seek(const MediaSeekRequest&, const CommandMessage&, const MediaSnapshot&,
              const std::optional<platform::RunningApplication>&,
              const std::vector<platform::RunningApplication>&, Authorization, Completion) override {}
};

class Worker final : public BackgroundQueue {
public:
    void submit(std::function<void()> work) override { pool_.submit(std::move(work)); }

private:
    ThreadPoolQueue pool_{1};
};

// A gradient with some grain: detailed enough that the icon ladder goes past its first rungs.
RgbaImage icon(unsigned seed) {
    std::mt19937 random(seed);
    RgbaImage image{512, 512, std::vector<std::uint8_t>(512 * 512 * 4)};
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

struct Setup {
    testsupport::TemporaryDirectory folder;
    platform::SimulatedDesktopApplications applications;
    std::string artwork;
};

void prepare(Setup& setup) {
    for (int i = 0; i < playerCount; ++i) {
        const auto bundle = "org.bench.player" + std::to_string(i);
        const auto entry = setup.folder.path() / (bundle + ".desktop");
        const auto iconFile = setup.folder.path() / (bundle + ".png");
        std::ofstream(entry) << "[Desktop Entry]\nName=Player\n";
        const auto png = *encodePng(icon(static_cast<unsigned>(i + 1)));
        std::ofstream(iconFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        setup.applications.bundles[entry] = platform::ApplicationBundleInfo{
            .name = "Player " + std::to_string(i) + " — a long display name with ümlauts and 漢字",
            .iconFile = iconFile};
        platform::RunningApplication application;
        application.processIdentifier = 1000 + i;
        application.bundleIdentifier = bundle;
        application.localizedName = *setup.applications.bundles[entry].name;
        application.launchDate = 1700000000.0 + i;
        application.bundleLocation = entry;
        setup.applications.running.push_back(application);
    }
    const auto art = *encodeJpeg(icon(99), 0.9);
    setup.artwork = base::base64Encode(*normalizeArtworkData(art));
}

struct Measured {
    double seconds = 0;
    std::size_t envelopeBytes = 0;
    std::size_t sources = 0;
};

Measured reply(base::MainLoop& loop, MediaSessionController& controller, const std::string& selectionID) {
    CommandMessage message;
    message.action = "media_status";
    message.value =
        "{\"selection\":{\"allowYoukuForeground\":false},\"selectionID\":\"" + selectionID + "\"}";
    message.deviceId = "bench-phone";
    message.messageId = "bench";
    std::optional<CommandResult> result;
    const auto start = std::chrono::steady_clock::now();
    controller.handleCommand(
        message,
        [&](CommandResult answer) {
            result = std::move(answer);
            loop.stop();
        },
        base::Uuid::random(), [] { return true; }, 0);
    if (!result) loop.run();
    Measured measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result) {
        if (const auto envelope = envelopeDataIfWithinLimit(*result))
            measured.envelopeBytes = envelope->size();
        if (result->data && result->data->media) measured.sources = result->data->media->sources.size();
    }
    return measured;
}

std::unique_ptr<MediaSessionController> makeController(base::SystemControlTimeSource& clock,
                                                       FixedSession& session, NoRoutes& routes, Setup& setup,
                                                       platform::SimulatedWindowSystem& windows,
                                                       platform::SimulatedPermissions& permissions,
                                                       Worker& worker) {
    auto controller = std::make_unique<MediaSessionController>(MediaSessionController::Collaborators{
        .clock = clock,
        .system = session,
        .systemRoutes = routes,
        .applications = setup.applications,
        .windows = windows,
        .permissions = permissions,
        .queue = worker,
        .configurationRemoteControlEnabled = [] { return true; },
    });
    return controller;
}

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Where a cold reply's time goes: one player's icon file through the encoding ladder, rung by
// rung, up to the rung the ladder accepts.
void printIconLadder(const Setup& setup) {
    const auto file = *setup.applications.bundles.begin()->second.iconFile;
    std::ifstream stream(file, std::ios::binary);
    const base::Bytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::optional<RgbaImage> image;
    std::optional<RgbaImage> canvas;
    std::printf("one icon (%zu-byte PNG file) through the ladder:\n", bytes.size());
    std::printf("  decode %.1f ms\n", millisecondsOf([&] { image = decodeImage(bytes); }));
    std::printf("  draw on the %d canvas %.1f ms\n", appIconCanvas,
                millisecondsOf([&] { canvas = scaledSquareImage(*image, appIconCanvas); }));
    for (const int side : appIconSides) {
        std::optional<RgbaImage> scaled;
        const double scaling = millisecondsOf([&] { scaled = scaledSquareImage(*canvas, side); });
        std::optional<base::Bytes> png;
        const double pngTime = millisecondsOf([&] { png = encodePng(*scaled); });
        std::printf("  %d px: scale %.1f ms, PNG %.1f ms (%zu bytes)\n", side, scaling, pngTime,
                    png ? png->size() : 0);
        if (png && png->size() <= appIconByteLimit) return;
        for (const double quality : appIconHeicQualities) {
            std::optional<base::Bytes> heic;
            const double heicTime = millisecondsOf([&] { heic = encodeHeic(*scaled, quality); });
            std::printf("  %d px: HEIC %.1f %.1f ms (%zu bytes)\n", side, quality, heicTime,
                        heic ? heic->size() : 0);
            if (heic && heic->size() <= appIconByteLimit) return;
        }
    }
}

}  // namespace

int main() {
    base::setLogSink(std::make_shared<SilentLog>());
    std::printf("media_status reply, %d players\nmachine: %s\n", playerCount,
                bench::machineDescription().c_str());
    Setup setup;
    prepare(setup);
    base::MainLoop loop;
    base::SystemControlTimeSource clock(loop);
    FixedSession session;
    NoRoutes routes;
    platform::SimulatedWindowSystem windows;
    platform::SimulatedPermissions permissions;
    Worker worker;
    const auto selectionID = base::Uuid::random().upperText();

    // Each player owns the system session once, so that every one of them is offered.
    auto teach = [&](MediaSessionController& controller) {
        for (const auto& application : setup.applications.running) {
            session.reading =
                NowPlayingReading{.playing = true,
                                  .track = TrackInfo{.title = "A track", .artworkData = setup.artwork},
                                  .bundleIdentifier = application.bundleIdentifier,
                                  .processIdentifier = application.processIdentifier,
                                  .isSystemSession = true};
            reply(loop, controller, selectionID);
        }
    };

    auto controller = makeController(clock, session, routes, setup, windows, permissions, worker);
    teach(*controller);
    std::vector<double> cold;
    Measured last;
    for (int i = 0; i < coldReplies; ++i) {
        controller->icons() = MediaAppIconCache{};
        cold.push_back(reply(loop, *controller, selectionID).seconds);
    }
    std::vector<double> warm;
    for (int i = 0; i < warmReplies; ++i) {
        last = reply(loop, *controller, selectionID);
        warm.push_back(last.seconds);
    }
    std::printf("cold (all %d icons encoded): median %.1f ms per reply\n", playerCount,
                bench::percentile(cold, 0.5) * 1000);
    std::printf("warm (icon cache):    median %.2f ms, p99 %.2f ms per reply\n",
                bench::percentile(warm, 0.5) * 1000, bench::percentile(warm, 0.99) * 1000);
    std::printf("reply: %zu sources, %zu envelope bytes (bound %zu)\n", last.sources, last.envelopeBytes,
                mediaEnvelopeLimit);
    printIconLadder(setup);
    return 0;
}
