/*
 * Hands a URL to an application known by its desktop id and answers the process that took it, or
 * nothing where that cannot be established. open asks the session bus who owns the id and calls
 * that owner; without an owner it runs the entry's Exec line and accepts the result only if the
 * same single process is there before and after. runningProcesses joins the bus owner with a walk
 * of the proc folder that compares command lines with the Exec words from entryFacts. A bus
 * connection lasts for one call, so no bus state is shared between methods.
 */
#include "Platform/Linux/DbusApplicationUrlDelivery.hpp"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "Platform/Linux/SdBus.hpp"

namespace platform {
namespace {

constexpr std::uint64_t deliveryCallTimeout = 5'000'000;  // microseconds: a hung owner is given up on
constexpr std::uintmax_t deliveryEntryLimit = 256 * 1024;

// A null bus means no connection was made, and callers test for that. The timeout set here covers
// calls that pass none of their own, such as the one in nameOwner.
sdbus::Bus openDeliveryBus(const std::string& address) {
    auto bus = sdbus::open(BusKind::session, address);
    if (bus) sd_bus_set_method_call_timeout(bus.get(), deliveryCallTimeout);
    return bus;
}

// Turns a well-known name into the owner's unique connection name, such as ":1.42". A name without
// an owner and a call that fails both give nullopt.
std::optional<std::string> nameOwner(sd_bus* bus, const std::string& name) {
    sdbus::Error error;
    sdbus::Message reply;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error.error, &reply.message, "s", name.c_str()) < 0) {
        return std::nullopt;
    }
    const char* owner = nullptr;
    if (sd_bus_message_read(reply.message, "s", &owner) < 0 || !owner) return std::nullopt;
    // The text read points into the reply message, so it is copied before the reply goes away.
    return std::string(owner);
}

// The object path of an application's id: "com.tencent.tenvideo" is "/com/tencent/tenvideo".
std::string applicationObjectPath(const std::string& desktopId) {
    std::string path = "/" + desktopId;
    std::replace(path.begin(), path.end(), '.', '/');
    // A hyphen is not allowed in an object path: "org.some-app.Viewer" becomes
    // "/org/some_app/Viewer".
    std::replace(path.begin(), path.end(), '-', '_');
    return path;
}

// The destination may be a unique name, while the object path still comes from the desktop id.
// True means the application answered without an error in time; an error reply and a timeout both
// give false.
bool callApplicationOpen(sd_bus* bus, const std::string& destination, const std::string& desktopId,
                         const std::string& url) {
    sdbus::Message call;
    sdbus::Message reply;
    sdbus::Error error;
    const auto path = applicationObjectPath(desktopId);
    if (sd_bus_message_new_method_call(bus, &call.message, destination.c_str(), path.c_str(),
                                       "org.freedesktop.Application", "Open") < 0) {
        return false;
    }
    // sd_bus_message_append_strv finds the end of the list by the null pointer.
    const char* uris[] = {url.c_str(), nullptr};
    // Open takes the URIs and the platform data, "(asa{sv})". The platform data stays empty:
    // without an activation token the application is not raised.
    if (sd_bus_message_append_strv(call.message, const_cast<char**>(uris)) < 0 ||
        sd_bus_message_open_container(call.message, 'a', "{sv}") < 0 ||
        sd_bus_message_close_container(call.message) < 0) {
        return false;
    }
    return sd_bus_call(bus, call.message, deliveryCallTimeout, &error.error, &reply.message) >= 0;
}

