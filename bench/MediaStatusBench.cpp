// What one "media_status" costs: twelve running players, each with a desktop entry and a detailed
// PNG icon, the system session's source with artwork, answered through the real snapshot builder,
// the icon encoder (its own worker pool and disk cache, as in the application) and size-bound
// fitting on a real main loop.
//
// A cold reply is the first one of a fresh process (this program started again), whose memory
// holds no icon: once with the disk cache as the previous run left it, once with it deleted. The
// same fresh process answering with no icon files at all is the floor: what the reply costs
// without icon work, so the share of icon work is (cold - floor) / cold. A warm reply follows
// earlier ones in one process. Prints medians, the reply's envelope bytes, the machine's load, and
// one icon's way through the ladder, step by step. Build it in release (scripts/bench).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "Base/Base64.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Log.hpp"
#include "BenchMachine.hpp"
#include "BenchMediaEngine.hpp"
#include "Orvantis/Media/AppIconEncoder.hpp"
#include "Orvantis/Media/MediaImageCodec.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"
#include "Orvantis/Media/MediaSnapshotReply.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "tests/Orvantis/Media/MprisRigSupport.hpp"

namespace {

using namespace orvanta;

constexpr int playerCount = 12;
constexpr int warmReplies = 50;
constexpr int coldRuns = 5;

// The media log's lines would drown the figures.
class SilentLog final : public base::LogSink {
public:
    void write(const base::LogRecord&) override {}
};

struct Setup {
    std::filesystem::path folder;
    platform::SimulatedDesktopApplications applications;
    std::string artwork;
};

std::string bundleName(int i) {
    return "org.bench.player" + std::to_string(i);
}

// The players' desktop entries and icon files, written once for every run.
void writeFiles(const std::filesystem::path& folder) {
    for (int i = 0; i < playerCount; ++i) {
        std::ofstream(folder / (bundleName(i) + ".desktop")) << "[Desktop Entry]\nName=Player\n";
        const auto png = *encodePng(bench::grainyIcon(static_cast<unsigned>(i + 1)));
        std::ofstream(folder / (bundleName(i) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
}

// The running players over the files in `folder`.
void describe(Setup& setup) {
    for (int i = 0; i < playerCount; ++i) {
        const auto bundle = bundleName(i);
        const auto entry = setup.folder / (bundle + ".desktop");
        setup.applications.bundles[entry] = platform::ApplicationBundleInfo{
            .name = "Player " + std::to_string(i) + " — a long display name with ümlauts and 漢字",
            .iconFile = setup.folder / (bundle + ".png")};
        platform::RunningApplication application;
        application.processIdentifier = 1000 + i;
        application.bundleIdentifier = bundle;
        application.localizedName = *setup.applications.bundles[entry].name;
        application.launchDate = 1700000000.0 + i;
        application.bundleLocation = entry;
        setup.applications.running.push_back(application);
    }
    const auto art = *encodeJpeg(bench::grainyIcon(99), 0.9);
    setup.artwork = base::base64Encode(*normalizeArtworkData(art));
}

struct Measured {
    double seconds = 0;
    std::size_t envelopeBytes = 0;
    std::size_t sources = 0;
    std::size_t sourcesWithIcon = 0;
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
    controller.handleMediaCommand(
        message, base::Uuid::random(), [] { return true; }, 0,
        [&](CommandResult answer) {
            result = std::move(answer);
            loop.stop();
        });
    if (!result) loop.run();
    Measured measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result) {
        if (const auto envelope = envelopeDataIfWithinLimit(*result))
            measured.envelopeBytes = envelope->size();
        if (result->data && result->data->media) {
            measured.sources = result->data->media->sources.size();
            for (const auto& source : result->data->media->sources)
                measured.sourcesWithIcon += source.appIconData ? 1 : 0;
        }
    }
    return measured;
}

// One process's media engine over the bench's players.
struct Engine {
    explicit Engine(Setup& setup, const std::filesystem::path& cacheFolder)
        : setup(setup),
          icons(bench::makeIconEncoder(loop, cacheFolder)),
          controller(surroundings.makeController(clock, session, setup.applications, icons)) {}

    // Each player owns the system session once, so that every one of them is offered. With
    // `withoutIcons` the icon files are hidden meanwhile, so that no icon is encoded or cached.
    void teach(bool withoutIcons) {
        auto bundles = setup.applications.bundles;
        if (withoutIcons) {
            for (auto& [path, info] : setup.applications.bundles) info.iconFile.reset();
        }
        for (const auto& application : setup.applications.running) {
            session.reading =
                NowPlayingReading{.playing = true,
                                  .track = TrackInfo{.title = "A track", .artworkData = setup.artwork},
                                  .bundleIdentifier = application.bundleIdentifier,
                                  .processIdentifier = application.processIdentifier,
                                  .isSystemSession = true};
            reply(loop, *controller, selectionID);
        }
        setup.applications.bundles = bundles;
    }

    Setup& setup;
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    bench::FixedSession session;
    bench::InertMediaSurroundings surroundings;
    std::shared_ptr<AppIconEncoder> icons;
    std::unique_ptr<MediaSessionController> controller;
    std::string selectionID = base::Uuid::random().upperText();
};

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
        const double boundedTime = millisecondsOf([&] { encodePngWithin(*scaled, appIconByteLimit); });
        std::printf(
            "  %d px: scale %.1f ms, PNG %.1f ms (%zu bytes), given up past the bound after %.1f ms\n", side,
            scaling, pngTime, png ? png->size() : 0, boundedTime);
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

// A fresh process's first reply: "icons" with the icon files, "floor" without any.
int coldChild(const std::filesystem::path& folder, const std::filesystem::path& cacheFolder, bool withIcons) {
    Setup setup{.folder = folder, .applications = {}, .artwork = {}};
    describe(setup);
    if (!withIcons) {
        for (auto& [path, info] : setup.applications.bundles) info.iconFile.reset();
    }
    Engine engine(setup, cacheFolder);
    engine.teach(true);
    const auto measured = reply(engine.loop, *engine.controller, engine.selectionID);
    const auto statistics = engine.icons->statistics();
    std::printf("%.6f %zu %zu %zu %.6f\n", measured.seconds, measured.sources, statistics.ladderRuns,
                statistics.diskHits, statistics.workerSeconds);
    return 0;
}

// A fresh process's first reply about the real player of the rig (mpv, playing, on a private bus
// with the fixture desktop entries and icons): it is the system session, with artwork that the
// reading normalises as the now-playing reader does.
int mpvChild(const std::string& bus, const std::filesystem::path& cacheFolder, const std::string& playerPid) {
    platform::MprisDesktopApplications applications(platform::MprisDesktopApplications::Options{
        .busAddress = bus, .dataFolders = {testsupport::fixturesFolder() / "media-desktop"}});
    base::MainLoop loop;
    base::SystemControlTimeSource clock(loop);
    const auto rawArtwork = *encodePng(scaledSquareImage(bench::grainyIcon(5), 1000).value());
    class ArtworkSession final : public MediaSystemSession {
    public:
        void read(bool, bool, ReadCompletion completion) override {
            auto art = normalizeArtworkData(raw);
            completion(NowPlayingReading{
                .playing = true,
                .track =
                    TrackInfo{.title = "first.wav",
                              .artworkData = art ? std::optional(base::base64Encode(*art)) : std::nullopt},
                .bundleIdentifier = "mpv",
                .processIdentifier = pid,
                .isSystemSession = true});
        }
        void send(MediaAction, std::function<bool()>, std::function<void(bool)> completion) override {
            completion(true);
        }
        bool systemSeekFixEnabled() const override { return false; }
        base::Bytes raw;
        std::int32_t pid = 0;
    } session;
    session.raw = rawArtwork;
    session.pid = std::stoi(playerPid);
    bench::InertMediaSurroundings surroundings;
    auto icons = bench::makeIconEncoder(loop, cacheFolder);
    auto owned = surroundings.makeController(clock, session, applications, icons);
    const auto measured = reply(loop, *owned, base::Uuid::random().upperText());
    const auto statistics = icons->statistics();
    std::printf("%.6f %zu %zu %zu %.6f %zu\n", measured.seconds, measured.sources, statistics.ladderRuns,
                statistics.diskHits, statistics.workerSeconds, measured.sourcesWithIcon);
    return 0;
}

struct ColdRun {
    double seconds = 0;
    std::size_t sources = 0;
    std::size_t ladderRuns = 0;
    std::size_t diskHits = 0;
    double workerSeconds = 0;
};

ColdRun runCold(const char* self, const std::filesystem::path& folder, const std::filesystem::path& cache,
                bool withIcons) {
    const auto command = std::string("'") + self + "' --cold '" + folder.string() + "' '" + cache.string() +
                         "' " + (withIcons ? "icons" : "floor");
    ColdRun run;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %zu %zu %zu %lf", &run.seconds, &run.sources, &run.ladderRuns,
                        &run.diskHits, &run.workerSeconds) != 5) {
            run = {};
        }
        ::pclose(pipe);
    }
    return run;
}

