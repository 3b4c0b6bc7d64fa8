/*
 * Presents the media players on the session bus as running applications and desktop entry files as
 * their bundles. `runningApplications` lists the bus names with the MPRIS prefix, finds the
 * process behind each, and adds its start time, desktop file and name. `locateApplication`,
 * `iconFile` and `bundleInfo` work from files alone and need no bus. A process is known by its id
 * together with its start time, which is what `isTerminated` compares. Lookups that fail give
 * absent values or a shorter list.
 */
#include "Platform/Linux/MprisDesktopApplications.hpp"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Platform/Environment.hpp"
#include "Platform/Linux/DesktopEntryFile.hpp"
#include "Platform/Linux/SdBus.hpp"

namespace platform {
namespace {

constexpr std::string_view mprisPrefix = "org.mpris.MediaPlayer2.";
// Half a second for each call. A player that hangs may be asked for both its entry name and its
// identity, so it can cost this much twice.
constexpr std::uint64_t mprisCallTimeoutMicroseconds = 500'000;

sdbus::Bus openMprisBus(const std::string& address) {
    auto bus = sdbus::open(BusKind::session, address);
    if (bus) sd_bus_set_method_call_timeout(bus.get(), mprisCallTimeoutMicroseconds);
    return bus;
}

std::vector<std::string> playerNames(sd_bus* bus) {
    sdbus::Error error;
    sdbus::Message reply;
    std::vector<std::string> names;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", &error.error, &reply.message, "") < 0) {
        return names;
    }
    char** list = nullptr;
    if (sd_bus_message_read_strv(reply.message, &list) < 0 || !list) return names;
    for (char** name = list; *name; ++name) {
        if (std::string_view(*name).starts_with(mprisPrefix)) names.emplace_back(*name);
        // sd-bus hands over the array and each string in it, so every name is freed once it was
        // looked at, and the array after the loop.
        free(*name);
    }
    free(list);
    return names;
}

std::optional<std::string> playerText(sd_bus* bus, const std::string& name, const char* property) {
    sdbus::Error error;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, name.c_str(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2",
                                   property, &error.error, &value) < 0 ||
        !value) {
        return std::nullopt;
    }
    // The string was allocated for the caller, so it is copied and then freed.
    std::string text(value);
    free(value);
    return text;
}

