// What one app icon costs on its way down the encoding ladder: for a few kinds of icon (flat,
// detailed, detailed with transparency, and the large application icons this machine has
// installed) every rung's step timed on its own (scaling, the bounded PNG, each HEIC quality),
// then the whole ladder as the application runs it, from the icon file to the Base64 text.
// The fixed cost of one HEIC encoding (a tiny picture) shows how much of a rung is set-up.
// Prints medians and the machine's load. Build it in release (scripts/bench).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Base64.hpp"
#include "BenchMachine.hpp"
#include "Orvantis/Media/MediaImageCodec.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"

namespace {

using namespace orvanta;

constexpr int stepRepeats = 5;
constexpr int ladderRepeats = 7;

std::string loadNow() {
    std::ifstream stream("/proc/loadavg");
    std::string line;
    std::getline(stream, line);
    return line;
}

double processMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double medianMilliseconds(int repeats, const std::function<void()>& work) {
    std::vector<double> samples;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::percentile(samples, 0.5);
}

struct Icon {
    std::string name;
    base::Bytes file;  // PNG
};

RgbaImage blank(int side) {
    return RgbaImage{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4)};
}

// A rounded square of one colour with a lighter disc on it: what most flat app icons are.
RgbaImage flatIcon() {
    auto image = blank(512);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            auto* p = &image.pixels[(std::size_t(y) * 512 + x) * 4];
            const int dx = x - 256;
            const int dy = y - 256;
            const bool disc = dx * dx + dy * dy < 140 * 140;
            p[0] = disc ? 250 : 30;
            p[1] = disc ? 250 : 110;
            p[2] = disc ? 250 : 220;
            p[3] = 255;
        }
    }
    return image;
}

// A gradient with grain, as a rendered or photographic icon: it goes down several rungs.
RgbaImage detailedIcon(unsigned seed, bool transparentCorners) {
    std::mt19937 random(seed);
    auto image = blank(512);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            auto* p = &image.pixels[(std::size_t(y) * 512 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x / 2 + (random() & 15));
            p[1] = static_cast<std::uint8_t>(y / 2 + (random() & 15));
            p[2] = static_cast<std::uint8_t>((seed * 40 + (x ^ y) / 8) & 0xFF);
            const int dx = x - 256;
            const int dy = y - 256;
            p[3] = transparentCorners && dx * dx + dy * dy > 240 * 240 ? 0 : 255;
        }
    }
    return image;
}

base::Bytes readFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The installed application icons at their largest size (at least 128 pixels), and a few of the
// theme's 512-pixel ones.
std::vector<Icon> installedIcons() {
    namespace fs = std::filesystem;
    std::map<std::string, std::pair<int, fs::path>> largest;
    std::error_code error;
    const fs::path hicolor = "/usr/share/icons/hicolor";
    for (const auto& size : fs::directory_iterator(hicolor, error)) {
        const auto sizeName = size.path().filename().string();
        const int side = std::atoi(sizeName.c_str());
        if (side < 128) continue;
        for (const auto& file : fs::directory_iterator(size.path() / "apps", error)) {
            if (file.path().extension() != ".png") continue;
            auto& best = largest[file.path().stem().string()];
            if (side > best.first) best = {side, file.path()};
        }
    }
    std::vector<Icon> icons;
    for (const auto& [name, found] : largest)
        icons.push_back({name + " " + std::to_string(found.first), readFile(found.second)});
    std::vector<fs::path> theme;
    for (const auto& file : fs::directory_iterator("/usr/share/icons/Adwaita/512x512/mimetypes", error)) {
        if (file.path().extension() == ".png") theme.push_back(file.path());
    }
    std::ranges::sort(theme);
    if (theme.size() > 3) theme.resize(3);
    for (const auto& file : theme) icons.push_back({file.stem().string() + " 512", readFile(file)});
    return icons;
}

std::string sizeText(const std::optional<base::Bytes>& bytes) {
    if (!bytes) return "over";
    return std::to_string(bytes->size());
}

// Every rung of the ladder timed on its own (not only up to the one that fits), with a mark at
// the rung the ladder takes.
void printRungs(const RgbaImage& canvas) {
    bool chosen = false;
    for (const int side : appIconSides) {
        std::optional<RgbaImage> scaled;
        const double scaling =
            medianMilliseconds(stepRepeats, [&] { scaled = scaledSquareImage(canvas, side); });
        std::optional<base::Bytes> png;
        const double pngTime =
            medianMilliseconds(stepRepeats, [&] { png = encodePngWithin(*scaled, appIconByteLimit); });
        std::printf("    %3d px: scale %6.2f ms | PNG %6.2f ms %6s", side, scaling, pngTime,
                    sizeText(png).c_str());
        bool fits = png.has_value();
        const char* mark = fits && !chosen ? "  <- PNG" : "";
        for (const double quality : appIconHeicQualities) {
            std::optional<base::Bytes> heic;
            const double heicTime =
                medianMilliseconds(stepRepeats, [&] { heic = encodeHeic(*scaled, quality); });
            const bool heicFits = heic && heic->size() <= appIconByteLimit;
            std::printf(" | HEIC %.1f %6.2f ms %6zu%s", quality, heicTime, heic ? heic->size() : 0,
                        heicFits ? "" : "!");
            if (!fits && heicFits && !chosen) mark = quality > 0.85 ? "  <- HEIC 0.9" : "  <- HEIC 0.8";
            fits = fits || heicFits;
        }
        std::printf("%s\n", mark);
        chosen = chosen || fits;
    }
}