// The first reply about one real player, cold: with the disk cache kept and deleted.
void printMpv(const char* self, const std::filesystem::path& cache) {
    testsupport::Rig rig("mpris-player.sh", {mprisrig::silentMedia("first.wav").string()});
    if (!rig.ready()) {
        std::printf("one real player: skipped, %s\n", rig.unavailableReason().c_str());
        return;
    }
    auto run = [&] {
        const auto command = std::string("'") + self + "' --mpv '" + rig.value("BUS_ADDRESS") + "' '" +
                             cache.string() + "' " + rig.value("PLAYER_PID");
        ColdRun result;
        std::size_t withIcon = 0;
        if (auto* pipe = ::popen(command.c_str(), "r")) {
            if (std::fscanf(pipe, "%lf %zu %zu %zu %lf %zu", &result.seconds, &result.sources,
                            &result.ladderRuns, &result.diskHits, &result.workerSeconds, &withIcon) != 6 ||
                withIcon == 0) {
                result = {};
            }
            ::pclose(pipe);
        }
        return result;
    };
    std::vector<double> kept, deleted;
    run();
    for (int i = 0; i < coldRuns; ++i) {
        kept.push_back(run().seconds);
        std::filesystem::remove_all(cache);
        deleted.push_back(run().seconds);
    }
    std::printf(
        "one real player (mpv, its icon and artwork), cold, median of %d: disk cache kept %.1f ms, "
        "deleted %.1f ms\n",
        coldRuns, bench::percentile(kept, 0.5) * 1000, bench::percentile(deleted, 0.5) * 1000);
}