std::optional<std::string> desktopEntryValue(const std::map<std::string, std::string>& keys,
                                             const std::string& key) {
    const auto found = keys.find(key);
    // A key with an empty value counts as absent.
    if (found == keys.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// The file name of the program an Exec line starts.
std::optional<std::string> programOf(const std::string& exec) {
    const auto program = desktopEntryProgram(exec);
    if (!program) return std::nullopt;
    // A program given as `/usr/bin/player` yields `player`.
    return std::filesystem::path(*program).filename().string();
}

std::optional<double> bootTime(const std::filesystem::path& procRoot) {
    std::ifstream stat(procRoot / "stat");
    std::string line;
    while (std::getline(stat, line)) {
        // The btime line holds the boot time in seconds since the epoch; the number starts after
        // the six characters of the prefix.
        if (line.starts_with("btime ")) return std::stod(line.substr(6));
    }
    return std::nullopt;
}

}  // namespace

MprisDesktopApplications::MprisDesktopApplications(Options options) : options_(std::move(options)) {
    // The order of the folders matters later: the lookups take the first match.
    if (options_.dataFolders.empty()) options_.dataFolders = xdgDataFolders();
}

std::optional<double> MprisDesktopApplications::processStart(std::int32_t processIdentifier) const {
    std::ifstream stat(options_.procRoot / std::to_string(processIdentifier) / "stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The command name may hold spaces and parentheses: fields are counted after the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // For "4711 (my (odd) app) S 1 ..." the text after the last parenthesis and its space starts
    // at "S", which is field 3 in the numbering of /proc, hence the loop's first index.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int index = 3; fields >> field; ++index) {
        // Field 22 is the start time in clock ticks since boot.
        if (index == 22) {
            startTicks = std::stoull(field);
            break;
        }
    }
    const auto boot = bootTime(options_.procRoot);
    if (!boot || startTicks == 0) return std::nullopt;
    // At 100 ticks a second, 250000 ticks mean 2500 seconds after boot, and adding the boot time
    // gives seconds since the epoch.
    return *boot + double(startTicks) / double(sysconf(_SC_CLK_TCK));
}

std::vector<RunningApplication> MprisDesktopApplications::runningApplications() const {
    std::vector<RunningApplication> applications;
    const auto bus = openMprisBus(options_.busAddress);
    if (!bus) return applications;
    std::set<std::int32_t> seen;
    for (const auto& name : playerNames(bus.get())) {
        const auto pid = sdbus::connectionProcess(bus.get(), name);
        // One process may own several player names; only the first of them makes an entry.
        if (!pid || !seen.insert(*pid).second) continue;
        RunningApplication application{.processIdentifier = *pid};
        application.launchDate = processStart(*pid);
        // Without a start time the entry could not be told from a later process that gets the same
        // id, so it is left out.
        if (!application.launchDate) continue;
        const auto entry = playerText(bus.get(), name, "DesktopEntry");
        // The entry name comes from the player and becomes part of a file path, so it is checked
        // before use.
        if (entry && isValidBundleIdentifier(*entry)) {
            application.bundleIdentifier = *entry;
            application.bundleLocation = locateApplication(*entry);
        }
        if (application.bundleLocation) {
            if (const auto info = bundleInfo(*application.bundleLocation))
                application.localizedName = info->name;
        }
        // The name from the desktop file has precedence; the player's own Identity is asked for
        // only when that gave none.
        if (!application.localizedName) application.localizedName = playerText(bus.get(), name, "Identity");
        if (!application.bundleIdentifier) {
            // A player without an entry name is still one source, named by its bus name.
            const auto busSuffix = name.substr(mprisPrefix.size());
            // For `org.mpris.MediaPlayer2.player.instance42` the suffix is `player.instance42` and
            // the identifier `player`. Without such an ending `find` gives npos, and the whole
            // suffix is kept.
            const auto instance = busSuffix.find(".instance");
            const auto identifier = busSuffix.substr(0, instance);
            if (isValidBundleIdentifier(identifier)) application.bundleIdentifier = identifier;
        }
        applications.push_back(std::move(application));
    }
    return applications;
}

bool MprisDesktopApplications::isTerminated(const RunningApplication& application) const {
    const auto start = processStart(application.processIdentifier);
    // A process that reuses the id has another start time, so the old one counts as ended. The
    // same holds when the start time can no longer be read.
    return !start || start != application.launchDate;
}

std::optional<std::filesystem::path> MprisDesktopApplications::locateApplication(
    const std::string& bundleIdentifier) const {
    if (!isValidBundleIdentifier(bundleIdentifier)) return std::nullopt;
    for (const auto& folder : options_.dataFolders) {
        const auto file = folder / "applications" / (bundleIdentifier + ".desktop");
        // With the error code, a path that cannot be examined counts as no match instead of
        // throwing, and the next folder is tried.
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> MprisDesktopApplications::iconFile(const std::string& icon) const {
    std::error_code error;
    const std::filesystem::path given(icon);
    if (given.is_absolute()) {
        // An absolute path is taken only as an existing PNG; there is no fall-back to the icon
        // folders.
        if (given.extension() == ".png" && std::filesystem::is_regular_file(given, error)) return given;
        return std::nullopt;
    }
    if (!isValidBundleIdentifier(icon)) return std::nullopt;
    static constexpr const char* sizes[] = {"1024x1024", "512x512", "256x256", "192x192", "128x128",
                                            "96x96",     "64x64",   "48x48",   "32x32"};
    // Size is the outer loop, so a 512x512 icon in the last folder beats a 48x48 one in the first;
    // folder order decides only within one size.
    for (const char* size : sizes) {
        for (const auto& folder : options_.dataFolders) {
            const auto file = folder / "icons/hicolor" / size / "apps" / (icon + ".png");
            if (std::filesystem::is_regular_file(file, error)) return file;
        }
    }
    // Tried last, since files here carry no size in their path.
    for (const auto& folder : options_.dataFolders) {
        const auto file = folder / "pixmaps" / (icon + ".png");
        if (std::filesystem::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

std::optional<ApplicationBundleInfo> MprisDesktopApplications::bundleInfo(
    const std::filesystem::path& bundle) const {
    const auto keys = readDesktopEntryFile(bundle);
    // No keys at all means no bundle; otherwise a result is returned even if every field in it is
    // absent.
    if (keys.empty()) return std::nullopt;
    ApplicationBundleInfo info;
    info.name = desktopEntryValue(keys, "Name");
    info.displayName = desktopEntryValue(keys, "X-GNOME-FullName");
    info.shortVersion = desktopEntryValue(keys, "X-AppVersion");
    info.buildVersion = desktopEntryValue(keys, "Version");
    if (const auto icon = desktopEntryValue(keys, "Icon")) info.iconFile = iconFile(*icon);
    if (const auto exec = desktopEntryValue(keys, "Exec")) info.programName = programOf(*exec);
    return info;
}

std::optional<double> MprisDesktopApplications::bundleModified(const std::filesystem::path& bundle) const {
    struct stat status {};
    if (::stat(bundle.c_str(), &status) != 0) return std::nullopt;
    // Seconds since the epoch with a fraction: 10 s and 500000000 ns give 10.5. For a symbolic
    // link this is the time of its target.
    return double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
}

}  // namespace platform
