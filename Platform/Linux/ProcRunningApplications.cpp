/*
 * Answers questions about running processes from the tree under procRoot_: which ones run this
 * executable for the given user, whether one has ended, and whether one holds an flock lock on a
 * file. Nothing is cached, so each call sees the table as it is then. A process can vanish between
 * two reads, and the code takes that as an ended process or skips the entry instead of failing.
 */
#include "Platform/Linux/ProcRunningApplications.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include "Base/Log.hpp"

namespace platform {

namespace {

// The whole name must be a positive number: "1234" passes, while "self", "12ab" and "0" do not.
// This picks the process folders out of everything else in the tree.
std::optional<std::int32_t> processIdentifierFromName(const std::string& name) {
    std::int32_t value = 0;
    const auto* end = name.data() + name.size();
    const auto [at, error] = std::from_chars(name.data(), end, value);
    if (error != std::errc{} || at != end || value <= 0) return std::nullopt;
    return value;
}

// The kernel marks an executable that was replaced or deleted after the process started.
std::string withoutDeletedMark(std::string target) {
    constexpr std::string_view mark = " (deleted)";
    if (target.ends_with(mark)) target.resize(target.size() - mark.size());
    return target;
}

}  // namespace

ProcRunningApplications::ProcRunningApplications()
    : ProcRunningApplications(
          "/proc",
          [] {
              // On failure this gives an empty path, for which the search below reports no
              // instances.
              std::error_code error;
              return std::filesystem::read_symlink("/proc/self/exe", error);
          }(),
          ::getuid()) {}

ProcRunningApplications::ProcRunningApplications(std::filesystem::path procRoot,
                                                 std::filesystem::path executable, uid_t user)
    : procRoot_(std::move(procRoot)), executable_(std::move(executable)), user_(user) {}

// The calling process is not left out, so a caller looking for other copies has to discount its
// own number.
std::vector<std::int32_t> ProcRunningApplications::instancesOfThisApplication() const {
    std::vector<std::int32_t> found;
    if (executable_.empty()) return found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(procRoot_, error), end; !error && it != end;
         it.increment(error)) {
        const auto processIdentifier = processIdentifierFromName(it->path().filename().string());
        if (!processIdentifier) continue;
        struct stat info {};
        // A process that ended since the listing fails here and is passed over.
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != user_) continue;
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(it->path() / "exe", linkError);
        if (linkError || withoutDeletedMark(target.string()) != executable_.string()) continue;
        found.push_back(*processIdentifier);
    }
    std::ranges::sort(found);
    return found;
}

bool ProcRunningApplications::hasExited(std::int32_t processIdentifier) const {
    // A zombie has ended even though its entry is still listed.
    std::ifstream stat(procRoot_ / std::to_string(processIdentifier) / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // The program name stands in parentheses and may itself contain spaces or a ')', so the last
    // one is taken. In "42 (a) b) S 1" the state is two places after it: 'S'. A line too short to
    // hold a state counts as ended.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

std::optional<bool> ProcRunningApplications::holdsLock(std::int32_t processIdentifier,
                                                       const std::filesystem::path& path) const {
    const auto process = procRoot_ / std::to_string(processIdentifier);
    // A copy that has ended, or is ending, holds nothing: the kernel dropped its locks with its
    // descriptors. Only a live copy whose descriptors cannot be read is one that cannot be asked.
    const auto unreadable = [&](const std::error_code& error) -> std::optional<bool> {
        if (error == std::errc::no_such_file_or_directory || hasExited(processIdentifier)) return false;
        return std::nullopt;
    };
    std::error_code error;
    std::filesystem::directory_iterator descriptors(process / "fd", error);
    if (error) return unreadable(error);
    for (const auto end = std::filesystem::directory_iterator(); descriptors != end;
         descriptors.increment(error)) {
        // A descriptor closed since the listing has no link to read; the others still count.
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(descriptors->path(), linkError);
        // Compared as text with the link the kernel reports, so a relative path, or one that leads
        // through a symbolic link, does not match.
        if (linkError || withoutDeletedMark(target.string()) != path.string()) continue;
        // Each lock held through the descriptor is a line "lock:\t1: FLOCK  ADVISORY  WRITE ...".
        std::ifstream info(process / "fdinfo" / descriptors->path().filename());
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("lock:") && line.find("FLOCK") != std::string::npos) return true;
        }
    }
    // A failed step also ends the loop, and only the error tells that from having seen every
    // descriptor.
    if (error) return unreadable(error);
    return false;
}

void ProcRunningApplications::activate(std::int32_t processIdentifier) {
    const base::Logger log("org.velmark.orvanta", "instance");
    log.info("cannot bring the running copy pid={} to the front on this desktop", processIdentifier);
}

}  // namespace platform