// Replies that follow earlier ones in one process, every icon in memory.
std::unique_ptr<Setup> printWarm(const std::filesystem::path& folder, const std::filesystem::path& cache) {
    auto setup = std::make_unique<Setup>(Setup{.folder = folder, .applications = {}, .artwork = {}});
    describe(*setup);
    Engine engine(*setup, cache);
    engine.teach(false);
    std::vector<double> warm;
    Measured measured;
    for (int i = 0; i < warmReplies; ++i) {
        measured = reply(engine.loop, *engine.controller, engine.selectionID);
        warm.push_back(measured.seconds);
    }
    std::printf("warm (icons in memory):  median %.2f ms, p99 %.2f ms per reply\n",
                bench::percentile(warm, 0.5) * 1000, bench::percentile(warm, 0.99) * 1000);
    std::printf("reply: %zu sources, %zu envelope bytes (bound %zu)\n", measured.sources,
                measured.envelopeBytes, mediaEnvelopeLimit);
    return setup;
}

std::string loadAverage() {
    std::ifstream stream("/proc/loadavg");
    std::string one, five, fifteen;
    stream >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    base::setLogSink(std::make_shared<SilentLog>());
    if (argc == 5 && std::string_view(argv[1]) == "--cold")
        return coldChild(argv[2], argv[3], std::string_view(argv[4]) == "icons");
    if (argc == 5 && std::string_view(argv[1]) == "--mpv") return mpvChild(argv[2], argv[3], argv[4]);

    // "--warm" measures the warm reply alone: what a profiler should look at.
    const bool warmOnly = argc == 2 && std::string_view(argv[1]) == "--warm";
    std::printf("media_status reply, %d players, %zu icon workers\nmachine: %s\nload at start: %s\n",
                playerCount, AppIconEncoder::defaultWorkerCount(), bench::machineDescription().c_str(),
                loadAverage().c_str());
    testsupport::TemporaryDirectory folder;
    writeFiles(folder.path());
    const auto cache = folder.path() / "cache" / "Orvanta";
    if (warmOnly) {
        // Without a disk cache the first replies would go out while the ladder still runs, and
        // so without icons: a warm reply carries them.
        runCold(argv[0], folder.path(), cache, true);
        printWarm(folder.path(), cache);
        return 0;
    }

    // Cold runs take turns, so that each kind sees the same machine.
    std::vector<double> floor, kept, deleted, deletedWork, keptWork;
    ColdRun last;
    runCold(argv[0], folder.path(), cache, true);  // leaves the disk cache a previous run would
    for (int i = 0; i < coldRuns; ++i) {
        floor.push_back(runCold(argv[0], folder.path(), cache, false).seconds);
        last = runCold(argv[0], folder.path(), cache, true);
        kept.push_back(last.seconds);
        keptWork.push_back(last.workerSeconds);
        std::filesystem::remove_all(cache);
        const auto fresh = runCold(argv[0], folder.path(), cache, true);
        deleted.push_back(fresh.seconds);
        deletedWork.push_back(fresh.workerSeconds);
    }
    const double floorMedian = bench::percentile(floor, 0.5);
    auto line = [&](const char* what, const std::vector<double>& times, const std::vector<double>& work) {
        const double median = bench::percentile(times, 0.5);
        std::printf(
            "%s: median %.1f ms (%.1f× the floor), icon work %.0f %% of the reply, %.1f ms of worker time\n",
            what, median * 1000, median / floorMedian, std::max(0.0, (median - floorMedian) / median) * 100,
            bench::percentile(work, 0.5) * 1000);
    };
    std::printf("cold, fresh process, median of %d runs; floor (no icon files): %.1f ms\n", coldRuns,
                floorMedian * 1000);
    line("cold, disk cache kept   ", kept, keptWork);
    line("cold, disk cache deleted", deleted, deletedWork);

    printMpv(argv[0], folder.path() / "mpv-cache");

    const auto setup = printWarm(folder.path(), cache);
    const auto artwork = *encodePng(scaledSquareImage(bench::grainyIcon(7), 1000).value());
    std::printf("artwork: a 1000-pixel PNG normalised in %.1f ms\n",
                millisecondsOf([&] { normalizeArtworkData(artwork); }));
    printIconLadder(*setup);
    std::printf("load at end: %s\n", loadAverage().c_str());
    return 0;
}