struct Totals {
    double inTurnWall = 0;
    double inTurnProcessor = 0;
    double atOnceWall = 0;
    double atOnceProcessor = 0;
    double slowestInTurn = 0;
    double slowestAtOnce = 0;
};

void printIcon(const Icon& icon, bool rungs, Totals& totals) {
    std::optional<RgbaImage> image;
    const double decoding = medianMilliseconds(stepRepeats, [&] { image = decodeImage(icon.file); });
    if (!image) {
        std::printf("  %s: not decodable\n", icon.name.c_str());
        return;
    }
    std::optional<RgbaImage> canvas;
    const double drawing =
        medianMilliseconds(stepRepeats, [&] { canvas = scaledSquareImage(*image, appIconCanvas); });
    // The ladder as the application runs it, one rung at a time and with up to four at once.
    struct Run {
        double wall = 0;
        double processor = 0;
        std::optional<std::string> text;
    };
    auto run = [&](std::size_t rungsAtOnce) {
        Run result;
        const double before = processMilliseconds();
        result.wall =
            medianMilliseconds(ladderRepeats, [&] { result.text = encodeAppIcon(icon.file, rungsAtOnce); });
        result.processor = (processMilliseconds() - before) / ladderRepeats;
        return result;
    };
    const auto inTurn = run(1);
    const auto atOnce = run(4);
    const auto& text = inTurn.text;
    std::string answer = "none";
    if (text) {
        const auto bytes = *base::base64Decode(*text);
        const auto header = readImageHeader(bytes);
        answer = (header && header->format == ImageFormat::heic ? "HEIC " : "PNG ") +
                 std::to_string(header ? header->width : 0) + " px, " + std::to_string(bytes.size()) +
                 " bytes";
    }
    std::printf("  %s (%d×%d, %zu-byte file) -> %s%s\n", icon.name.c_str(), image->width, image->height,
                icon.file.size(), answer.c_str(),
                atOnce.text == inTurn.text ? "" : " (A DIFFERENT ANSWER with rungs at once)");
    std::printf(
        "    whole ladder: rungs in turn %.1f ms (processor %.1f ms), up to 4 at once %.1f ms (processor "
        "%.1f ms); decode %.2f ms, draw on %d %.2f ms\n",
        inTurn.wall, inTurn.processor, atOnce.wall, atOnce.processor, decoding, appIconCanvas, drawing);
    totals.inTurnWall += inTurn.wall;
    totals.inTurnProcessor += inTurn.processor;
    totals.atOnceWall += atOnce.wall;
    totals.atOnceProcessor += atOnce.processor;
    totals.slowestInTurn = std::max(totals.slowestInTurn, inTurn.wall);
    totals.slowestAtOnce = std::max(totals.slowestAtOnce, atOnce.wall);
    if (rungs) printRungs(*canvas);
}

}  // namespace

int main(int argc, char** argv) {
    // "--ladder": the whole ladder per icon only, without each rung's figures.
    const bool rungs = !(argc == 2 && std::string_view(argv[1]) == "--ladder");
    std::printf("icon ladder, one icon at a time\nmachine: %s\nload at start: %s\n",
                bench::machineDescription().c_str(), loadNow().c_str());
    const auto tiny = blank(8);
    std::printf("one HEIC encoding's fixed cost (an 8-pixel picture): %.2f ms\n",
                medianMilliseconds(ladderRepeats, [&] { encodeHeic(tiny, 0.9); }));

    std::vector<Icon> icons{
        {"flat 512", *encodePng(flatIcon())},
        {"detailed 512", *encodePng(detailedIcon(3, false))},
        {"detailed with alpha 512", *encodePng(detailedIcon(5, true))},
    };
    for (auto& icon : installedIcons()) icons.push_back(std::move(icon));
    std::printf(
        "per icon: the answer, the whole ladder (file to text, median of %d), then each rung (median of %d); "
        "'over' = PNG given up past %zu bytes, '!' = HEIC over it\n",
        ladderRepeats, stepRepeats, appIconByteLimit);
    Totals totals;
    for (const auto& icon : icons) printIcon(icon, rungs, totals);
    std::printf(
        "all %zu icons one after another: rungs in turn %.1f ms (processor %.1f ms, slowest icon %.1f ms), "
        "up to 4 at once %.1f ms (processor %.1f ms, slowest icon %.1f ms)\n",
        icons.size(), totals.inTurnWall, totals.inTurnProcessor, totals.slowestInTurn, totals.atOnceWall,
        totals.atOnceProcessor, totals.slowestAtOnce);
    std::printf("load at end: %s\n", loadNow().c_str());
    return 0;
}
