/*
 * Names the desktop entry behind a process, first from variables in its environment and then by
 * comparing its executable with the Exec program of installed entries. Both routes end in files
 * under the data folders, where the order of folders decides between entries of the same name.
 * Answers, including "none", are kept in known_, which lock_ guards; options_ is settled in the
 * constructor and only read afterwards.
 */
#include "Platform/Linux/ProcessDesktopEntries.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Platform/DesktopApplications.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Linux/DesktopEntryFile.hpp"

namespace platform {
namespace {

// An environment larger than this is not read.
constexpr std::streamsize processEnvironmentLimit = 1 << 20;
// A process list that is kept longer than this many processes is begun afresh.
constexpr std::size_t processEntriesKept = 512;

// Splits the NUL-separated list at the first '=' of each entry, so "A=b=c" gives A the value
// "b=c". Of two entries with one name the first is kept. A file that cannot be opened gives an
// empty map.
std::map<std::string, std::string> processEnvironment(const std::filesystem::path& file) {
    std::map<std::string, std::string> variables;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return variables;
    // One byte more than the limit is asked for, because reading is how the size is found out:
    // 1048577 bytes received means too large, and the whole environment is then ignored rather
    // than cut in the middle of a value.
    std::string text(processEnvironmentLimit + 1, '\0');
    stream.read(text.data(), processEnvironmentLimit + 1);
    if (stream.gcount() > processEnvironmentLimit) return variables;
    text.resize(static_cast<std::size_t>(stream.gcount()));
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, '\0');) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return variables;
}

std::optional<std::int32_t> processNumber(const std::string& text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// Resolves symbolic links, so two paths to one file compare equal. A missing path or a folder
// gives none.
std::optional<std::filesystem::path> canonicalFile(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(resolved, error)) return std::nullopt;
    return resolved;
}

}  // namespace

