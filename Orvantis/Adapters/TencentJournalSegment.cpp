/*
 * Establishes which log files belong to one launch and in what order. locateOpenPlayLog() finds
 * the file a process holds open; chain() starts from it, scans its folder for names dated since
 * the launch, has load() examine the candidates, and checks that they join up in time. A doubtful
 * candidate voids the whole chain instead of being skipped, because a gap would go unnoticed by
 * whoever reads the files in sequence. Files are opened without following a final symbolic link
 * and checked through the descriptor, so the checks and the reads concern the same file.
 */
#include "Orvantis/Adapters/TencentJournalSegment.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "Orvantis/Adapters/RepairingUtf8.hpp"
#include "Orvantis/Adapters/TencentLogTime.hpp"
#include "Platform/ProcessOpenFiles.hpp"

namespace orvanta {
namespace {

// Exceeding either limit gives no chain at all, not a shortened one.
constexpr std::size_t segmentFolderNameLimit = 4096;
constexpr std::size_t segmentChainLimit = 32;
// How far a file's name may run ahead of its birth time (see chain()).
constexpr double namedBirthSlack = 0.5;

// Closes the descriptor on every return path. It must not be copied, since both copies would close
// the same number.
struct SegmentDescriptor {
    int fd = -1;
    ~SegmentDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The journal reader converts modification times with the same formula and compares them with ==,
// so the two must stay identical.
double segmentSeconds(const statx_timestamp& time) {
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

struct SegmentStatus {
    std::uint64_t size = 0;
    double createdAt = 0;
    double modifiedAt = 0;
};

// A regular file of the effective user, with the inode and device recorded for it.
std::optional<SegmentStatus> validatedJournalStat(int fd, const TencentJournalFile& file) {
    struct statx status {};
    // The empty path with AT_EMPTY_PATH examines the descriptor itself; statx is used because
    // plain fstat gives no birth time.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return std::nullopt;
    if (!S_ISREG(status.stx_mode) || status.stx_uid != ::geteuid() || status.stx_ino != file.inode ||
        makedev(status.stx_dev_major, status.stx_dev_minor) != file.device) {
        return std::nullopt;
    }
    // Without a birth time the file's age against its name cannot be checked.
    if (!(status.stx_mask & STATX_BTIME)) return std::nullopt;
    return SegmentStatus{status.stx_size, segmentSeconds(status.stx_btime), segmentSeconds(status.stx_mtime)};
}

// Fills `bytes` completely or returns false; a file that ends early counts as a failure.
bool readJournalBytes(int fd, std::uint64_t offset, std::uint64_t count, std::string& bytes) {
    bytes.assign(count, '\0');
    std::uint64_t done = 0;
    while (done < count) {
        const auto got = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The views point into `text`, which must outlive them. "a\nb\n" gives "a", "b" and an empty last
// line; an empty text gives one empty line, so front() is valid on the result.
std::vector<std::string_view> segmentLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto feed = text.find('\n', start);
        lines.push_back(
            text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

std::optional<std::string> canonicalFolder(const std::filesystem::path& folder) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    return resolved.string();
}

}  // namespace

// A missing attribute, an empty one, or one longer than the single byte of room gives false, not
// none.
std::optional<bool> tencentRetiredMark(int fd) {
    unsigned char value = 0;
    const auto got = ::fgetxattr(fd, tencentRetiredAttribute, &value, 1);
    if (got == 1) return value == 0x01;
    if (got < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return std::nullopt;
    return false;
}

std::optional<TencentJournalSegment> TencentJournalSegment::load(const TencentJournalFile& file) {
    SegmentDescriptor descriptor{::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (descriptor.fd < 0) return std::nullopt;
    const auto status = validatedJournalStat(descriptor.fd, file);
    if (!status || status->size == 0) return std::nullopt;
    // Small files are read whole twice; with 300000 bytes the head ends at 131072 and the tail
    // starts at 168928.
    const auto edge = std::min(status->size, edgeBytes);
    std::string head, tail;
    if (!readJournalBytes(descriptor.fd, 0, edge, head) ||
        !readJournalBytes(descriptor.fd, status->size - edge, edge, tail)) {
        return std::nullopt;
    }
    if (tail.find('\n') == std::string::npos) return std::nullopt;
    // Growth since the first look is normal for the open file, but shrinking means the edges may
    // not belong together. The size and time returned are those of the first look.
    const auto again = validatedJournalStat(descriptor.fd, file);
    if (!again || again->size < status->size) return std::nullopt;

    // An edge may cut a multi-byte character in two, hence the repairing decoder. The decoded
    // texts stay in named variables because the line views refer to them.
    const auto headText = decodeUTF8Repairing(head);
    const auto firstLine = segmentLines(headText).front();
    const auto firstEvent = tencentLogTime::journalLineTimestamp(firstLine);
    if (!firstEvent) return std::nullopt;
    const auto tailText = decodeUTF8Repairing(tail);
    const auto tailLines = segmentLines(tailText);
    std::optional<double> lastEvent;
    // Searching backwards passes over lines without a time, such as an unfinished last one, until
    // the latest readable time turns up.
    for (auto line = tailLines.rbegin(); line != tailLines.rend() && !lastEvent; ++line) {
        if (!line->empty()) lastEvent = tencentLogTime::journalLineTimestamp(*line);
    }
    if (!lastEvent || *firstEvent > *lastEvent) return std::nullopt;
    const auto retired = tencentRetiredMark(descriptor.fd);
    if (!retired) return std::nullopt;
    return TencentJournalSegment{file,        status->size, status->createdAt, status->modifiedAt,
                                 *firstEvent, *lastEvent,   *retired};
}

std::optional<std::vector<TencentJournalSegment>> TencentJournalSegment::chain(const TencentJournalFile& open,
                                                                               double launchedAt) {
    // A file already marked as retired cannot be the end of the chain.
    const auto current = load(open);
    if (!current || current->isArchived) return std::nullopt;
    const auto folder = std::filesystem::path(open.path).parent_path();
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
        if (!directory) return std::nullopt;
        while (const auto* entry = ::readdir(directory.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (names.size() == segmentFolderNameLimit) return std::nullopt;
            names.emplace_back(name);
        }
    }
    std::vector<TencentJournalSegment> candidates;
    for (const auto& name : names) {
        // The lower bound allows for names without fractions: a file born at 100.9 after a launch
        // at 100.7 is named for second 100, which still passes 99.7.
        const auto named = tencentLogTime::fileNameDate(name);
        // Names are whole seconds of the player's clock, while a file's birth time comes from the
        // file system's coarser clock, which may stand a few milliseconds behind it: the open
        // file, named in the second it was born, must not look newer than itself.
        if (!named || *named < launchedAt - 1 || *named > current->createdAt + namedBirthSlack) continue;
        if (candidates.size() == segmentChainLimit) return std::nullopt;
        const auto path = (folder / name).string();
        struct stat status {};
        // lstat does not follow links, so a symbolic link with a fitting name fails the
        // regular-file test and voids the chain.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            return std::nullopt;
        }
        const TencentJournalFile file{path, status.st_ino, status.st_dev};
        std::optional<TencentJournalSegment> candidate;
        // Reusing `current` keeps the open file's figures the same as those used for the name
        // bound above.
        if (file == open) {
            candidate = current;
        } else {
            candidate = load(file);
        }
        if (!candidate) return std::nullopt;
        // Name, birth and first line must agree to within two seconds, which rejects a copied or
        // renamed file whose birth is much later than its contents.
        if (std::abs(candidate->createdAt - *named) >= 2 ||
            std::abs(candidate->firstEvent - candidate->createdAt) >= 2) {
            return std::nullopt;
        }
        candidates.push_back(*candidate);
    }
    // Directory order is arbitrary, so birth time decides. The open file must then come last; the
    // list is empty when even its own name did not fit.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    if (candidates.empty() || candidates.back().file != open) return std::nullopt;
    const auto& first = candidates.front();
    // The first file must be born within 30 seconds after the launch. The millisecond of slack is
    // for line times, which carry three decimals: an event at 100.0004 may read 100.000.
    if (first.createdAt < launchedAt || first.createdAt - launchedAt > 30 ||
        first.firstEvent < launchedAt - 0.001) {
        return std::nullopt;
    }
    // The loop stops before the open file, which is therefore exempt from the mark and size rules.
    // Events of neighbours may touch but not overlap, while a birth may precede the older file's
    // last change by up to 0.01 seconds.
    for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
        const auto& a = candidates[i];
        const auto& b = candidates[i + 1];
        if (!a.isArchived || a.size < smallestRetired || a.size > largestRetired ||
            b.firstEvent - a.lastEvent < 0 || b.createdAt - a.modifiedAt < -0.01) {
            return std::nullopt;
        }
    }
    return candidates;
}

// Folders are compared in resolved form, so a log folder reached through a symbolic link still
// matches.
std::optional<TencentJournalFile> locateOpenPlayLog(std::int32_t pid,
                                                    const std::filesystem::path& logFolder) {
    const auto expected = canonicalFolder(logFolder);
    if (!expected || pid <= 0) return std::nullopt;
    // A process with an absurd number of descriptors is not examined further.
    const auto descriptors = platform::openDescriptors(pid, 32768);
    if (!descriptors) return std::nullopt;
    std::vector<TencentJournalFile> found;
    for (const int descriptor : *descriptors) {
        const auto open = platform::describeOpenDescriptor(pid, descriptor);
        // A descriptor that cannot be described is passed over, not treated as a failure.
        if (!open) continue;
        const std::filesystem::path path(decodeUTF8Repairing(open->path));
        const auto fileName = path.filename().string();
        if (!fileName.starts_with("play ") || path.extension() != ".log") continue;
        if (canonicalFolder(path.parent_path()) != expected) continue;
        const TencentJournalFile file{path.string(), open->inode, open->device};
        // Several descriptors on one file count once; two different files leave the choice open
        // and give none.
        if (std::find(found.begin(), found.end(), file) == found.end()) found.push_back(file);
    }
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

// XDG_CONFIG_HOME counts only as an absolute path. Otherwise .config under HOME is used, or under
// the root when HOME is unset.
std::filesystem::path defaultTencentLogFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "/") / ".config";
    }
    return base / "com.tencent.tenvideo" / "Logs";
}

}  // namespace orvanta