// The words of an Exec line, with the desktop entry's quoting undone.
std::vector<std::string> execWords(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    // inWord is kept apart from the word's length so that a quoted empty argument survives: a "" b
    // gives three words, the middle one empty.
    bool quoted = false, inWord = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // A backslash takes the next character as it stands, so a quoted a\"b yields a"b.
            // Outside quotes it is an ordinary character.
            if (c == '\\' && i + 1 < exec.size()) {
                word.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word
            // is gathered.
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    // The last word has no blank behind it to push it. Text after a quote that never closes also
    // ends up here as one word.
    if (inWord) words.push_back(std::move(word));
    return words;
}

// Collects the raw values of the main group, without decoding escapes. A file that is absent, not
// regular or over the limit gives an empty map, which callers treat as no entry.
std::map<std::string, std::string> deliveryEntryKeys(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) ||
        std::filesystem::file_size(file, error) > deliveryEntryLimit || error) {
        return keys;
    }
    std::ifstream stream(file);
    std::string line;
    bool mainGroup = false;
    while (std::getline(stream, line)) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Another group, such as one for a desktop action, switches collecting off, so its
            // Exec cannot stand in for the application's. The header must match exactly.
            mainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!mainGroup || equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // Localized keys such as "Name[de]" are left out. emplace keeps the first value where a
        // key is repeated.
        if (key.find('[') == std::string::npos) keys.emplace(std::move(key), std::move(value));
    }
    return keys;
}