ProcessDesktopEntries::ProcessDesktopEntries(Options options) : options_(std::move(options)) {
    if (options_.dataFolders.empty()) options_.dataFolders = xdgDataFolders();
    if (options_.searchPath.empty()) {
        std::stringstream path(ProcessEnvironment().get("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
        for (std::string folder; std::getline(path, folder, ':');) {
            // Empty and relative parts of PATH are dropped, as they would depend on the current
            // folder of this process.
            if (!folder.empty() && folder.front() == '/') options_.searchPath.emplace_back(folder);
        }
    }
}

std::optional<ProcessDesktopEntries::Entry> ProcessDesktopEntries::entryOf(std::int32_t processIdentifier,
                                                                           double start) const {
    // The start time is compared exactly, so callers must pass the same value for the same process
    // each time to reach the kept answer.
    const auto key = std::make_pair(processIdentifier, start);
    {
        std::lock_guard guard(lock_);
        // A kept "none" is returned as well, which spares a process without an entry another walk
        // through the folders.
        if (const auto found = known_.find(key); found != known_.end()) return found->second;
    }
    // The files are read without the lock, so a slow read does not hold up other callers. Two
    // threads may work out the same answer; emplace then keeps the first.
    auto entry = fromEnvironment(processIdentifier);
    if (!entry) entry = fromExecutable(processIdentifier);
    std::lock_guard guard(lock_);
    if (known_.size() >= processEntriesKept) known_.clear();
    known_.emplace(key, entry);
    return entry;
}

std::optional<ProcessDesktopEntries::Entry> ProcessDesktopEntries::fromEnvironment(
    std::int32_t processIdentifier) const {
    const auto variables =
        processEnvironment(options_.procRoot / std::to_string(processIdentifier) / "environ");
    const auto launched = variables.find("GIO_LAUNCHED_DESKTOP_FILE");
    const auto launchedProcess = variables.find("GIO_LAUNCHED_DESKTOP_FILE_PID");
    // If process 4211 was launched from an entry, its child 4250 inherits the value 4211 and fails
    // this comparison.
    if (launched != variables.end() && launchedProcess != variables.end() &&
        processNumber(launchedProcess->second) == processIdentifier) {
        const std::filesystem::path file(launched->second);
        if (file.extension() == ".desktop") {
            // Only the file's stem is used: "/some/folder/editor.desktop" becomes "editor", which
            // is then looked up in the data folders. The path from the environment is not opened.
            if (auto entry = entryFile(file.stem().string())) return entry;
        }
    }
    if (const auto sandboxed = variables.find("FLATPAK_ID"); sandboxed != variables.end()) {
        if (auto entry = entryFile(sandboxed->second)) return entry;
    }
    return std::nullopt;
}

std::optional<ProcessDesktopEntries::Entry> ProcessDesktopEntries::fromExecutable(
    std::int32_t processIdentifier) const {
    std::error_code error;
    auto target =
        std::filesystem::read_symlink(options_.procRoot / std::to_string(processIdentifier) / "exe", error)
            .string();
    if (error || target.empty()) return std::nullopt;
    // The kernel marks an executable that was replaced or deleted after the process started.
    constexpr std::string_view deletedMark = " (deleted)";
    if (target.ends_with(deletedMark)) target.resize(target.size() - deletedMark.size());
    // The path must lead to a regular file now. A program replaced by an update still resolves;
    // one deleted without a replacement gives none.
    const auto executable = canonicalFile(target);
    if (!executable) return std::nullopt;
    std::optional<Entry> found;
    for (const auto& folder : options_.dataFolders) {
        std::error_code listError;
        // A data folder without "applications" sets the error, which skips it and goes on to the
        // next. Subfolders are not entered.
        for (std::filesystem::directory_iterator it(folder / "applications", listError), end;
             !listError && it != end; it.increment(listError)) {
            const auto& file = it->path();
            if (file.extension() != ".desktop") continue;
            const auto identifier = file.stem().string();
            if (!isValidBundleIdentifier(identifier) || (found && found->identifier == identifier)) continue;
            const auto keys = readDesktopEntryFile(file);
            const auto exec = keys.find("Exec");
            if (exec == keys.end()) continue;
            const auto program = desktopEntryProgram(exec->second);
            // A program that cannot be resolved gives none, which differs from the executable and
            // so never matches.
            if (!program || resolveProgram(*program) != executable) continue;
            // An earlier folder's entry of the same name hides a later one; two different
            // entries for one program leave the process unnamed.
            if (found) return std::nullopt;
            const auto name = keys.find("Name");
            found = Entry{
                identifier, file,
                name == keys.end() || name->second.empty() ? std::nullopt : std::optional(name->second)};
        }
    }
    return found;
}

std::optional<ProcessDesktopEntries::Entry> ProcessDesktopEntries::entryFile(
    const std::string& identifier) const {
    // The identifier can come straight from another process's environment, so it is checked before
    // it becomes part of a path.
    if (!isValidBundleIdentifier(identifier)) return std::nullopt;
    for (const auto& folder : options_.dataFolders) {
        const auto file = folder / "applications" / (identifier + ".desktop");
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) continue;
        const auto keys = readDesktopEntryFile(file);
        const auto name = keys.find("Name");
        return Entry{identifier, file,
                     name == keys.end() || name->second.empty() ? std::nullopt : std::optional(name->second)};
    }
    return std::nullopt;
}

// Finds the file a program name stands for, much as a shell would. A relative name with a slash
// gives none, since the folder it starts from is unknown here.
std::optional<std::filesystem::path> ProcessDesktopEntries::resolveProgram(const std::string& program) const {
    const std::filesystem::path given(program);
    if (given.is_absolute()) return canonicalFile(given);
    if (program.find('/') != std::string::npos) return std::nullopt;
    for (const auto& folder : options_.searchPath) {
        const auto candidate = folder / given;
        // Folders can pass the access check too; canonicalFile turns them away and the search goes
        // on with the next folder.
        if (::access(candidate.c_str(), X_OK) == 0) {
            if (auto resolved = canonicalFile(candidate)) return resolved;
        }
    }
    return std::nullopt;
}

}  // namespace platform