// A program holding a slash is returned as it is, without a check that it exists. Other names are
// tried in each PATH folder in order, and empty PATH entries are passed over.
std::optional<std::filesystem::path> findProgramOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return std::filesystem::path(program);
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The kernel ends each argument with a zero byte, so blanks inside an argument survive. A process
// that has gone gives an empty list.
std::vector<std::string> processArguments(const std::filesystem::path& procRoot, const std::string& pid) {
    std::ifstream stream(procRoot / pid / "cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(stream, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

}  // namespace

DbusApplicationUrlDelivery::DbusApplicationUrlDelivery(Options options, BoundedProcessExecuting& processes)
    : options_(std::move(options)), processes_(processes) {}

std::optional<DesktopEntryFacts> DbusApplicationUrlDelivery::entryFacts(const std::filesystem::path& entry) {
    const auto keys = deliveryEntryKeys(entry);
    if (keys.empty()) return std::nullopt;
    DesktopEntryFacts facts;
    if (const auto found = keys.find("MimeType"); found != keys.end()) {
        std::stringstream types(found->second);
        std::string type;
        // MimeType lists usually end in a semicolon; "a/b;c/d;" gives two types, and empty pieces
        // are dropped.
        while (std::getline(types, type, ';')) {
            if (!type.empty()) facts.mimeTypes.push_back(type);
        }
    }
    if (const auto found = keys.find("X-AppVersion"); found != keys.end() && !found->second.empty())
        facts.version = found->second;
    if (const auto found = keys.find("Version"); found != keys.end() && !found->second.empty())
        facts.build = found->second;
    if (const auto found = keys.find("Exec"); found != keys.end()) {
        for (auto& word : execWords(found->second)) {
            // Only the fixed words before the first field code are kept: "app --open %u --new"
            // gives "app" and "--open". runningProcesses compares this prefix with live command
            // lines.
            if (word.starts_with('%')) break;
            facts.execArguments.push_back(std::move(word));
        }
    }
    return facts;
}

std::vector<std::int32_t> DbusApplicationUrlDelivery::runningProcesses(const std::string& desktopId,
                                                                       const std::filesystem::path& entry) {
    std::vector<std::int32_t> found;
    // The bus owner counts even if its command line looks nothing like the Exec line, as with an
    // application started through a wrapper.
    if (const auto bus = openDeliveryBus(options_.busAddress)) {
        if (const auto owner = nameOwner(bus.get(), desktopId)) {
            if (const auto pid = sdbus::connectionProcess(bus.get(), *owner)) found.push_back(*pid);
        }
    }
    const auto facts = entryFacts(entry);
    if (facts && !facts->execArguments.empty()) {
        const auto program = findProgramOnPath(facts->execArguments.front());
        std::error_code error;
        // With an error code, a proc folder that cannot be opened gives an empty walk instead of
        // an exception.
        for (const auto& folder : std::filesystem::directory_iterator(options_.procRoot, error)) {
            const auto name = folder.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            struct stat status {};
            // A process can end between the listing and this call, so a failed stat just skips it.
            // Folders belonging to another user are skipped too.
            if (::stat(folder.path().c_str(), &status) != 0 || status.st_uid != ::geteuid()) continue;
            const auto arguments = processArguments(options_.procRoot, name);
            // Extra arguments are fine, since a copy started with a URL carries it at the end. The
            // check also keeps front() and the comparison below within the list.
            if (arguments.size() < facts->execArguments.size()) continue;
            // The first argument may be the name as the entry writes it or the full path found on
            // PATH.
            const bool sameProgram = arguments.front() == facts->execArguments.front() ||
                                     (program && arguments.front() == program->string());
            if (!sameProgram || !std::equal(facts->execArguments.begin() + 1, facts->execArguments.end(),
                                            arguments.begin() + 1)) {
                continue;
            }
            found.push_back(static_cast<std::int32_t>(std::stol(name)));
        }
    }
    std::sort(found.begin(), found.end());
    // The bus and the walk can both find the same process. Sorting brings duplicates together for
    // unique and lets open compare two results directly.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Gives the start in seconds since the epoch: boot time plus ticks since boot divided by ticks per
// second. With btime 1700000000, 12345 ticks and 100 ticks per second, that is 1700000123.45.
std::optional<double> DbusApplicationUrlDelivery::processStart(std::int32_t pid) {
    std::ifstream stat(options_.procRoot / std::to_string(pid) / "stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The second field is the command name in parentheses, which may itself hold blanks and
    // parentheses, so counting starts after the last one.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    // The first field after the name is number 3, the process state; number 22 is the start time.
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            startTicks = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    std::ifstream bootStat(options_.procRoot / "stat");
    std::optional<double> boot;
    while (std::getline(bootStat, text)) {
        if (text.starts_with("btime ")) boot = std::strtod(text.c_str() + 6, nullptr);
    }
    // Zero ticks also stands for a line too short to reach field 22.
    if (!boot || startTicks == 0) return std::nullopt;
    return *boot + double(startTicks) / double(::sysconf(_SC_CLK_TCK));
}

std::optional<std::int32_t> DbusApplicationUrlDelivery::open(const std::string& desktopId,
                                                             const std::filesystem::path& entry,
                                                             const std::string& url) {
    if (const auto bus = openDeliveryBus(options_.busAddress)) {
        // The unique name is asked and called, so the process named is the one that took the URL.
        if (const auto owner = nameOwner(bus.get(), desktopId)) {
            // A failed call does not fall through to the Exec line: an owner that timed out may
            // still have taken the URL, and a launch would deliver it twice.
            if (!callApplicationOpen(bus.get(), *owner, desktopId, url)) return std::nullopt;
            return sdbus::connectionProcess(bus.get(), *owner);
        }
    }
    // No owner: the entry's own Exec line, never a chooser. A single-instance application hands
    // the URL to its running copy and exits.
    const auto keys = deliveryEntryKeys(entry);
    const auto exec = keys.find("Exec");
    if (exec == keys.end()) return std::nullopt;
    auto words = execWords(exec->second);
    if (words.empty()) return std::nullopt;
    std::vector<std::string> arguments;
    bool takesURL = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Field codes are recognised only as whole words. From "app --tab %u %i" the arguments are
        // "--tab" and the URL; "%i" is dropped, and "%%" becomes a single percent sign.
        if (words[i] == "%u" || words[i] == "%U") {
            arguments.push_back(url);
            takesURL = true;
        } else if (words[i] == "%%") {
            arguments.push_back("%");
        } else if (!(words[i].size() == 2 && words[i].front() == '%')) {
            arguments.push_back(words[i]);
        }
    }
    const auto program = findProgramOnPath(words.front());
    // Nothing is launched unless the Exec line has a place for the URL.
    if (!takesURL || !program) return std::nullopt;
    const auto before = runningProcesses(desktopId, entry);
    // With no copy running, the launch would become the application itself; with several, nothing
    // tells which one took the URL.
    if (before.size() != 1) return std::nullopt;
    BoundedProcessRequest request{
        program->string(), arguments, options_.launchTimeout, 65536, 65536, nullptr};
    const auto output = processes_.run(request);
    if (!output || output->status != 0) return std::nullopt;
    const auto after = runningProcesses(desktopId, entry);
    // A changed list means the launch did not simply hand over: {410} before and {410, 522} after
    // leaves a second copy, so no process is named.
    if (after != before) return std::nullopt;
    return after.front();
}

}  // namespace platform
